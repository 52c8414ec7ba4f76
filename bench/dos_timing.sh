#!/usr/bin/env bash
# Times KOBALUX.EXE in one headless DOSBox 0.74 session: a 3 MiB conversion
# against DOS's COPY of its output (a file of the output's size), and the
# largest input that memsize=63 takes. Each is timed by the BIOS tick count
# (emulated time) and by the host's clock (the modification times of the
# files that PROBE.COM writes before and after).
#
#   bench/dos_timing.sh DOS_BUILD_DIR WORK_DIR [CORE CYCLES]
#
# CORE and CYCLES are DOSBox's (default: dynamic and max, as the DOS stage
# runs; normal and "fixed 3000" give a strict 386 of some 3 MIPS).
set -euo pipefail
build=$(realpath "$1") work=$2 core=${3:-dynamic} cycles=${4:-max}
tests=$(dirname "$(realpath "$0")")/../tests/dos
source "$tests/inputs.sh"

rm -rf "$work"
mkdir -p "$work/c"
work=$(realpath "$work")
c=$work/c
cp "$build/KOBALUX.EXE" "$c/"
nasm -f bin -o "$c/PROBE.COM" "$tests/probe.asm"
random_file "$c/R3M.BIN" $((3 << 20))
random_file "$c/MAX.BIN" "$(largest_input "$build/kobalux.elf" 63296)"
printf '%s\r\n' 'PROBE T> T0.TXT' 'KOBALUX R3M.BIN O3M.C v' 'PROBE T> T1.TXT' \
  'COPY O3M.C OCOPY.C> NUL' 'PROBE T> T2.TXT' 'KOBALUX MAX.BIN OMAX.C v' 'PROBE T> T3.TXT' \
  EXIT >"$c/RUN.BAT"
printf '[dosbox]\nmemsize=63\n[cpu]\ncore=%s\ncputype=386\ncycles=%s\n' "$core" "$cycles" \
  >"$work/dosbox.conf"
printf '[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n' >>"$work/dosbox.conf"
HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf "$work/dosbox.conf" \
  -noconsole -exit -c "mount c $c" -c c: -c RUN.BAT >"$work/dosbox.log" 2>&1

echo "DOSBox 0.74, core=$core, cycles=$cycles, memsize=63"
python3 - "$c" "$(stat -c %s "$c/R3M.BIN")" "$(stat -c %s "$c/O3M.C")" "$(stat -c %s "$c/MAX.BIN")" <<'PY'
import os, sys
c = sys.argv[1]
ticks = [int(open(f'{c}/T{i}.TXT').read()) for i in range(4)]
host = [os.stat(f'{c}/T{i}.TXT').st_mtime_ns for i in range(4)]
rows = [('KOBALUX, 3 MiB', sys.argv[2]), ('COPY of its output', sys.argv[3]),
        ('KOBALUX, the largest input', sys.argv[4])]
print(f"{'':28} {'bytes':>10} {'emulated s':>11} {'host s':>8}")
for i, (name, size) in enumerate(rows):
    emulated = (ticks[i + 1] - ticks[i]) % 0x1800B0 * 65536 / 1193182
    print(f'{name:28} {int(size):>10} {emulated:>11.2f} {(host[i + 1] - host[i]) / 1e9:>8.2f}')
PY
