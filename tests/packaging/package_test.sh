#!/usr/bin/env bash
# Makes the packages of a build with cpack and checks what each holds. A Linux
# build gives a .deb and a .tar.gz with the tool, the man page, the CMake
# package, the Make and Meson recipes and their script in share/kobalux (and
# where 1.0.0 had them, beside the CMake package), the pkg-config file through
# which Meson finds them, and the copyright file; the .deb alone has lintian's
# overrides, and lintian finds no tag in it at all, the informational and
# pedantic ones included. A Windows build gives a .zip with a stripped
# kobalux.exe, the README, the licence, the CMake package and the recipes; a
# DOS build a .zip with a folder KOBALUX of 8.3 names: KOBALUX.EXE,
# README.TXT and LICENSE.TXT with CR LF.
# The .deb is labelled with the processor the tool is built for.
# Usage: package_test.sh BUILD_DIR WORK_DIR [EMULATOR]. EMULATOR, the command
# that runs a cross build's tool, means the target's libraries are not in
# dpkg's database: the .deb's dependencies can't be worked out, so it is made
# without them and the test ends as skipped after the checks that still hold.
# Exits 77 (skipped) when a tool is missing, except under our CI (KOBALUX_CI=1).
set -euo pipefail
build=$1 work=$2 emulator=${3:-}

source "$(dirname "$0")/../support/need_tool.sh"

# Fails unless the listing (one path a line) has every file named, at its end.
expect_files() {
  local listing=$1
  shift
  for file in "$@"; do
    grep -q "$file\$" <<<"$listing" || { echo "missing $file in:"; echo "$listing"; exit 1; }
  done
}

need cpack cmake
rm -rf "$work"

if [[ -f "$build/kobalux.exe" ]]; then
  need x86_64-w64-mingw32-nm binutils-mingw-w64-x86-64
  cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
  zip=$(realpath "$work"/kobalux-*.zip)
  expect_files "$(cmake -E tar tf "$zip")" /bin/kobalux.exe /README.md /LICENSE \
    /share/cmake/kobalux/kobaluxConfig.cmake /share/kobalux/kobalux.mk
  mkdir "$work/unpacked"
  (cd "$work/unpacked" && cmake -E tar xf "$zip")
  symbols=$(x86_64-w64-mingw32-nm "$work"/unpacked/*/bin/kobalux.exe 2>&1)
  [[ "$symbols" == *"no symbols"* ]] || { echo "kobalux.exe is not stripped"; exit 1; }
  exit 0
fi

if [[ -f "$build/KOBALUX.EXE" ]]; then
  cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
  zip=$(realpath "$work"/kobalux-*-dos.zip)
  # Every name in the .zip fits DOS's 8.3 in upper case.
  listing=$(cmake -E tar tf "$zip")
  expected=$'KOBALUX/KOBALUX.EXE\nKOBALUX/LICENSE.TXT\nKOBALUX/README.TXT'
  [[ "$(sed 's|/$||' <<<"$listing" | grep -vx KOBALUX | sort)" == "$expected" ]] ||
    { echo "the DOS .zip holds:"; echo "$listing"; exit 1; }
  mkdir "$work/unpacked"
  (cd "$work/unpacked" && cmake -E tar xf "$zip")
  cmp "$build/KOBALUX.EXE" "$work/unpacked/KOBALUX/KOBALUX.EXE"
  # The texts as DOS users read them: the same lines, each ending in CR LF.
  for text in README.md:README.TXT LICENSE:LICENSE.TXT; do
    unpacked=$work/unpacked/KOBALUX/${text#*:}
    cmp <(sed 's/$/\r/' "$(dirname "$0")/../../${text%%:*}") "$unpacked" ||
      { echo "${text#*:} is not ${text%%:*} with CR LF"; exit 1; }
  done
  exit 0
fi

need dpkg-deb dpkg-dev
need dpkg-shlibdeps dpkg-dev
need readelf binutils
cpack --config "$build/CPackConfig.cmake" -B "$work" ${emulator:+-D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF} >/dev/null

# The Debian architecture of the processor that the tool's ELF header names.
machine=$(readelf -h "$build/kobalux" | sed -n 's/^ *Machine: *//p')
case "$machine" in
  *X86-64) arch=amd64 ;;
  "Intel 80386") arch=i386 ;;
  AArch64) arch=arm64 ;;
  ARM) arch=armhf ;;
  "IBM S/390") arch=s390x ;;
  *) echo "no Debian architecture known for $machine"; exit 1 ;;
esac
deb=$(echo "$work"/kobalux_*_"$arch".deb)
[[ -f "$deb" ]] || { echo "no $arch .deb for a tool built for $machine:"; ls "$work"; exit 1; }
field=$(dpkg-deb --field "$deb" Architecture)
[[ "$field" == "$arch" ]] || { echo "Architecture: $field for a tool built for $machine"; exit 1; }

for listing in "$(dpkg-deb --contents "$deb")" "$(tar -tzf "$work"/kobalux-*-Linux.tar.gz)"; do
  expect_files "$listing" bin/kobalux share/man/man1/kobalux.1.gz share/doc/kobalux/copyright \
    share/cmake/kobalux/kobaluxConfig.cmake share/cmake/kobalux/kobaluxConfigVersion.cmake \
    share/cmake/kobalux/kobaluxEmbed.cmake \
    share/kobalux/kobalux.mk share/kobalux/kobaluxEmbedHeader.cmake share/kobalux/kobaluxEmbedHeader.sh \
    share/pkgconfig/kobalux.pc share/cmake/kobalux/kobalux.mk share/cmake/kobalux/kobaluxEmbedHeader.sh
done
# The licence, as Debian's copyright format holds it.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/kobalux/copyright)
for line in "Copyright: 2026 the kobalux developers" "License: Expat" \
    " Permission is hereby granted, free of charge, to any person obtaining a copy" " ." " SOFTWARE."; do
  grep -qxF -- "$line" <<<"$copyright" || { echo "no line '$line' in:"; echo "$copyright"; exit 1; }
done
if [[ -n "$emulator" ]]; then
  skip "Depends and lintian not checked: the tool runs under the emulator ${emulator%% *}, \
and the libraries of its processor are not in dpkg's database"
fi
dpkg-deb --field "$deb" Depends | grep -q libc6
# lintian's overrides (each with its reason) are the .deb's alone.
expect_files "$(dpkg-deb --contents "$deb")" usr/share/lintian/overrides/kobalux
if tar -tzf "$work"/kobalux-*-Linux.tar.gz | grep -q lintian; then
  echo "the tarball holds lintian's overrides"; exit 1
fi
need lintian lintian
# Every tag counts, the informational and pedantic ones too, and so does an
# override that matches no tag.
lintian -I --pedantic --fail-on error,warning,info,pedantic "$deb"
