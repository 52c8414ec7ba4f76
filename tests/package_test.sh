#!/usr/bin/env bash
# Makes the .deb and the .tar.gz with cpack and checks that each holds the
# tool, the man page, the CMake package and the Make recipe. Usage:
# package_test.sh BUILD_DIR WORK_DIR. Exits 77 (skipped) when a tool is
# missing, except under CI.
set -euo pipefail
build=$1 work=$2
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { [[ "${CI:-}" == true ]] && exit 1; exit 77; }
done
rm -rf "$work"
cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
dpkg-deb --field "$work"/kobalux_*.deb Depends | grep -q libc6
for listing in "$(dpkg-deb --contents "$work"/kobalux_*.deb)" "$(tar -tzf "$work"/kobalux-*.tar.gz)"; do
  for file in bin/kobalux share/man/man1/kobalux.1 lib/cmake/kobalux/kobaluxConfig.cmake \
      lib/cmake/kobalux/kobaluxConfigVersion.cmake lib/cmake/kobalux/kobaluxEmbed.cmake \
      lib/cmake/kobalux/kobaluxEmbedHeader.cmake lib/cmake/kobalux/kobalux.mk; do
    grep -q "$file\$" <<<"$listing" || { echo "missing $file in:"; echo "$listing"; exit 1; }
  done
done
