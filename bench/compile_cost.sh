#!/usr/bin/env bash
# What a build pays to compile an embedded file: gcc and clang at -O2 on
# kobalux's output, against C23 #embed (clang 19), an assembler .incbin and
# ld -r -b binary of the same bytes. Prints, for each, the CPU time (user +
# sys, which a busy machine inflates less than the wall time), the wall time
# and the peak memory, from GNU time. One compile runs at a time: a large one
# takes minutes and gigabytes.
#
#   bench/compile_cost.sh [KOBALUX [SIZE_MIB...]]
#
# KOBALUX defaults to build/native/kobalux, the sizes to 1, 16 and 64 MiB.
# A compiler that is not installed is left out of the table.
set -euo pipefail
cd "$(dirname "$0")/.."
kobalux=$(realpath "${1:-build/native/kobalux}")
shift $(( $# < 1 ? $# : 1 ))
sizes_mib=("$@")
(( $# )) || sizes_mib=(1 16 64)

work=$(mktemp -d "${TMPDIR:-/tmp}/kobalux-compile-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# unsigned, as a user of #embed writes it: #embed gives values up to 255.
cat > embed.c <<'C'
unsigned char data[] = {
#embed "in.bin"
};
C
cat > incbin.s <<'ASM'
        .section .rodata
        .globl data
data:   .incbin "in.bin"
ASM

# Prints one row: size, method, CPU and wall seconds, peak MiB; a missing tool prints nothing.
measure() {
  local mib=$1 method=$2
  shift 2
  command -v "$1" >/dev/null || return 0
  rm -f out.o
  /usr/bin/time -f '%U %S %e %M' -o time.txt "$@" 2>compile.log || { cat compile.log >&2; exit 1; }
  [[ -s out.o ]] || { echo "$method made no object" >&2; exit 1; }
  awk -v size="$mib MiB" -v method="$method" \
    '{ printf "%8s %-30s %8.2f %8.2f %9.0f\n", size, method, $1 + $2, $3, $4 / 1024 }' time.txt
}

# The major version, or nothing for a compiler that is not installed.
version() { if command -v "$1" >/dev/null; then "$1" -dumpversion | cut -d. -f1; fi; }
gcc_version=$(version gcc) clang_version=$(version clang)

printf '%8s %-30s %8s %8s %9s\n' input method "CPU s" "wall s" "peak MiB"
for mib in "${sizes_mib[@]}"; do
  head -c $(( mib * 1048576 )) /dev/urandom > in.bin
  "$kobalux" in.bin in.c data
  measure "$mib" "gcc $gcc_version -c -O2, kobalux's .c" gcc -c -O2 in.c -o out.o
  measure "$mib" "clang $clang_version -c -O2, kobalux's .c" clang -c -O2 in.c -o out.o
  measure "$mib" "clang 19 -c -O2, #embed" clang-19 -std=c23 -c -O2 embed.c -o out.o
  measure "$mib" "as, .incbin" as incbin.s -o out.o
  measure "$mib" "ld -r -b binary" ld -r -b binary in.bin -o out.o
done
