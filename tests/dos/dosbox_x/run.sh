#!/usr/bin/env bash
# Runs the shipped KOBALUX.EXE in DOSBox-X (built for WebAssembly, headless
# under Node.js through session.js) for what DOSBox 0.74 can't show: a V86
# memory manager (EMM386 emulation with VCPI), 286 and 8086 processors, a
# real Ctrl-Break key press during a conversion, a critical error raised by
# a resident program (FAILWR.COM), the master PIC in automatic-EOI mode
# (HOSTILE A), memory past 64 MiB, and conversions on DOSBox-X's 386. Each session is one configuration and one table of cases
# in one batch; the sessions run side by side. Each output is compared byte
# for byte with the independent model (expected_output), each console with
# what the case shows between its markers, each status with the expected one.
# A session that crashes or times out is run again, twice at most.
# Usage: run.sh DOS_BUILD_DIR WORK_DIR
# Exits 77 (skipped) when a tool or the npm package is missing, except under CI.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "$1") work=$2

source "$here/../../support/need_tool.sh"
need node nodejs
need nasm nasm
need c++ g++
need python3 python3
if [[ ! -f "$here/node_modules/emulators/package.json" ]]; then
  missing_tool "the npm package emulators is not installed (scripts/install-test-deps.sh runs npm ci in $here)"
fi

rm -rf "$work"
mkdir -p "$work/drive"
work=$(realpath "$work")
drive=$work/drive
c++ -std=c++20 -O2 -Wall -Wextra -Werror -I "$here/../../support" -o "$work/expected_output" \
  "$here/../expected_output.cpp"
nasm -f bin -o "$drive/FAILWR.COM" "$here/fail_write.asm"
nasm -f bin -o "$drive/HOSTILE.COM" "$here/../hostile.asm"
cp "$build/KOBALUX.EXE" "$drive/"

source "$here/../inputs.sh"
random_file "$drive/B1.BIN" 1
random_file "$drive/B17.BIN" 17
random_file "$drive/EDGE.BIN" $((0xF000 + 1))  # one byte past the transfer buffer
random_file "$drive/IN.BIN" 4000
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)))' >"$drive/ALL256.BIN"
printf 'old output\r\n' >"$drive/OLD.C"
random_file "$drive/BIG.BIN" $((6 << 20))      # about 4 s of converting at 30000 cycles
random_file "$drive/HUGE.BIN" $((66 << 20))    # past what an XMS 2.0 block of 64 MiB holds

# The tables: DOS command run first | arguments | status | console bytes
# (printf %b) | check. Checks: "same OUT IN OUT NAME" compares C:\OUT with the
# model's file for the arguments IN OUT NAME (a shell word list); "absent
# FILE" wants no FILE left.
# "ECHO @@BREAK MS" first has Ctrl-Break pressed MS ms into the case; the
# extender acts on it at once, before DOS would echo ^C.
v86_text='\r\nERROR: KOBALUX can'"'"'t run in V86 mode (EMM386, Windows): start DOS without them!\r\n'
not_386_text='\r\nERROR: KOBALUX needs a 386 or later processor!\r\n'
conversions=(
  "|B1.BIN O1.C one|0||same O1.C B1.BIN O1.C one"
  "|B17.BIN O17.C v|0||same O17.C B17.BIN O17.C v"
  "|EDGE.BIN OEDGE.C edge|0||same OEDGE.C EDGE.BIN OEDGE.C edge"
  "|ALL256.BIN OALL.C \"every byte\"|0||same OALL.C ALL256.BIN OALL.C 'every byte'"
  "FAILWR|IN.BIN OCRIT.C v|1|\r\nERROR: Can't write OCRIT.C!\r\n|absent OCRIT.C"
  "|IN.BIN OAFTER.C v|0||same OAFTER.C IN.BIN OAFTER.C v"
)
v86=("|B1.BIN OV86.C v|1|$v86_text|absent OV86.C")
cpu_286=("|B1.BIN O286.C v|1|$not_386_text|absent O286.C")
cpu_8086=("|B1.BIN O8086.C v|1|$not_386_text|absent O8086.C")
breaks=(
  "ECHO @@BREAK 1000|BIG.BIN OBREAK.C v|1||absent OBREAK.C"
  "ECHO @@BREAK 1000|BIG.BIN OLD.C v|1||absent OLD.C"
  "|B17.BIN OAFTER.C v|0||same OAFTER.C B17.BIN OAFTER.C v"
  "HOSTILE A|BIG.BIN OAEOI.C v|0||same OAEOI.C BIG.BIN OAEOI.C v"
)
past_64_mib=("|HUGE.BIN OHUGE.C huge|0||same OHUGE.C HUGE.BIN OHUGE.C huge")

# Writes session NAME's configuration: the settings given, then a batch that
# runs the cases of the array NAME, each between the console lines
# "@@CASE i" and "@@STATUS i S".
write_session() {
  local name=$1 settings=$2 i=0 entry before arguments
  local -n table=$name
  mkdir -p "$work/$name"
  {
    printf '[cpu]\n%b\n[mixer]\nnosound=true\n[autoexec]\n@ECHO OFF\nmount c .\nc:\n' "$settings"
    for entry in "${table[@]}"; do
      IFS='|' read -r before arguments _ <<<"$entry"
      i=$((i + 1))
      [[ -z "$before" ]] || printf '%s\n' "$before"
      printf 'ECHO @@CASE %d\nKOBALUX %s\nSET S=0\nIF ERRORLEVEL 1 SET S=1\n' "$i" "$arguments"
      printf 'IF ERRORLEVEL 2 SET S=2+\nECHO @@STATUS %d %%S%%\n' "$i"
    done
    printf 'ECHO @@END\n'
  } >"$work/$name/dosbox.conf"
}

# Runs session NAME with the drive's files given, up to three times while
# the emulator crashes or times out (TIMEOUT_S each).
run_session() {
  local name=$1 timeout_s=$2 attempt
  shift 2
  mkdir -p "$work/$name/drive"
  for file; do cp "$drive/$file" "$work/$name/drive/"; done
  for attempt in 1 2 3; do
    rm -rf "$work/$name/result"
    timeout -k 5 $((timeout_s + 10)) node "$here/session.js" "$work/$name/dosbox.conf" \
      "$work/$name/drive" "$work/$name/result" "$timeout_s" >>"$work/$name/log" 2>&1 && return
    echo "DOSBox-X session $name: attempt $attempt crashed or timed out"
  done
  return 1
}

small=(KOBALUX.EXE B1.BIN B17.BIN)
write_session conversions 'cputype=386\ncore=normal\ncycles=max\n[dosbox]\nmemsize=16'
write_session v86 'cputype=386\n[dosbox]\nmemsize=16\n[dos]\nems=emm386\nvcpi=true\nemm386 startup active=true'
write_session cpu_286 'cputype=286\n[dosbox]\nmemsize=16'
write_session cpu_8086 'cputype=8086\n[dosbox]\nmemsize=16'
write_session breaks 'cputype=386\ncycles=fixed 30000\n[dosbox]\nmemsize=63'
write_session past_64_mib 'cputype=386\ncycles=max\n[dosbox]\nmemsize=128'

start=$SECONDS
sessions=(conversions v86 cpu_286 cpu_8086 breaks past_64_mib)
pids=()
run_session conversions 120 "${small[@]}" EDGE.BIN ALL256.BIN IN.BIN FAILWR.COM & pids+=($!)
run_session v86 60 "${small[@]}" & pids+=($!)
run_session cpu_286 60 "${small[@]}" & pids+=($!)
run_session cpu_8086 60 "${small[@]}" & pids+=($!)
run_session breaks 120 "${small[@]}" BIG.BIN OLD.C HOSTILE.COM & pids+=($!)
run_session past_64_mib 180 "${small[@]}" HUGE.BIN & pids+=($!)
crashed=0
for i in "${!pids[@]}"; do
  wait "${pids[i]}" || { echo "DOSBox-X session ${sessions[i]} never finished:"; \
    cat "$work/${sessions[i]}/log"; crashed=$((crashed + 1)); }
done
echo "DOSBox-X ran ${#sessions[@]} sessions side by side in $((SECONDS - start)) s"

failures=$crashed
fail() { echo "case $name $i ($arguments): $*"; failures=$((failures + 1)); }
# Checks session NAME's cases against its console and drive.
check_session() {
  name=$1 i=0
  local -n table=$name
  local result=$work/$name/result entry status console check got_status kind file words
  [[ -f "$result/CONSOLE.TXT" && -d "$result/C" ]] || return 0  # counted as crashed
  for entry in "${table[@]}"; do
    IFS='|' read -r _ arguments status console check <<<"$entry"
    i=$((i + 1))
    got_status=$(sed -n "s/^@@STATUS $i \(.*\)\r\$/\1/p" "$result/CONSOLE.TXT")
    [[ "$got_status" == "$status" ]] || fail "status '$got_status', expected $status"
    sed -n "/^@@CASE $i\r\$/,/^@@STATUS $i /{/^@@/d;p}" "$result/CONSOLE.TXT" >"$result/console$i"
    if ! cmp -s "$result/console$i" <(printf '%b' "$console"); then
      fail "console:"; od -c "$result/console$i" | head -5
    fi
    read -r kind file words <<<"$check"
    case "$kind" in
      same)
        eval "set -- $words"
        "$work/expected_output" "$drive/$1" "$@" >"$result/expected$i"
        cmp -s "$result/C/$file" "$result/expected$i" || fail "$file is missing or differs from the model's" ;;
      absent) [[ ! -e "$result/C/$file" ]] || fail "$file was left behind" ;;
    esac
  done
}
for name in "${sessions[@]}"; do check_session "$name"; done
(( failures == 0 )) || { echo "$failures failures"; exit 1; }
echo "all DOSBox-X cases passed"
