#!/usr/bin/env bash
# Runs KOBALUX.EXE in headless DOSBox on real files: one table of cases in
# one DOSBox session (one batch file). Each case's output is compared byte
# for byte with what the Linux build writes for the same arguments, and each
# message with its exact console bytes (CR LF line ends) and exit status.
# A FAT floppy image gives a full disk and a read-only file. The extender's
# V86 refusal, exception path and Ctrl-C run through its test variants,
# and a second short session without XMS, then as DOS 3.0, shows its
# refusals there.
# Usage: dos_test.sh DOS_BUILD_DIR LINUX_KOBALUX WORK_DIR
# Exits 77 (skipped) when dosbox is missing, except under CI.
set -euo pipefail
build=$(realpath "$1") native=$(realpath "$2") work=$3

source "$(dirname "$0")/../support/need_tool.sh"
need dosbox dosbox
need python3 python3
need nasm nasm
need nm binutils

rm -rf "$work"
mkdir -p "$work/c" "$work/linux" "$work/before"
work=$(realpath "$work")
c=$work/c
cp "$build"/KOBALUX.EXE "$build"/KOBV86.EXE "$build"/KOBFAULT.EXE "$build"/KOBBREAK.EXE "$c/"

# The inputs, in the drive (C:) and in a copy where the Linux build runs.
random_file() { head -c "$2" /dev/urandom >"$c/$1"; }
for size in 1 15 16 31 32 33 100000; do random_file "B$size.BIN" "$size"; done
random_file R3M.BIN $((3 << 20))
random_file IN.BIN 4000
: >"$c/EMPTY.BIN"
printf 'kept as it was\r\n' >"$c/KEEP.C"
head -c 100000 /dev/urandom >"$c/OLD.C"
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)))' >"$c/ALL256.BIN"
mkdir "$c/ADIR" "$c/DIR"

# The largest input whose two buffers fit the heap: the XMS block that
# DOSBox's memsize=63 gives (its largest free block, 63296 KiB) less the
# image's memory, up to __bss_end, rounded to 16 bytes. Each buffer starts
# on 16 bytes; the text buffer holds 5n + 3*ceil(n/16) + 100 bytes.
image_end=$((0x$(nm "$build/kobalux.elf" | awk '$3 == "__bss_end" { print $1 }')))
heap=$((63296 * 1024 - ((image_end + 15) / 16 * 16)))
fits() { local n=$1; (( (n + 15) / 16 * 16 + 5 * n + 3 * ((n + 15) / 16) + 100 <= heap )); }
largest=$((heap * 16 / 99 - 64))  # 1 + 5 + 3/16 bytes a byte, less what rounding adds
while ! fits "$largest"; do largest=$((largest - 1)); done
while fits $((largest + 1)); do largest=$((largest + 1)); done
random_file MAX.BIN "$largest"
random_file MAXP1.BIN $((largest + 1))

cp -r "$c"/*.BIN "$c/KEEP.C" "$work/before/"
cp "$c"/*.BIN "$work/linux/"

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

# The table: program | arguments in DOS | status | console bytes (printf %b) | check.
# Checks: "same OUT ARGS" compares C:\OUT with the Linux build's output for
# ARGS (a shell word list); "absent FILE" wants no FILE left; "kept FILE"
# wants FILE as it was; "none" checks nothing more. Each run takes the
# largest free XMS block, so a run after a failure (the last one comes after
# the exception) converts only if that failure gave the block back.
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
  "KOBALUX|B33.BIN OLD.C v|0||same OLD.C B33.BIN OLD.C v"
  "KOBALUX|B1.BIN NUL v|0||none"
  "KOBALUX|MAX.BIN OMAX.C largest|0||same OMAX.C MAX.BIN OMAX.C largest"
  "KOBALUX|MAXP1.BIN OMAXP1.C v|1|\r\nERROR: Can't allocate memory!\r\n|absent OMAXP1.C"
  "KOBALUX||0|$usage|none"
  "KOBALUX|B1.BIN OUT.C|0|$usage|absent OUT.C"
  "KOBALUX|B1.BIN OUT.C v extra|0|$usage|absent OUT.C"
  "KOBALUX|NOFILE.BIN OUT.C v|1|\r\nERROR: Can't open NOFILE.BIN for reading!\r\n|absent OUT.C"
  "KOBALUX|ADIR OUT.C v|1|\r\nERROR: Can't open ADIR for reading!\r\n|absent OUT.C"
  "KOBALUX|EMPTY.BIN KEEP.C v|1|\r\nFile length is zero!\r\n|kept KEEP.C"
  "KOBALUX|B1.BIN NODIR\\OUT.C v|1|\r\nERROR: Can't open NODIR\\\\OUT.C for writing!\r\n|none"
  "KOBALUX|B1.BIN ADIR v|1|\r\nERROR: Can't open ADIR for writing!\r\n|none"
  "KOBALUX|IN.BIN IN.BIN v|1|\r\nERROR: Can't open IN.BIN for writing!\r\n|kept IN.BIN"
  "KOBALUX|IN.BIN in.bin v|1|\r\nERROR: Can't open in.bin for writing!\r\n|kept IN.BIN"
  "KOBALUX|IN.BIN .\\in.bin v|1|\r\nERROR: Can't open .\\\\in.bin for writing!\r\n|kept IN.BIN"
  "KOBALUX|in.bin C:\\DIR\\..\\IN.BIN v|1|\r\nERROR: Can't open C:\\\\DIR\\\\..\\\\IN.BIN for writing!\r\n|kept IN.BIN"
  "KOBALUX|B1.BIN A:\\RO.C v|1|\r\nERROR: Can't open A:\\\\RO.C for writing!\r\n|none"
  "KOBALUX|B100000.BIN A:\\FULL.C v|1|\r\nERROR: Can't write A:\\\\FULL.C!\r\n|none"
  "KOBV86|B1.BIN OV86.C v|1|\r\nERROR: KOBALUX can't run in V86 mode (EMM386, Windows): start DOS without them!\r\n|absent OV86.C"
  "KOBFAULT|B1.BIN OFAULT.C v|1|\r\nERROR: Processor exception 00 at FAULT_EIP!\r\n|absent OFAULT.C"
  "KOBBREAK|B100000.BIN OBREAK.C v|1||absent OBREAK.C"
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

# Batch lines for the cases given, tagged TAG: each case's console goes to
# <TAG>M<i>.TXT and its status to <TAG>S<i>.TXT (DOSBox's shell opens a
# redirection even where IF is false, so the status goes through a variable).
batch_lines() {
  local tag=$1 i=0 program arguments
  shift
  for entry; do
    IFS='|' read -r program arguments _ <<<"$entry"
    i=$((i + 1))
    printf '%s %s> %sM%d.TXT\r\nSET S=0\r\nIF ERRORLEVEL 1 SET S=1\r\nIF ERRORLEVEL 2 SET S=2+\r\nECHO %%S%%> %sS%d.TXT\r\n' \
      "$program" "$arguments" "$tag" "$i" "$tag" "$i"
  done
}
# The floppy's files are copied back to C: to be read from here: what
# A:\RO.C holds and whether A:\FULL.C was left.
{
  batch_lines A "${cases[@]}"
  printf 'COPY A:\\RO.C C:\\ROCOPY.C\r\nIF EXIST A:\\FULL.C COPY A:\\FULL.C C:\\FULLLEFT.C\r\nEXIT\r\n'
} >"$c/RUN.BAT"
{
  batch_lines B "${without_xms[@]}"
  printf 'VER SET 3 0\r\n'
  batch_lines C "${on_dos_3_0[@]}"
  printf 'EXIT\r\n'
} >"$c/NOXMS.BAT"

# memsize=63: the most memory whose XMS block the XMS 2.0 calls can count
# (64 MiB at most). cputype=386: an instruction newer than the 386 raises
# invalid-opcode (which the extender reports), so every case also shows the
# tool is 386 code. The dynamic core at full speed keeps the run short.
cat >"$work/dosbox.conf" <<'CONF'
[dosbox]
memsize=63
[cpu]
core=dynamic
cputype=386
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
CONF
{ cat "$work/dosbox.conf"; printf '[dos]\nxms=false\n'; } >"$work/noxms.conf"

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
dosbox_session "$work/dosbox.conf" RUN.BAT -c "imgmount a $work/floppy.img -t floppy"
dosbox_session "$work/noxms.conf" NOXMS.BAT
echo "DOSBox ran $((${#cases[@]} + ${#without_xms[@]} + ${#on_dos_3_0[@]})) cases in two sessions in $((SECONDS - start)) s"

# The exception variant faults at the image's entry, offset 0 in its segment:
# the EIP shown is the offset of the faulting division in the extender.
nasm -f bin -I "$build/src/platform/dos/" -DRAISE_EXCEPTION -l "$work/fault.lst" -o "$work/fault.exe" \
  "$(dirname "$(realpath "$0")")/../../src/platform/dos/extender.asm"
fault_eip=$(awk '/div ecx/ { print $2; exit }' "$work/fault.lst")
fault_eip=$(printf '%08X' "0x$fault_eip")

failures=0
fail() { echo "case $tag$i ($program $arguments): $*"; failures=$((failures + 1)); }
# Checks the cases given, tagged TAG, against what their batch lines left.
check_cases() {
  tag=$1 i=0
  shift
  local status console check got_status kind file words
  for entry; do
    IFS='|' read -r program arguments status console check <<<"$entry"
    i=$((i + 1))
    console=${console//FAULT_EIP/$fault_eip}
    got_status=$(tr -d '\r\n ' <"$c/${tag}S$i.TXT")
    [[ "$got_status" == "$status" ]] || fail "status $got_status, expected $status"
    if ! cmp -s "$c/${tag}M$i.TXT" <(printf '%b' "$console"); then
      fail "console:"; od -c "$c/${tag}M$i.TXT" | head -5
    fi
    read -r kind file words <<<"$check"
    case "$kind" in
      same)
        eval "set -- $words"
        (cd "$work/linux" && "$native" "$@")
        cmp "$c/$file" "$work/linux/$file" || fail "$file differs from the Linux build's" ;;
      absent) [[ ! -e "$c/$file" ]] || fail "$file was left behind" ;;
      kept) cmp -s "$c/$file" "$work/before/$file" || fail "$file changed" ;;
    esac
  done
}
check_cases A "${cases[@]}"
check_cases B "${without_xms[@]}"
check_cases C "${on_dos_3_0[@]}"
tag=
i=ro program=KOBALUX arguments="B1.BIN A:\\RO.C"
cmp -s "$c/ROCOPY.C" <(printf 'read-only file\r\n') || fail "A:\\RO.C changed"
i=full arguments="B100000.BIN A:\\FULL.C"
[[ ! -e "$c/FULLLEFT.C" ]] || fail "A:\\FULL.C was left on the full disk"
(( failures == 0 )) || { echo "$failures failures"; exit 1; }
echo "all cases passed"
