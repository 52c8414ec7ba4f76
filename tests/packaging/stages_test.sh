#!/usr/bin/env bash
# Runs stages through scripts/stages.sh as run-tests.sh does: a stage that
# fails stops at its failing command and the next stages still run; the
# summary has a line per stage (passed, skipped and why, failed), the counts,
# and fails when a stage failed; under CI a missing tool fails its stage.
# Usage: stages_test.sh STAGES_SH
set -euo pipefail
stages=$1

# Runs the stages named (pass, fail, skip) in a bash of their own; prints what it said and its status.
run_stages() {
  bash -c '
    set -euo pipefail
    source "$1"
    shift
    pass() { echo "a passing stage"; }
    fail() { echo "before the failure"; false; echo "after the failure"; }
    skip() {
      if have kobalux-no-such-tool:some-package; then echo "ran without the tool"; fi
    }
    for kind; do stage "$kind stage" "$kind"; done
    stage_summary
  ' _ "$stages" "$@" && echo "status 0" || echo "status $?"
}

# Fails unless the output has the line given.
expect_line() {
  grep -qxF -- "$2" <<<"$1" || { echo "no line '$2' in:"; echo "$1"; exit 1; }
}

out=$(CI= run_stages pass fail skip pass)
expect_line "$out" "$(printf '%-50s %s' "pass stage" passed)"
expect_line "$out" "$(printf '%-50s %s' "fail stage" "failed (status 1)")"
expect_line "$out" "$(printf '%-50s %s' "skip stage" \
  "skipped: kobalux-no-such-tool is not installed (some-package)")"
expect_line "$out" "2 passed, 1 failed, 1 skipped"
expect_line "$out" "status 1"
if grep -q "after the failure\|ran without the tool" <<<"$out"; then
  echo "a stage went on past its failure or its missing tool:"; echo "$out"; exit 1
fi

out=$(CI=true run_stages skip pass)
expect_line "$out" "$(printf '%-50s %s' "skip stage" "failed (status 1)")"
expect_line "$out" "1 passed, 1 failed, 0 skipped"

out=$(CI= run_stages pass skip)
expect_line "$out" "1 passed, 0 failed, 1 skipped"
expect_line "$out" "status 0"
