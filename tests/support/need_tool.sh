#!/usr/bin/env bash
# The one way a test script skips: it prints why and exits 77, which ctest
# reports as skipped (every test has SKIP_RETURN_CODE 77); under our own CI
# (KOBALUX_CI=1, set by .ci/run) it fails instead. CI=true, which every
# hosted runner sets, means nothing here.
# Sourced by a test script:
#   skip REASON          ends the test as skipped, saying why
#   need COMMAND PACKAGE skips unless COMMAND is there, naming its Debian package
# Run as a test's command, for a test written in another language (a CMake script):
#   need_tool.sh COMMAND:PACKAGE... -- TEST_COMMAND...
# skips unless every command named is there, then runs the test's command.
skip() {
  echo "$1"
  [[ "${KOBALUX_CI:-}" == 1 ]] && exit 1
  exit 77
}

need() {
  command -v "$1" >/dev/null || skip "$1 is not installed (Debian package $2)"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  while [[ "$1" != -- ]]; do
    need "${1%%:*}" "${1#*:}"
    shift
  done
  shift
  exec "$@"
fi
