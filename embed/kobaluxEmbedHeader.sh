# Runs kobaluxEmbedHeader.cmake, beside this file, with its arguments in a
# row, as the Meson recipe calls it:
#   sh kobaluxEmbedHeader.sh KOBALUX INPUT SOURCE HEADER ARRAY_NAME [CONST] [ALIGN=<n>] [SECTION=<name>]
# with the cmake that KOBALUX_CMAKE names, or else the one on the PATH.
set -eu
usage="usage: sh kobaluxEmbedHeader.sh KOBALUX INPUT SOURCE HEADER ARRAY_NAME [CONST] [ALIGN=<n>] [SECTION=<name>]"
if [ $# -lt 5 ]; then
  echo "$usage" >&2
  exit 1
fi
tool=$1 input=$2 source=$3 header=$4 name=$5
shift 5
const= align= section=
for word; do
  case $word in
    CONST) const=CONST ;;
    ALIGN=*) align=${word#ALIGN=} ;;
    SECTION=*) section=${word#SECTION=} ;;
    *) echo "$usage" >&2; exit 1 ;;
  esac
done
exec "${KOBALUX_CMAKE:-cmake}" "-DKOBALUX=$tool" "-DINPUT=$input" "-DSOURCE=$source" "-DHEADER=$header" \
  "-DARRAY_NAME=$name" "-DCONST=$const" "-DALIGN=$align" "-DSECTION=$section" \
  -P "$(dirname -- "$0")/kobaluxEmbedHeader.cmake"
