# The stages of run-tests.sh: stage runs one and notes what it came to,
# missing and have skip it (or fail it under CI), stage_summary prints a line
# per stage and the counts. Sourced by a bash script.

# What each stage came to, for the summary: "<name>\t<result>" lines.
results=$(mktemp)
# The reasons the running stage skipped something, a line each.
skips=$(mktemp)
trap 'rm -f "$results" "$skips"' EXIT

# Runs the function named as a stage called <name>, in a subshell with set -e
# of its own, and notes what it came to.
stage() {
  local name=$1 status
  shift
  printf '\n== %s\n' "$name"
  : >"$skips"
  set +e
  (set -e; "$@")
  status=$?
  set -e
  if ((status)); then
    printf '%s\tfailed (status %d)\n' "$name" "$status" >>"$results"
  elif [[ -s "$skips" ]]; then
    printf '%s\tskipped: %s\n' "$name" "$(paste -sd ';' "$skips" | sed 's/;/; /g')" >>"$results"
  else
    printf '%s\tpassed\n' "$name" >>"$results"
  fi
}

# Skips the stage with the reason given, or fails under CI.
missing() {
  if [[ "${CI:-}" == true ]]; then
    echo "missing: $1" >&2
    exit 1
  fi
  echo "SKIPPED: $1"
  echo "$1" >>"$skips"
  return 1
}

# True when every command named exists; otherwise skips (or fails under CI).
# Each is given as command:package, the Debian package that has it.
have() {
  for needed in "$@"; do
    command -v "${needed%%:*}" >/dev/null || missing "${needed%%:*} is not installed (${needed#*:})" ||
      return 1
  done
}

# Prints a line per stage run (passed, skipped and why, or failed) and the
# counts; fails if any stage failed.
stage_summary() {
  local name result passed failed skipped
  printf '\n== summary\n'
  while IFS=$'\t' read -r name result; do
    printf '%-50s %s\n' "$name" "$result"
  done <"$results"
  passed=$(grep -c $'\tpassed$' "$results" || true)
  failed=$(grep -c $'\tfailed' "$results" || true)
  skipped=$(grep -c $'\tskipped' "$results" || true)
  echo "$passed passed, $failed failed, $skipped skipped"
  ((failed == 0))
}
