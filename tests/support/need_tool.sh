# Sourced by the test scripts: need COMMAND PACKAGE ends the test as skipped
# (exit 77) when COMMAND is missing, naming the Debian package that has it;
# under CI (CI=true) a missing tool fails the test instead.
need() {
  command -v "$1" >/dev/null && return
  echo "$1 is not installed (Debian's $2)"
  [[ "${CI:-}" == true ]] && exit 1
  exit 77
}
