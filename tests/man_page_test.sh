#!/usr/bin/env bash
# Renders the man page with man and groff; any warning fails the test.
# Usage: man_page_test.sh PAGE. Exits 77 (skipped) when a tool is missing,
# except under CI.
set -euo pipefail
page=$1
source "$(dirname "$0")/need_tool.sh"
need man man-db
need groff groff-base
from_man=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
from_groff=$(groff -man -ww -z "$page" 2>&1)
if [[ -n "$from_man$from_groff" ]]; then
  printf '%s\n' "$from_man" "$from_groff"
  exit 1
fi
