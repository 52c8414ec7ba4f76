#!/usr/bin/env bash
# Renders the man page with man and groff; any warning fails the test.
# Usage: man_page_test.sh PAGE. Exits 77 (skipped) when a tool is missing,
# except under CI.
set -euo pipefail
page=$1
for tool in man groff; do
  command -v "$tool" >/dev/null || { [[ "${CI:-}" == true ]] && exit 1; exit 77; }
done
from_man=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
from_groff=$(groff -man -ww -z "$page" 2>&1)
if [[ -n "$from_man$from_groff" ]]; then
  printf '%s\n' "$from_man" "$from_groff"
  exit 1
fi
