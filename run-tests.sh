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

# Each benchmark once, briefly, so that none of them rots; no timing is checked.
stage "benchmarks, once each"
if [[ -x build/native/bench/value_text_bench || "${CI:-}" == true ]]; then
  build/native/bench/value_text_bench --benchmark_min_time=0.01
else
  echo "SKIPPED: Google Benchmark is not installed"
fi
if have hyperfine gnuplot xxd /usr/bin/time; then
  bench/compare.sh build/native/kobalux build/native/compare.png 1 64
fi
