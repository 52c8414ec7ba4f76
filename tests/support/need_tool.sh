#!/usr/bin/env bash
# The one way a test script skips: it prints why and exits 77, which ctest
# reports as skipped (every test has SKIP_RETURN_CODE 77). A missing tool
# fails the test instead under our own CI (KOBALUX_CI=1, set by .ci/run);
# CI=true, which every hosted runner sets, means nothing here.
# Sourced by a test script:
#   skip REASON          ends the test as skipped: this system can't do what it needs
#   missing_tool REASON  ends it as skipped (failed under KOBALUX_CI=1): a tool is missing
#   need COMMAND PACKAGE the same unless COMMAND is there, naming its Debian package
# Run as a test's command, for a test written in another language (a CMake script):
#   need_tool.sh COMMAND:PACKAGE... -- TEST_COMMAND...
# does need for each command named, then runs the test's command.
skip() {
  echo "$1"
  exit 77
}

missing_tool() {
  [[ "${KOBALUX_CI:-}" == 1 ]] && { echo "$1"; exit 1; }
  skip "$1"
}

need() {
  command -v "$1" >/dev/null || missing_tool "$1 is not installed (Debian package $2)"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  while [[ "$1" != -- ]]; do
    need "${1%%:*}" "${1#*:}"
    shift
  done
  shift
  exec "$@"
fi
