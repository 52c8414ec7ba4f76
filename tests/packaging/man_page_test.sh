#!/usr/bin/env bash
# Renders the man page with man and groff; any warning fails the test. The
# changelog's latest entry is where a release sets its version and date: the
# page's header line must name both, the licence the same year, and CMake's
# project the same version.
# Usage: man_page_test.sh PAGE CHANGELOG LICENSE PROJECT_VERSION. Exits 77
# (skipped) when a tool is missing, except under our CI (KOBALUX_CI=1).
set -euo pipefail
page=$1 changelog=$2 licence=$3 project_version=$4
source "$(dirname "$0")/../support/need_tool.sh"

# "kobalux (1.0.0) unstable; urgency=medium" and " -- who <mail>  Tue, 22 Dec 2026 12:00:00 +0000"
version=$(sed -n '1s/^kobalux (\([^)]*\)).*/\1/p' "$changelog")
stamp=$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n 1)
date=$(date -u -d "$stamp" +%Y-%m-%d)
header=".TH KOBALUX 1 $date \"kobalux $version\" \"User Commands\""
grep -qxF -- "$header" "$page" || { echo "the page's header line is not: $header"; grep '^\.TH' "$page"; exit 1; }
grep -q "^Copyright (c) ${date%%-*} " "$licence" || { echo "the licence is not of ${date%%-*}"; exit 1; }
[[ "$project_version" == "$version" ]] || { echo "CMake's version $project_version, the changelog's $version"; exit 1; }

need man man-db
need groff groff-base
from_man=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
from_groff=$(groff -man -ww -z "$page" 2>&1)
if [[ -n "$from_man$from_groff" ]]; then
  printf '%s\n' "$from_man" "$from_groff"
  exit 1
fi
