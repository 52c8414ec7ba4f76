#!/usr/bin/env bash
# Line and branch coverage of src/ by the test suite: builds with gcov
# instrumentation through the coverage presets (build/coverage), runs the
# tests and prints the figures. Options given are handed to ctest. JOBS sets
# how many jobs build and test (all processors by default).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

cmake --preset coverage
cmake --build --preset coverage -j "$jobs"
find build/coverage -name '*.gcda' -delete
# The test preset leaves out the tests labelled no_coverage: the runs as
# user nobody, which can't write the profile and says so on standard error
# (the test reads that as the tool's own), and the runs under a file-size
# limit, which would leave a cut-short profile that every later run
# complains about.
ctest --preset coverage -j "$jobs" "$@"
# Searched for profiles: build/coverage only (wine's prefix links to /).
gcovr --root . --filter 'src/' --exclude '.*_test\.cpp' \
  --exclude-throw-branches --exclude-unreachable-branches \
  --object-directory build/coverage --exclude-directories 'build/coverage/CMakeFiles/[0-9.]+' \
  --print-summary --branches build/coverage
