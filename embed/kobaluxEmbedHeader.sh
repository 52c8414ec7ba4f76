# Runs kobaluxEmbedHeader.cmake, beside this file, with its arguments in a
# row, as the Meson recipe calls it:
#   sh kobaluxEmbedHeader.sh KOBALUX INPUT SOURCE HEADER ARRAY_NAME [CONST]
# with the cmake that KOBALUX_CMAKE names, or else the one on the PATH.
set -eu
if [ $# -lt 5 ] || [ $# -gt 6 ] || { [ $# -eq 6 ] && [ "$6" != CONST ]; }; then
  echo "usage: sh kobaluxEmbedHeader.sh KOBALUX INPUT SOURCE HEADER ARRAY_NAME [CONST]" >&2
  exit 1
fi
exec "${KOBALUX_CMAKE:-cmake}" "-DKOBALUX=$1" "-DINPUT=$2" "-DSOURCE=$3" "-DHEADER=$4" \
  "-DARRAY_NAME=$5" "-DCONST=${6:-}" -P "$(dirname -- "$0")/kobaluxEmbedHeader.cmake"
