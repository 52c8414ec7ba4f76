# The stages of run-tests.sh: stage runs one and notes what it came to and how
# long it took, missing and have skip it (or fail it under CI), run_ctest runs
# ctest keeping its JUnit report, from which the summary counts the tests
# skipped inside the stage and why, and stage_summary prints a line per stage
# and the counts. Sourced by a bash script.

# What each stage came to, for the summary: <name> <seconds> <result> lines,
# each followed by lines of <nothing> <count> <reason> for the tests it
# skipped, the fields apart by $sep (a tab, as whitespace, would merge them).
results=$(mktemp)
sep=$'\x1f'
# The reasons the running stage skipped itself, a line each.
skips=$(mktemp)
# The running stage's JUnit reports from ctest.
reports=$(mktemp -d)
trap 'rm -rf "$results" "$skips" "$reports"' EXIT

# Runs the function named as a stage called <name>, in a subshell with set -e
# of its own, and notes what it came to.
stage() {
  local name=$1 status start result reasons count
  shift
  printf '\n== %s\n' "$name"
  : >"$skips"
  rm -f "$reports"/*.xml
  start=$SECONDS
  set +e
  (set -e; "$@")
  status=$?
  set -e
  if ((status)); then
    result=$(printf 'failed (status %d)' "$status")
  elif [[ -s "$skips" ]]; then
    result="skipped: $(paste -sd ';' "$skips" | sed 's/;/; /g')"
  else
    result=passed
  fi
  reasons=$(skipped_tests "$reports"/*.xml)
  if [[ -n "$reasons" ]]; then
    count=$(wc -l <<<"$reasons")
    result+="; $count test$( ((count == 1)) || echo s) skipped inside"
  fi
  printf '%s%s%d%s%s\n' "$name" "$sep" $((SECONDS - start)) "$sep" "$result" >>"$results"
  if [[ -n "$reasons" ]]; then
    sort <<<"$reasons" | uniq -c | sort -rn | sed "s/^ *\([0-9]*\) /$sep\1$sep/" >>"$results"
  fi
}

# Skips the stage with the reason given, or fails under our own CI
# (KOBALUX_CI=1, set by .ci/run; CI=true, which hosted runners set for
# everyone, means nothing).
missing() {
  if [[ "${KOBALUX_CI:-}" == 1 ]]; then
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

# Prints a new path for a JUnit report of the running stage.
junit_file() {
  mktemp -p "$reports" XXXXXX.xml
}

# Runs ctest with the options given, keeping its report for the summary.
run_ctest() {
  ctest "$@" --output-junit "$(junit_file)"
}

# Prints the reason of each test that the JUnit reports given show as not
# run: GoogleTest's message after its "Skipped" line, or else the test's last
# line of output (a skipping script's reason).
skipped_tests() {
  (($#)) || return 0
  [[ -e "$1" ]] || return 0
  awk '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
      gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
      return s
    }
    function report() {
      if (reason == "") reason = last
      print (reason == "" ? "no reason printed" : unescape(reason))
      notrun = 0
    }
    /<testcase / { notrun = index($0, "status=\"notrun\"") > 0; last = reason = ""; skip_line = 0; next }
    !notrun { next }
    /<skipped / { next }
    /<\/testcase>/ { report(); next }
    {
      line = $0
      sub(/^[ \t]*<system-out>/, "", line)
      ended = sub(/<\/system-out>.*/, "", line)
      if (skip_line && reason == "") reason = line
      skip_line = line ~ /: Skipped$/
      if (line != "") last = line
    }
  ' "$@"
}

# Prints a line per stage run (its time, and passed, skipped and why, or
# failed), under it the tests skipped inside the stage, a line per reason,
# and the counts of stages; fails if any stage failed.
stage_summary() {
  local name seconds result passed failed skipped
  printf '\n== summary\n'
  while IFS=$sep read -r name seconds result; do
    if [[ -n "$name" ]]; then
      printf '%-50s %5d s  %s\n' "$name" "$seconds" "$result"
    else  # a reason for tests skipped inside the last stage: its count, the reason
      printf '%58s %3d x %s\n' "" "$seconds" "$result"
    fi
  done <"$results"
  passed=$(grep -c "^[^$sep].*${sep}passed" "$results" || true)
  failed=$(grep -c "^[^$sep].*${sep}failed" "$results" || true)
  skipped=$(grep -c "^[^$sep].*${sep}skipped: " "$results" || true)
  echo "$passed passed, $failed failed, $skipped skipped"
  ((failed == 0))
}
