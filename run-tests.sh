#!/usr/bin/env bash
# Builds kobalux and runs every test. Each stage that needs a tool the machine
# lacks is skipped with a notice; under CI (CI=true) a missing tool is an error.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

stage() { printf '\n== %s\n' "$1"; }

# True when every named command exists; otherwise skips (or fails under CI).
have() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      if [[ "${CI:-}" == true ]]; then
        echo "missing tool: $tool" >&2
        exit 1
      fi
      echo "SKIPPED: $tool is not installed"
      return 1
    fi
  done
}

stage "native build and tests"
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release
cmake --build build/native -j "$jobs"
ctest --test-dir build/native --output-on-failure -j "$jobs"
