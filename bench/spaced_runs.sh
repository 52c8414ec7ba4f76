#!/usr/bin/env bash
# Times kobalux as a build meets it: one conversion now and then, interleaved
# with other work, rather than one command back to back (bench/compare.sh).
# Runs cat of a file as large as the output and the conversion in turn, with
# a pause before each, and prints the median wall and system times of each
# and kobalux's time over cat's. cat replaces an existing file of the
# output's size each time; what the conversion replaces is set by OLD.
#
#   bench/spaced_runs.sh [KOBALUX [SIZE_MIB...]]
#
# KOBALUX defaults to build/native/kobalux, the sizes to 64 MiB; ROUNDS
# (default 10) and PAUSE (seconds, default 3) set the runs and the pause.
# PAUSE=0 gives the same runs back to back. DIR is the folder the files go
# in (default /dev/shm, a tmpfs; a folder on ext4 brings the disk's file
# system in). OLD lists the old outputs a conversion replaces, a row each:
# same (the previous run's, as in a rebuild; the default), longer and
# shorter (a conversion of an input an eighth larger or smaller), none (no
# old output). CHURN (GiB, default 0) has another program allocate, touch
# and free that much memory before each run, as the other steps of a build
# do: the conversion then finds its fresh memory in small pieces. The last
# column is kobalux's median peak memory (resident set). Pin it to a few
# cores (taskset -c) on a busy machine.
set -euo pipefail
cd "$(dirname "$0")/.."
kobalux=$(realpath "${1:-build/native/kobalux}")
shift $(( $# < 1 ? $# : 1 ))
sizes_mib=("$@")
(( $# )) || sizes_mib=(64)
rounds=${ROUNDS:-10} pause=${PAUSE:-3} dir=${DIR:-/dev/shm} churn=${CHURN:-0}
read -ra olds <<<"${OLD:-same}"

work=$(mktemp -d "$dir/kobalux-spaced-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Allocates, touches and frees CHURN GiB in another process.
churn() {
  (( churn == 0 )) || python3 -c "b = bytearray(b'\x01') * ($churn << 30); del b"
}

# Appends "start end system_seconds peak_kib" of one run of the command to the file named.
timed() {
  local log=$1
  shift
  churn
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%S %M' -o sys.txt "$@"
  echo "$start $EPOCHREALTIME $(cat sys.txt)" >>"$log"
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Leaves at out.c the old output that the conversion is to replace.
place_old() {
  case $1 in
    same) ;;
    longer | shorter) rm -f out.c && cp "$1.c" out.c ;;
    none) rm -f out.c ;;
    *) echo "OLD: unknown old output '$1'" >&2 && exit 2 ;;
  esac
}

printf '%8s %8s %12s %12s %8s %12s %12s %10s\n' input old "kobalux ms" "cat ms" /cat "kobalux sys" "cat sys" "peak MiB"
for mib in "${sizes_mib[@]}"; do
  n=$(( mib * 1048576 ))
  head -c "$n" /dev/urandom > in.bin
  for old in "${olds[@]}"; do
    case $old in longer) m=$(( n + n / 8 )) ;; shorter) m=$(( n - n / 8 )) ;; *) continue ;; esac
    head -c "$m" /dev/urandom > other.bin
    "$kobalux" other.bin "$old.c" data
  done
  rm -f other.bin
  "$kobalux" in.bin out.c data
  head -c "$(stat -c %s out.c)" /dev/urandom > same-size.bin
  cat same-size.bin > cat.out
  for old in "${olds[@]}"; do
    "$kobalux" in.bin out.c data
    rm -f kobalux.log cat.log
    for (( round = 0; round < rounds; round++ )); do
      sleep "$pause"
      # Through sh for the redirection, so that truncating the old output is timed as kobalux's is.
      timed cat.log sh -c 'cat same-size.bin > cat.out'
      place_old "$old"
      sleep "$pause"
      timed kobalux.log "$kobalux" in.bin out.c data
    done
    k=$(awk '{ print $2 - $1 }' kobalux.log | median) c=$(awk '{ print $2 - $1 }' cat.log | median)
    ks=$(cut -d' ' -f3 kobalux.log | median) cs=$(cut -d' ' -f3 cat.log | median)
    peak=$(cut -d' ' -f4 kobalux.log | median)
    awk -v size="$mib MiB" -v old="$old" -v k="$k" -v c="$c" -v ks="$ks" -v cs="$cs" -v peak="$peak" \
      'BEGIN { printf "%8s %8s %12.1f %12.1f %8.2f %12.0f %12.0f %10.1f\n", size, old, k * 1e3, c * 1e3, k / c, ks * 1e3, cs * 1e3, peak / 1024 }'
  done
done
