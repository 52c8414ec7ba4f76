#!/usr/bin/env bash
# Runs KOBALUX.EXE in headless DOSBox on real files: tables of cases, one
# DOSBox session (one batch file) each. Each case's output is compared byte
# for byte with what the independent model (tests/support/expected_file.h,
# built for the host as expected_output) gives for the same arguments, each
# message with its exact console bytes (CR LF line ends) and exit status, and
# after each run the XMS driver's free memory, the A20 line, the PICs' masks
# and the vectors the tool sets (1Bh, 23h, 24h) with what they were before
# the first. The main session has a FAT floppy image as A: (a
# full disk, a read-only file, shorter outputs over longer ones, which
# DOSBox's image driver won't cut)
# and the drive folder also as D:. The extender's V86 refusal, exception
# path and Ctrl-C run through its test variants. Further sessions: without
# XMS, then as DOS 3.0 (the refusals there); memsize 16 and 32; and a strict
# 386 (core=normal, cycles=fixed 3000), where the BIOS clock must keep time
# across a 3 MiB conversion (the timer interrupts reach DOS) and a
# Ctrl-Break, issued as the BIOS does by a resident PROBE.COM while the tool
# formats, must end the run within half a second, removing the old output;
# then sessions under what resident programs leave (HOSTILE.COM): a timer
# hook deep in the stack, the master PIC in automatic-EOI mode, IRQ 5 left
# in service.
# Usage: dos_test.sh DOS_BUILD_DIR WORK_DIR
# Exits 77 (skipped) when dosbox is missing, except under CI.
set -euo pipefail
build=$(realpath "$1") work=$2
here=$(dirname "$(realpath "$0")")

source "$here/../support/need_tool.sh"
need dosbox dosbox
need python3 python3
need nasm nasm
need nm binutils
need c++ g++

rm -rf "$work"
mkdir -p "$work/c" "$work/before"
work=$(realpath "$work")
c=$work/c
cp "$build"/KOBALUX.EXE "$build"/KOBV86.EXE "$build"/KOBFAULT.EXE "$build"/KOBGP.EXE \
  "$build"/KOBBREAK.EXE "$build"/KOBPEND.EXE "$c/"
nasm -f bin -o "$c/PROBE.COM" "$here/probe.asm"
nasm -f bin -o "$c/HOSTILE.COM" "$here/hostile.asm"
expected_output=$work/expected_output
c++ -std=c++20 -O2 -I "$here/../support" -o "$expected_output" "$here/expected_output.cpp"

# The inputs, in the drive (C:) and in a copy that the model reads.
source "$here/inputs.sh"
for size in 1 15 16 31 32 33 100 30000 100000; do random_file "$c/B$size.BIN" "$size"; done
random_file "$c/B1M.BIN" $((1 << 20))
random_file "$c/R3M.BIN" $((3 << 20))
random_file "$c/IN.BIN" 4000
random_file "$c/IN2.BIN" 4000
: >"$c/EMPTY.BIN"
printf 'kept as it was\r\n' >"$c/KEEP.C"
for old in OLD OLD2 OLD3; do head -c 100000 /dev/urandom >"$c/$old.C"; done
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)))' >"$c/ALL256.BIN"
mkdir "$c/ADIR" "$c/DIR"

# The largest input that memsize=63 takes, and one byte more.
largest=$(largest_input "$build/kobalux.elf" 63296)
random_file "$c/MAX.BIN" "$largest"
random_file "$c/MAXP1.BIN" $((largest + 1))

cp -r "$c"/*.BIN "$c/KEEP.C" "$work/before/"
printf 'read-only file\r\n' >"$work/before/RO.C"

# A 360 KiB FAT12 floppy (A:) holding RO.C, read-only (DOSBox 0.74 has no
# ATTRIB, and its folder drives keep no attributes), and room for less than
# the output of 100,000 bytes.
python3 - "$work/floppy.img" <<'EOF'
import struct, sys
sector = 512
image = bytearray(720 * sector)
boot = struct.pack('<3s8sHBHBHHBHHHLL', b'\xeb\x3c\x90', b'KOBALUX ', sector, 2, 1, 2, 112,
                   720, 0xFD, 2, 9, 2, 0, 0)
image[0:len(boot)] = boot
image[510:512] = b'\x55\xaa'
for fat in (1, 3):  # two FATs of 2 sectors; cluster 2 holds RO.C
    image[fat * sector:fat * sector + 6] = bytes([0xFD, 0xFF, 0xFF, 0xFF, 0x0F, 0x00])
contents = b'read-only file\r\n'
entry = struct.pack('<8s3sB10sHHHL', b'RO      ', b'C  ', 0x01, bytes(10), 0, 0x21, 2, len(contents))
root = 5 * sector
image[root:root + 32] = entry
data = root + 112 * 32
image[data:data + len(contents)] = contents
open(sys.argv[1], 'wb').write(image)
EOF

usage='KOBALUX: Converts raw data into C source format.\r\nUSAGE :  KOBALUX infile outfile objectname\r\n   - '"'"'objectname'"'"' is the name of the variable array you desire.\r\nExample: '"'"'KOBALUX MYPIC.RAW MYPIC.C myPicRaw'"'"' will create a file which\r\n         starts with '"'"'char myPicRaw[]={ 0x12 0x34 ... etc'"'"'\r\n\r\n'

# A protection fault, on the vector of IRQ 5, with its error code.
protection_fault_text='\r\nERROR: Processor exception 0D at GP_EIP!\r\n'

# A 100-byte array name: a command tail past 64 bytes.
long_name=n$(printf 'x%.0s' {1..99})

# The table: program | arguments in DOS | status | console bytes (printf %b) |
# check | DOS commands run before the case | after it (both printf %b).
# Checks: "same FILE IN OUT NAME" wants FILE to be what the model gives for
# the input IN (its copy in before/) and the words IN OUT NAME (a shell word
# list); "absent FILE" wants no FILE left; "kept FILE" wants FILE as it was;
# "none" checks nothing more. A FILE on A: is copied to C: after the run, if
# it is there. Each run takes the largest free XMS block, so a run after a
# failure (the last one comes after the exception) converts only if that
# failure gave the block back; the free XMS, A20, the masks and the vectors
# after each run are checked against what they were at the start of the
# session as well.
cases=(
  "KOBALUX|B1.BIN O1.C one|0||same O1.C B1.BIN O1.C one"
  "KOBALUX|B15.BIN O15.C v|0||same O15.C B15.BIN O15.C v"
  "KOBALUX|B16.BIN O16.C v|0||same O16.C B16.BIN O16.C v"
  "KOBALUX|B31.BIN O31.C v|0||same O31.C B31.BIN O31.C v"
  "KOBALUX|B32.BIN O32.C v|0||same O32.C B32.BIN O32.C v"
  "KOBALUX|B33.BIN O33.C v|0||same O33.C B33.BIN O33.C v"
  "KOBALUX|B100000.BIN O100K.C hundredK|0||same O100K.C B100000.BIN O100K.C hundredK"
  "KOBALUX|ALL256.BIN OALL.C every_byte|0||same OALL.C ALL256.BIN OALL.C every_byte"
  "KOBALUX|R3M.BIN O3M.C random|0||same O3M.C R3M.BIN O3M.C random"
  "KOBALUX|	\"B1.BIN\"  OQ.C	\"const logo\" |0||same OQ.C B1.BIN OQ.C 'const logo'"
  "KOBALUX|B1.BIN OE.C \"\"|0||same OE.C B1.BIN OE.C ''"
  "KOBALUX|B1.BIN OTAIL.C $long_name|0||same OTAIL.C B1.BIN OTAIL.C $long_name"
  "KOBALUX|B33.BIN OLD.C v|0||same OLD.C B33.BIN OLD.C v"
  "KOBALUX|IN2.BIN D:\\OD.C v|0||same OD.C IN2.BIN D:\\\\OD.C v"
  "KOBALUX|B1.BIN NUL v|0||none"
  "KOBALUX|B1.BIN CON v|0||absent CON"
  "KOBALUX|B1.BIN AUX v|1|\r\nERROR: Can't write AUX!\r\n|absent AUX"
  "KOBALUX|NUL ONUL.C v|1|\r\nFile length is zero!\r\n|absent ONUL.C"
  "KOBALUX|CON OCON.C v|1|\r\nFile length is zero!\r\n|absent OCON.C"
  "KOBALUX|MAX.BIN OMAX.C largest|0||same OMAX.C MAX.BIN OMAX.C largest"
  "KOBALUX|MAXP1.BIN OMAXP1.C v|1|\r\nERROR: Can't allocate memory!\r\n|absent OMAXP1.C"
  "KOBALUX||0|$usage|none"
  "KOBALUX|B1.BIN OUT.C|0|$usage|absent OUT.C"
  "KOBALUX|B1.BIN OUT.C v extra|0|$usage|absent OUT.C"
  "KOBALUX|NOFILE.BIN OUT.C v|1|\r\nERROR: Can't open NOFILE.BIN for reading!\r\n|absent OUT.C"
  "KOBALUX|ADIR OUT.C v|1|\r\nERROR: Can't open ADIR for reading!\r\n|absent OUT.C"
  "KOBALUX|IN?.BIN OW.C v|1|\r\nERROR: Can't open IN?.BIN for reading!\r\n|absent OW.C"
  "KOBALUX|IN.BIN OUT?.C v|1|\r\nERROR: Can't open OUT?.C for writing!\r\n|absent OUT?.C"
  "KOBALUX|IN.BIN *.C v|1|\r\nERROR: Can't open *.C for writing!\r\n|kept KEEP.C"
  "KOBALUX|EMPTY.BIN KEEP.C v|1|\r\nFile length is zero!\r\n|kept KEEP.C"
  "KOBALUX|B1.BIN NODIR\\OUT.C v|1|\r\nERROR: Can't open NODIR\\\\OUT.C for writing!\r\n|none"
  "KOBALUX|B1.BIN ADIR v|1|\r\nERROR: Can't open ADIR for writing!\r\n|none"
  "KOBALUX|IN.BIN IN.BIN v|1|\r\nERROR: Can't open IN.BIN for writing!\r\n|kept IN.BIN"
  "KOBALUX|IN.BIN in.bin v|1|\r\nERROR: Can't open in.bin for writing!\r\n|kept IN.BIN"
  "KOBALUX|IN.BIN .\\in.bin v|1|\r\nERROR: Can't open .\\\\in.bin for writing!\r\n|kept IN.BIN"
  "KOBALUX|in.bin C:\\DIR\\..\\IN.BIN v|1|\r\nERROR: Can't open C:\\\\DIR\\\\..\\\\IN.BIN for writing!\r\n|kept IN.BIN"
  "KOBALUX|IN2.BIN D:\\IN2.BIN v|1|\r\nERROR: Can't open D:\\\\IN2.BIN for writing!\r\n|kept IN2.BIN"
  "KOBALUX|B1.BIN A:\\RO.C v|1|\r\nERROR: Can't open A:\\\\RO.C for writing!\r\n|kept A:\\RO.C"
  "KOBALUX|B100000.BIN A:\\FULL.C v|1|\r\nERROR: Can't write A:\\\\FULL.C!\r\n|absent A:\\FULL.C"
  "KOBALUX|B30000.BIN A:\\SHRINK.C v|0||same A:\\SHRINK.C B30000.BIN A:\\\\SHRINK.C v"
  "KOBALUX|B100.BIN A:\\SHRINK.C v|0||same A:\\SHRINK.C B100.BIN A:\\\\SHRINK.C v"
  "KOBALUX|B1.BIN A:\\SHRINK.C v|0||same A:\\SHRINK.C B1.BIN A:\\\\SHRINK.C v"
  "KOBV86|B1.BIN OV86.C v|1|\r\nERROR: KOBALUX can't run in V86 mode (EMM386, Windows): start DOS without them!\r\n|absent OV86.C"
  "KOBFAULT|B1.BIN OFAULT.C v|1|\r\nERROR: Processor exception 00 at FAULT_EIP!\r\n|absent OFAULT.C"
  "KOBGP|B1.BIN OGP.C v|1|$protection_fault_text|absent OGP.C"
  "KOBBREAK|B100000.BIN OBREAK.C v|1||absent OBREAK.C"
  "KOBBREAK|B100000.BIN OLD2.C v|1||absent OLD2.C"
  "KOBPEND|B1.BIN OPEND.C v|0||absent OPEND.C"
  "KOBALUX|B16.BIN OLAST.C v|0||same OLAST.C B16.BIN OLAST.C v"
)

# Without an XMS driver, or on a DOS older than 3.1 (critical errors can't
# fail a call there), the extender stops before it takes anything.
without_xms=(
  "KOBALUX|B1.BIN ONOXMS.C v|1|\r\nERROR: KOBALUX needs an XMS driver (HIMEM.SYS)!\r\n|absent ONOXMS.C"
)
on_dos_3_0=(
  "KOBALUX|B1.BIN ODOS30.C v|1|\r\nERROR: KOBALUX needs DOS 3.1 or later!\r\n|absent ODOS30.C"
)
# Less memory: a smaller XMS block, taken by the XMS 3.0 calls where DOSBox has them.
memsize_16=("KOBALUX|B1M.BIN OM16.C random|0||same OM16.C B1M.BIN OM16.C random")
memsize_32=("KOBALUX|R3M.BIN OM32.C random|0||same OM32.C R3M.BIN OM32.C random")
# The strict 386: the tick count around a conversion, then around one that
# PROBE B's Ctrl-Break ends 36 ticks (2 s) after it is armed, which is well
# inside the formatting of 3 MiB (some 15 s here).
break_ticks=36
strict_386=(
  "KOBALUX|R3M.BIN OSLOW.C random|0||same OSLOW.C R3M.BIN OSLOW.C random|PROBE T> CLOCK0.TXT|PROBE T> CLOCK1.TXT"
  "KOBALUX|R3M.BIN OLD3.C random|1||absent OLD3.C|PROBE T> BREAK0.TXT\r\nPROBE B $break_ticks|PROBE T> BREAK1.TXT"
)
# Surroundings that other programs leave (HOSTILE.COM), each in a session of
# its own since they stay: a timer hook that runs 2,600 bytes deep in the
# stack it is given, then one that runs past the extender's stack, which
# must end the run with the message (status 1, the XMS block given back).
overrun_text='\r\nERROR: An interrupt handler overran KOBALUX'"'"'s stack!\r\n'
deep_stack=(
  "KOBALUX|R3M.BIN ODEEP.C random|0||same ODEEP.C R3M.BIN ODEEP.C random|HOSTILE S"
  "KOBALUX|R3M.BIN OOVER.C random|1|$overrun_text|none|HOSTILE O"
)
# The master PIC in automatic-EOI mode, which marks no IRQ in service; then
# IRQ 5 left in service by a handler that never sends EOI (HOSTILE I,
# through the Sound Blaster at IRQ 5, writes down that it is), where a
# protection fault on IRQ 5's vector must still be told from the IRQ.
automatic_eoi=(
  "KOBALUX|R3M.BIN OAEOI.C random|0||same OAEOI.C R3M.BIN OAEOI.C random|HOSTILE A"
  "KOBGP|B1.BIN OGP.C v|1|$protection_fault_text|absent OGP.C"
)
irq_in_service=(
  "KOBGP|B1.BIN OGP.C v|1|$protection_fault_text|absent OGP.C|HOSTILE I> STUCK.TXT"
  "KOBALUX|B1M.BIN OSTUCK.C random|0||same OSTUCK.C B1M.BIN OSTUCK.C random"
)

# A case's FILE as the host sees it: on C: as it is, on A: its copy.
host_file() {
  if [[ "$1" == A:\\* ]]; then echo "$c/${tag}A$i.C"; else echo "$c/$1"; fi
}

# Batch lines for the cases given, tagged TAG: each case's console goes to
# <TAG>M<i>.TXT, its status to <TAG>S<i>.TXT (DOSBox's shell opens a
# redirection even where IF is false, so the status goes through a
# variable) and the XMS state after it to <TAG>X<i>.TXT, <TAG>X0.TXT before all.
batch_lines() {
  tag=$1 i=0
  shift
  local program arguments check before after file
  printf 'PROBE X> %sX0.TXT\r\n' "$tag"
  for entry; do
    IFS='|' read -r program arguments _ _ check before after <<<"$entry"
    i=$((i + 1))
    [[ -z "$before" ]] || printf '%b\r\n' "$before"
    printf '%s %s> %sM%d.TXT\r\nSET S=0\r\nIF ERRORLEVEL 1 SET S=1\r\nIF ERRORLEVEL 2 SET S=2+\r\nECHO %%S%%> %sS%d.TXT\r\n' \
      "$program" "$arguments" "$tag" "$i" "$tag" "$i"
    [[ -z "$after" ]] || printf '%b\r\n' "$after"
    printf 'PROBE X> %sX%d.TXT\r\n' "$tag" "$i"
    read -r _ file _ <<<"$check"
    if [[ "$file" == A:\\* ]]; then
      printf 'IF EXIST %s COPY %s %s> NUL\r\n' "$file" "$file" "${tag}A$i.C"
    fi
  done
}
write_batch() {
  local name=$1
  shift
  { batch_lines "$@"; printf 'EXIT\r\n'; } >"$c/$name"
}
write_batch RUN.BAT A "${cases[@]}"
{
  batch_lines B "${without_xms[@]}"
  printf 'VER SET 3 0\r\n'
  batch_lines C "${on_dos_3_0[@]}"
  printf 'EXIT\r\n'
} >"$c/NOXMS.BAT"
write_batch MEM16.BAT M "${memsize_16[@]}"
write_batch MEM32.BAT N "${memsize_32[@]}"
write_batch STRICT.BAT S "${strict_386[@]}"
write_batch DEEP.BAT D "${deep_stack[@]}"
write_batch AEOI.BAT E "${automatic_eoi[@]}"
write_batch STUCK.BAT I "${irq_in_service[@]}"

# memsize=63: the most memory whose XMS block the XMS 2.0 calls can count
# (64 MiB at most). cputype=386: an instruction newer than the 386 raises
# invalid-opcode (which the extender reports), so every case also shows the
# tool is 386 code. The dynamic core at full speed keeps the run short.
conf() {
  local memsize=$1 core=$2 cycles=$3
  printf '[dosbox]\nmemsize=%s\n[cpu]\ncore=%s\ncputype=386\ncycles=%s\n' "$memsize" "$core" "$cycles"
  printf '[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n'
  shift 3
  printf '%b' "$@"
}
conf 63 dynamic max >"$work/dosbox.conf"
conf 63 dynamic max '[dos]\nxms=false\n' >"$work/noxms.conf"
conf 16 dynamic max >"$work/mem16.conf"
conf 32 dynamic max >"$work/mem32.conf"
conf 63 normal 'fixed 3000' >"$work/strict.conf"
conf 63 dynamic max '[sblaster]\nsbtype=sb16\nsbbase=220\nirq=5\ndma=1\nhdma=5\n' >"$work/sb_irq5.conf"

# Runs the batch file given in DOSBox with the configuration given, the
# drive folder as C: and the further DOSBox arguments given.
dosbox_session() {
  local conf=$1 batch=$2
  shift 2
  HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 dosbox -conf "$conf" \
    -noconsole -exit -c "mount c $c" "$@" -c c: -c "$batch" >>"$work/dosbox.log" 2>&1 ||
    { echo "DOSBox failed:"; cat "$work/dosbox.log"; exit 1; }
}
start=$SECONDS
dosbox_session "$work/dosbox.conf" RUN.BAT -c "imgmount a $work/floppy.img -t floppy" \
  -c "mount d $c"
dosbox_session "$work/noxms.conf" NOXMS.BAT
dosbox_session "$work/mem16.conf" MEM16.BAT
dosbox_session "$work/mem32.conf" MEM32.BAT
dosbox_session "$work/strict.conf" STRICT.BAT
dosbox_session "$work/dosbox.conf" DEEP.BAT
dosbox_session "$work/dosbox.conf" AEOI.BAT
dosbox_session "$work/sb_irq5.conf" STUCK.BAT
all=$((${#cases[@]} + ${#without_xms[@]} + ${#on_dos_3_0[@]} + ${#memsize_16[@]} +
  ${#memsize_32[@]} + ${#strict_386[@]} + ${#deep_stack[@]} + ${#automatic_eoi[@]} +
  ${#irq_in_service[@]}))
echo "DOSBox ran $all cases in eight sessions in $((SECONDS - start)) s"

# The exception variants fault before the image's entry: the EIP shown is
# the offset of the faulting instruction in the extender, from a listing of
# the variant built with the hook named (first argument) and found by the
# text of its line (second).
sources=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
dos_sources=$sources/src/platform/dos
listed_eip() {
  nasm -f bin -I "$dos_sources/" -I "$build/src/platform/dos/" -P "$dos_sources/test_hooks.inc" \
    "-D$1" -l "$work/$1.lst" -o "$work/$1.exe" "$dos_sources/extender.asm"
  printf '%08X' "0x$(awk -v line="$2" 'index($0, line) { print $2; exit }' "$work/$1.lst")"
}
fault_eip=$(listed_eip RAISE_EXCEPTION 'div ecx')
gp_eip=$(listed_eip RAISE_PROTECTION_FAULT 'mov ds, [cs:')

failures=0
fail() { echo "case $tag$i ($program $arguments): $*"; failures=$((failures + 1)); }
# Checks the cases given, tagged TAG, against what their batch lines left.
check_cases() {
  tag=$1 i=0
  shift
  local status console check got_status kind file words host
  for entry; do
    IFS='|' read -r program arguments status console check _ <<<"$entry"
    i=$((i + 1))
    console=${console//FAULT_EIP/$fault_eip}
    console=${console//GP_EIP/$gp_eip}
    got_status=$(tr -d '\r\n ' <"$c/${tag}S$i.TXT")
    [[ "$got_status" == "$status" ]] || fail "status $got_status, expected $status"
    if ! cmp -s "$c/${tag}M$i.TXT" <(printf '%b' "$console"); then
      fail "console:"; od -c "$c/${tag}M$i.TXT" | head -5
    fi
    cmp -s "$c/${tag}X$i.TXT" "$c/${tag}X0.TXT" ||
      fail "XMS, A20, masks, vectors after the run: $(tr -d '\r\n' <"$c/${tag}X$i.TXT"), before: $(tr -d '\r\n' <"$c/${tag}X0.TXT")"
    read -r kind file words <<<"$check"
    [[ "$kind" == none ]] || host=$(host_file "$file")
    case "$kind" in
      same)
        eval "set -- $words"
        cmp -s "$host" <("$expected_output" "$work/before/${1^^}" "$@") ||
          fail "$file is not what the model gives" ;;
      absent) [[ ! -e "$host" ]] || fail "$file was left behind" ;;
      kept) cmp -s "$host" "$work/before/${file##*\\}" || fail "$file changed" ;;
    esac
  done
}
check_cases A "${cases[@]}"
check_cases B "${without_xms[@]}"
check_cases C "${on_dos_3_0[@]}"
check_cases M "${memsize_16[@]}"
check_cases N "${memsize_32[@]}"
check_cases S "${strict_386[@]}"
check_cases D "${deep_stack[@]}"
check_cases E "${automatic_eoi[@]}"
check_cases I "${irq_in_service[@]}"
tag=I i=0 program=HOSTILE arguments=I
[[ "$(tr -d '\r\n' <"$c/STUCK.TXT")" == irq5=1 ]] || fail "IRQ 5 was not left in service"

# The clock: ticks counted against the host's time between the two PROBE T
# files (their modification times), at 1193182 / 65536 ticks a second; the
# count restarts at midnight after 1800B0h ticks.
ticks_between() {
  local from to
  from=$(tr -d '\r\n' <"$c/$1") to=$(tr -d '\r\n' <"$c/$2")
  echo $(( (to - from + 0x1800B0) % 0x1800B0 ))
}
tag=S i=clock program=KOBALUX arguments="R3M.BIN OSLOW.C random"
clock_ticks=$(ticks_between CLOCK0.TXT CLOCK1.TXT)
read -r host_ms percent < <(python3 -c 'import os, sys
host = os.stat(sys.argv[2]).st_mtime_ns - os.stat(sys.argv[1]).st_mtime_ns
print(host // 1000000, int(int(sys.argv[3]) * 65536 / 1193182 * 1e9 / host * 100))' \
  "$c/CLOCK0.TXT" "$c/CLOCK1.TXT" "$clock_ticks")
echo "strict 386: $clock_ticks ticks in $host_ms ms of host time: $percent % kept"
(( percent >= 90 )) || fail "the BIOS clock kept less than 90 % of the time"
i=break arguments="R3M.BIN OLD3.C random"
late=$(( $(ticks_between BREAK0.TXT BREAK1.TXT) - break_ticks ))
echo "strict 386: the run ended $late ticks ($((late * 65536000 / 1193182)) ms) after Ctrl-Break"
(( late * 65536 * 2 <= 1193182 )) || fail "Ctrl-Break was acted on $late ticks late"
(( failures == 0 )) || { echo "$failures failures"; exit 1; }
echo "all cases passed"
