#!/usr/bin/env bash
# Runs stages through scripts/stages.sh as run-tests.sh does: a stage that
# fails stops at its failing command and the next stages still run; the
# summary has a line per stage (its time; passed, skipped and why, failed),
# under it the tests skipped inside the stage by reason, as ctest's JUnit
# report gives them, the counts of stages, and fails when a stage failed;
# under our own CI (KOBALUX_CI=1) a missing tool fails its stage, and
# tests/support/need_tool.sh skips or fails a test the same way.
# Usage: stages_test.sh STAGES_SH NEED_TOOL_SH
set -euo pipefail
stages=$1 need_tool=$2

# Runs the stages named (pass, fail, skip, skips_inside) in a bash of their
# own; prints what it said and its status. skips_inside stands in for a
# ctest run that skipped three tests (two GoogleTest ones for one reason, a
# script for another) and ran one that printed "Skipped" itself;
# one_skip_inside for one that skipped one.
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
    skips_inside() {
      cat >"$(junit_file)" <<"REPORT"
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="0" disabled="0" skipped="3">
	<testcase name="Fuse.One" classname="Fuse.One" time="0.01" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>Running main() from gmock_main.cc
[ RUN      ] Fuse.One
fuse_test.cpp:12: Skipped
/dev/fuse can&apos;t be opened &amp; mounted

[  SKIPPED ] Fuse.One (0 ms)
</system-out>
	</testcase>
	<testcase name="Fuse.Two" classname="Fuse.Two" time="0.01" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>fuse_test.cpp:40: Skipped
/dev/fuse can&apos;t be opened &amp; mounted
</system-out>
	</testcase>
	<testcase name="script" classname="script" time="0.01" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>checking the man page
man is not installed (Debian package man-db)
</system-out>
	</testcase>
	<testcase name="ran" classname="ran" time="0.01" status="run">
		<system-out>test.cpp:1: Skipped
not a skip
</system-out>
	</testcase>
</testsuite>
REPORT
    }
    one_skip_inside() {
      cat >"$(junit_file)" <<"REPORT"
<testsuite name="(empty)" tests="1" failures="0" disabled="0" skipped="1">
	<testcase name="script" classname="script" time="0.01" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>man is not installed (Debian package man-db)
</system-out>
	</testcase>
</testsuite>
REPORT
    }
    for kind; do stage "$kind stage" "$kind"; done
    stage_summary
  ' _ "$stages" "$@" && echo "status 0" || echo "status $?"
}

# Fails unless the output has a line matching the extended regular expression given.
expect_line() {
  grep -qxE -- "$2" <<<"$1" || { echo "no line matching '$2' in:"; echo "$1"; exit 1; }
}

# A stage's line in the summary: its name, its time, what it came to.
stage_line() {
  printf '%s +[0-9]+ s  %s' "$1" "$2"
}

out=$(KOBALUX_CI= run_stages pass fail skip pass skips_inside one_skip_inside)
expect_line "$out" "$(stage_line "pass stage" passed)"
expect_line "$out" "$(stage_line "fail stage" "failed \(status 1\)")"
expect_line "$out" "$(stage_line "skip stage" \
  "skipped: kobalux-no-such-tool is not installed \(some-package\)")"
expect_line "$out" "$(stage_line "skips_inside stage" "passed; 3 tests skipped inside")"
expect_line "$out" " +2 x /dev/fuse can't be opened & mounted"
expect_line "$out" " +1 x man is not installed \(Debian package man-db\)"
expect_line "$out" "$(stage_line "one_skip_inside stage" "passed; 1 test skipped inside")"
expect_line "$out" "4 passed, 1 failed, 1 skipped"
expect_line "$out" "status 1"
if grep -q "after the failure\|ran without the tool\|not a skip" <<<"$out"; then
  echo "a stage went on past its failure or its missing tool, or a test that ran was counted:"
  echo "$out"
  exit 1
fi

# Under our own CI a missing tool fails; CI=true, set by every hosted runner, means nothing.
out=$(KOBALUX_CI=1 run_stages skip pass)
expect_line "$out" "$(stage_line "skip stage" "failed \(status 1\)")"
expect_line "$out" "1 passed, 1 failed, 0 skipped"

out=$(CI=true KOBALUX_CI= run_stages pass skip)
expect_line "$out" "1 passed, 0 failed, 1 skipped"
expect_line "$out" "status 0"

# need_tool.sh, the tests' way to skip, the same way: as a test's command it
# runs the test only when every tool named is there.
expect_status() {
  local expected=$1 status=0 said
  shift
  said=$("$@") || status=$?
  ((status == expected)) || { echo "status $status, not $expected, from: $*"; echo "$said"; exit 1; }
}
expect_status 0 env KOBALUX_CI= "$need_tool" sh:dash -- true
expect_status 77 env CI=true KOBALUX_CI= "$need_tool" sh:dash kobalux-no-such-tool:pkg -- true
expect_status 1 env KOBALUX_CI=1 "$need_tool" kobalux-no-such-tool:pkg -- true
expect_status 3 env KOBALUX_CI=1 "$need_tool" sh:dash -- sh -c "exit 3"
# What the system can't do skips even under our CI; a missing tool does not.
expect_status 77 env KOBALUX_CI=1 bash -c 'source "$1"; skip "no FUSE here"' _ "$need_tool"
expect_status 1 env KOBALUX_CI=1 bash -c 'source "$1"; missing_tool "no npm package"' _ "$need_tool"
expect_status 77 env KOBALUX_CI= bash -c 'source "$1"; missing_tool "no npm package"' _ "$need_tool"
said=$(KOBALUX_CI= "$need_tool" kobalux-no-such-tool:some-package -- echo "the test ran") || true
[[ "$said" == "kobalux-no-such-tool is not installed (Debian package some-package)" ]] ||
  { echo "need_tool.sh said: $said"; exit 1; }
