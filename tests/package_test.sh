#!/usr/bin/env bash
# Makes the packages of a build with cpack and checks what each holds. A Linux
# build gives a .deb and a .tar.gz with the tool, the man page, the CMake
# package, the Make recipe and the copyright file, and the .deb must pass
# lintian; a Windows build gives a .zip with a stripped kobalux.exe, the README and the licence.
# Usage: package_test.sh BUILD_DIR WORK_DIR. Exits 77 (skipped) when a tool
# is missing, except under CI.
set -euo pipefail
build=$1 work=$2

source "$(dirname "$0")/need_tool.sh"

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
    /lib/cmake/kobalux/kobaluxConfig.cmake
  mkdir "$work/unpacked"
  (cd "$work/unpacked" && cmake -E tar xf "$zip")
  symbols=$(x86_64-w64-mingw32-nm "$work"/unpacked/*/bin/kobalux.exe 2>&1)
  [[ "$symbols" == *"no symbols"* ]] || { echo "kobalux.exe is not stripped"; exit 1; }
  exit 0
fi

need dpkg-deb dpkg-dev
need dpkg-shlibdeps dpkg-dev
cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
deb=$(echo "$work"/kobalux_*.deb)
dpkg-deb --field "$deb" Depends | grep -q libc6
for listing in "$(dpkg-deb --contents "$deb")" "$(tar -tzf "$work"/kobalux-*.tar.gz)"; do
  expect_files "$listing" bin/kobalux share/man/man1/kobalux.1.gz share/doc/kobalux/copyright \
    lib/cmake/kobalux/kobaluxConfig.cmake lib/cmake/kobalux/kobaluxConfigVersion.cmake \
    lib/cmake/kobalux/kobaluxEmbed.cmake lib/cmake/kobalux/kobaluxEmbedHeader.cmake \
    lib/cmake/kobalux/kobalux.mk
done
# The licence, as Debian's copyright format holds it.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/kobalux/copyright)
for line in "Copyright: 2026 the kobalux developers" "License: Expat" \
    " Permission is hereby granted, free of charge, to any person obtaining a copy" " ." " SOFTWARE."; do
  grep -qxF -- "$line" <<<"$copyright" || { echo "no line '$line' in:"; echo "$copyright"; exit 1; }
done
need lintian lintian
# Every tag counts, the informational ones too.
lintian --info --fail-on error,warning,info "$deb"
