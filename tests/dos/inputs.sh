# Sourced by both DOS stages and bench/dos_timing.sh: the inputs they make.

# random_file PATH SIZE writes SIZE random bytes to PATH.
random_file() { head -c "$2" /dev/urandom >"$1"; }

# largest_input ELF KIB
# prints the largest input whose two buffers fit the heap of a KOBALUX.EXE
# whose image is ELF, given an XMS block of KIB KiB (DOSBox's memsize=63
# gives a largest free block of 63296 KiB): the block less the image's
# memory, up to __bss_end, rounded to 16 bytes. Each buffer starts on 16
# bytes; the slice buffer holds the 740 rows of 83 bytes that one write
# through the 0xF000-byte transfer buffer takes, and 8 bytes.
largest_input() {
  local image_end heap largest
  image_end=$((0x$(nm "$1" | awk '$3 == "__bss_end" { print $1 }')))
  heap=$(($2 * 1024 - ((image_end + 15) / 16 * 16)))
  fits() { local n=$1; (( (n + 15) / 16 * 16 + 740 * 83 + 8 <= heap )); }
  largest=$((heap - 740 * 83 - 8 - 16))
  while ! fits "$largest"; do largest=$((largest - 1)); done
  while fits $((largest + 1)); do largest=$((largest + 1)); done
  echo "$largest"
}
