#!/usr/bin/env bash
# Makes the source package of a copy of the tree, with its build folder and a
# second one beside it (build-dbg/, with a CMakeCache.txt) and a stray file:
# in a git checkout the package holds exactly the files git tracks; with the
# copy's .git removed, the tree as it is without the folders that hold a
# CMakeCache.txt. The copy holds the files that SOURCE_DIR's git tracks.
# Usage: source_package_test.sh SOURCE_DIR WORK_DIR. Exits 77 (skipped) when
# git is missing or SOURCE_DIR is not a git checkout, except under our CI
# (KOBALUX_CI=1).
set -euo pipefail
source_dir=$1 work=$2
source "$(dirname "$0")/../support/need_tool.sh"

need git git
git -C "$source_dir" ls-files --error-unmatch CMakeLists.txt >/dev/null 2>&1 ||
  skip "$source_dir is not a git checkout: there are no tracked files to copy"
rm -rf "$work"
tree=$work/tree
mkdir -p "$tree"
git -C "$source_dir" ls-files -z | (cd "$source_dir" && tar --null -T - -cf -) | tar -xf - -C "$tree"
git -C "$tree" init -q
git -C "$tree" add -A
expected=$(git -C "$tree" ls-files | sort)

cmake -S "$tree" -B "$tree/build" -DBUILD_TESTING=OFF >/dev/null
mkdir -p "$tree/build-dbg/src"
touch "$tree/build-dbg/CMakeCache.txt" "$tree/build-dbg/src/main.o" "$tree/notes.txt"

# Fails unless the source package of the copy holds exactly the files given.
expect_package() {
  local what=$1 files=$2
  rm -f "$tree/build/kobalux-"*.tar.gz
  cmake --build "$tree/build" --target package_source >/dev/null
  local listing
  listing=$(tar -tzf "$tree"/build/kobalux-*.tar.gz | grep -v '/$' | sed 's|^[^/]*/||' | sort)
  diff <(echo "$files") <(echo "$listing") >"$work/difference" ||
    { echo "the source package $what differs (< expected, > packed):"; cat "$work/difference"; exit 1; }
}

expect_package "of a git checkout" "$expected"
rm -rf "$tree/.git"
expect_package "of a tree without git" "$(sort <<<"$expected"$'\nnotes.txt')"
