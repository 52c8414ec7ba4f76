#!/usr/bin/env bash
# Makes the tarballs of an x86-64 Linux build with cpack and checks the
# static one: it holds the files of the -Linux.tar.gz and the README and the
# licence at its top, its bin/kobalux is an x86-64 program with no loader
# (no INTERP header) and no shared library (no NEEDED entry), stripped and
# without .comment, it converts a file in a root that holds nothing else
# (where user namespaces allow a chroot), and the test programs given (the
# end-to-end and real fault tests) pass with it as the tool under test.
# Usage: static_package_test.sh BUILD_DIR WORK_DIR TEST_PROGRAM...
# Exits 77 (skipped) when a tool is missing, except under our CI (KOBALUX_CI=1).
set -euo pipefail
build=$1 work=$2
shift 2
source "$(dirname "$0")/../support/need_tool.sh"

need cpack cmake
need readelf binutils
rm -rf "$work"
cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$work" >/dev/null
static=$(echo "$work"/kobalux-*-Linux-x86_64-static.tar.gz)
[[ -f "$static" ]] || { echo "no static tarball beside the others:"; ls "$work"; exit 1; }

# The listing of a tarball without its top folder, files only.
files_of() { tar -tzf "$1" | grep -v '/$' | sed 's|^[^/]*/||' | sort; }
expected=$(sort <<<"$(files_of "$work"/kobalux-*-Linux.tar.gz)"$'\nREADME.md\nLICENSE')
diff <(echo "$expected") <(files_of "$static") >"$work/difference" ||
  { echo "the static tarball's files differ from the -Linux.tar.gz's (< expected, > packed):"
    cat "$work/difference"; exit 1; }

mkdir "$work/unpacked"
tar -xzf "$static" -C "$work/unpacked"
tool=$(echo "$work"/unpacked/*/bin/kobalux)
machine=$(readelf -h "$tool" | sed -n 's/^ *Machine: *//p')
[[ "$machine" == *X86-64 ]] || { echo "bin/kobalux is built for $machine"; exit 1; }
if readelf -lW "$tool" | grep -q INTERP; then
  echo "bin/kobalux names a loader:"; readelf -lW "$tool" | grep -A1 INTERP; exit 1
fi
if readelf -dW "$tool" | grep -q NEEDED; then
  echo "bin/kobalux needs shared libraries:"; readelf -dW "$tool" | grep NEEDED; exit 1
fi
sections=$(readelf -SW "$tool")
for section in .symtab .comment; do
  ! grep -qF " $section " <<<"$sections" || { echo "bin/kobalux has a $section section"; exit 1; }
done
cmp "$(dirname "$tool")/../README.md" "$(dirname "$0")/../../README.md"
cmp "$(dirname "$tool")/../LICENSE" "$(dirname "$0")/../../LICENSE"

# In a root of its own that holds nothing else (no C library, no loader, no
# /proc), where a user namespace lets a normal user chroot.
root=$work/empty_root
mkdir "$root"
cp "$tool" "$root/kobalux"
printf '0123456789abcdef' >"$root/in.bin"
if unshare --user --map-root-user true 2>/dev/null; then
  unshare --user --map-root-user chroot "$root" /kobalux /in.bin /out.c bytes ||
    { echo "bin/kobalux fails in an empty root"; exit 1; }
  grep -q 'source filesize: 16 ' "$root/out.c" || { echo "in an empty root it wrote:"; cat "$root/out.c"; exit 1; }
else
  echo "not run in an empty root: no user namespace here"
fi

for program in "$@"; do
  KOBALUX_UNDER_TEST=$tool "$program" --gtest_brief=1
done
