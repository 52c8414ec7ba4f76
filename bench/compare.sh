#!/usr/bin/env bash
# Times the whole kobalux run against cat of a file as large as its output,
# cp of its input and xxd -i of its input, all on /dev/shm so that no disk
# takes part, and prints the ratios and kobalux's peak memory. Writes a plot of
# throughput (input bytes per second) against input size.
#
#   bench/compare.sh [KOBALUX [PLOT [SIZE...]]]
#
# KOBALUX defaults to build/native/kobalux, PLOT to docs/performance.png and
# the sizes (in KiB) to 1 KiB, 1, 16, 64, 256 and 512 MiB. Pin it to a few
# cores (taskset -c) on a busy machine.
set -euo pipefail
cd "$(dirname "$0")/.."
kobalux=$(realpath "${1:-build/native/kobalux}")
plot=$(realpath -m "${2:-docs/performance.png}")
shift $(( $# < 2 ? $# : 2 ))
sizes_kib=("${@:-1}")
(( $# )) || sizes_kib=(1 1024 16384 65536 262144 524288)

work=$(mktemp -d /dev/shm/kobalux-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Fewer runs where one run takes long; xxd takes about 30 times as long again.
runs_for() { if (( $1 <= 1024 )); then echo 200; elif (( $1 <= 16384 )); then echo 20; else echo 5; fi; }

# Median wall time in seconds of a command (the median, because on a shared
# machine a few runs stall); "shell" lets hyperfine run it through a shell,
# whose own start-up it subtracts, for a redirection.
mean_seconds() {
  local runs=$1 mode=$2 command=$3
  local -a shell=(-N)
  [[ $mode == shell ]] && shell=()
  hyperfine "${shell[@]}" --style none --warmup 2 --runs "$runs" --export-csv times.csv \
    "$command" >/dev/null 2>hyperfine.log || { cat hyperfine.log >&2; exit 1; }
  awk -F, 'NR == 2 { print $4 }' times.csv
}

echo "median times of runs that replace an existing output; ratios kobalux/cat, kobalux/cp, xxd/kobalux"
printf '%10s %11s %11s %11s %11s %9s %9s %9s %11s %11s %9s\n' \
  "input" "kobalux ms" "cat ms" "cp ms" "xxd -i ms" "/cat" "/cp" "xxd/" "peak MiB" "bound MiB" "ns/byte"
: > plot.dat
for kib in "${sizes_kib[@]}"; do
  n=$(( kib * 1024 ))
  head -c "$n" /dev/urandom > in.bin
  "$kobalux" in.bin out.c data
  head -c "$(stat -c %s out.c)" /dev/urandom > same-size.bin
  runs=$(runs_for "$kib")
  # Each output exists from the warm-up on, so every run replaces a file, as in a rebuild.
  t_kobalux=$(mean_seconds "$runs" direct "$kobalux in.bin out.c data")
  t_cat=$(mean_seconds "$runs" shell "cat same-size.bin > cat.out")
  t_cp=$(mean_seconds "$runs" direct "cp in.bin cp.out")
  t_xxd=$(mean_seconds $(( runs > 20 ? 20 : 2 )) direct "xxd -i in.bin xxd.c")
  peak_kib=$(/usr/bin/time -v "$kobalux" in.bin out.c data 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { print $2 + 0 }')
  # The input's buffer, the slice buffer (at most 256 KiB) and 8 MiB.
  bound=$(( n + 262144 + 8 * 1048576 ))
  awk -v n="$n" -v k="$t_kobalux" -v c="$t_cat" -v p="$t_cp" -v x="$t_xxd" \
      -v peak="$peak_kib" -v bound="$bound" 'BEGIN {
    size = n >= 1048576 ? sprintf("%d MiB", n / 1048576) : sprintf("%d KiB", n / 1024)
    printf "%10s %11.2f %11.2f %11.2f %11.1f %9.2f %9.2f %9.1f %11.1f %11.1f %9.3f\n",
      size, k * 1e3, c * 1e3, p * 1e3, x * 1e3, k / c, k / p, x / k,
      peak / 1024, bound / 1048576, k * 1e9 / n
  }'
  echo "$n $t_kobalux $t_cat $t_xxd" >> plot.dat
done

gnuplot <<GNUPLOT
set terminal pngcairo size 800,500
set output '$plot'
set title 'Throughput against input size, output on /dev/shm'
set xlabel 'input size (bytes)'
set ylabel 'input bytes per second (MB/s)'
set logscale xy
set format x '%.0s %cB'
set key top left
set grid
plot 'plot.dat' using 1:(\$1 / \$2 / 1e6) with linespoints title 'kobalux', \
     ''         using 1:(\$1 / \$3 / 1e6) with linespoints title 'cat of an output-sized file', \
     ''         using 1:(\$1 / \$4 / 1e6) with linespoints title 'xxd -i'
GNUPLOT
echo "plot: $plot"
