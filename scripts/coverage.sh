#!/usr/bin/env bash
# Line and branch coverage of src/ by the whole test suite: builds with gcov
# instrumentation in build/coverage, runs the tests and prints the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build/coverage -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=--coverage
cmake --build build/coverage -j "$jobs"
find build/coverage -name '*.gcda' -delete
# Left out: the run as user nobody, which can't write the profile and says so
# on standard error (the test reads that as the tool's own), and the runs
# under a file-size limit, which would leave a cut-short profile that every
# later run complains about.
ctest --test-dir build/coverage --output-on-failure -j "$jobs" \
  -E 'EndToEnd.OutputPermissionsAreHonoured|EndToEnd.FailedWriteRemoves|RealFaults.FileSizeLimit|RealFaults.FailedWriteThroughASymlink'
# Searched for profiles: build/coverage only (wine's prefix links to /).
gcovr --root . --filter 'src/' --exclude '.*_test\.cpp' \
  --exclude-throw-branches --exclude-unreachable-branches \
  --object-directory build/coverage --exclude-directories 'build/coverage/CMakeFiles/[0-9.]+' \
  --print-summary --branches build/coverage
