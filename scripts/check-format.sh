#!/usr/bin/env bash
# Lists the C++ files of src/, tests/, bench/ and fuzz/ whose layout differs
# from .clang-format, each after the number of its lines that clang-format
# would change, and exits with 1 if there is any (2 without clang-format).
# CLANG_FORMAT names another clang-format than the one on the PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "$clang_format is not installed (clang-format)" >&2
  exit 2
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
    'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
else  # a source package: no git
  mapfile -t files < <(find src tests bench fuzz -name '*.cpp' -o -name '*.h' | sort)
fi

differing=0 changed=0
for file in "${files[@]}"; do
  lines=$("$clang_format" --style=file "$file" | diff -- "$file" - | grep -c '^<' || true)
  if (( lines > 0 )); then
    printf "%4d  %s\n" "$lines" "$file"
    differing=$((differing + 1)) changed=$((changed + lines))
  fi
done
if (( differing > 0 )); then
  echo "$differing of ${#files[@]} files differ from .clang-format ($changed lines);" \
    "clang-format -i FILE reformats one"
  exit 1
fi
echo "all ${#files[@]} files match .clang-format"
