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

stage "Windows build, end-to-end tests under wine"
if have x86_64-w64-mingw32-g++ wine wineboot wineserver; then
  cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
    -DBUILD_TESTING=OFF
  cmake --build build/windows -j "$jobs"
  # A prefix of its own, without the Mono and Gecko installers and without log noise.
  export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [[ ! -f "$WINEPREFIX/.ready" ]]; then
    rm -rf "$WINEPREFIX"
    wineboot -i
    wineserver -w
    touch "$WINEPREFIX/.ready"
  fi
  # One server for every run instead of a new one per run; its background
  # services start now, so they never hold the pipes a test reads to the end.
  wineserver -k 2>/dev/null || true  # one left behind by an interrupted run
  wineserver -p
  wineboot </dev/null >/dev/null 2>&1
  trap 'wineserver -k' EXIT
  KOBALUX_UNDER_TEST="$PWD/build/windows/kobalux.exe" KOBALUX_RUNNER=wine \
    build/native/tests/end_to_end_tests
  wineserver -k
  trap - EXIT
fi
