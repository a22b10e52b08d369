#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a tracked file of the checkout holding the working directory has a merge
# conflict marker: a line of seven '<' or '>' followed by a space or the line's end, or
# a line of seven '=' alone between two such lines (elsewhere it may underline a
# Markdown heading). Prints every marker first, as FILE:LINE: TEXT.
# Usage: scripts/conflict-markers.sh
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"

# Candidates from git grep (tracked, not binary); awk applies the rule line by line.
# The awk patterns spell the seven characters out: mawk has no interval expressions.
candidates=$(mktemp)
trap 'rm -f "$candidates"' EXIT
git grep -I -l -z -E '^(<{7}|>{7})( |\r?$)' -- . >"$candidates" || (($? == 1))
mapfile -d '' files <"$candidates"
status=0
for file in "${files[@]}"; do
  awk -v file="$file" '
    /^(<<<<<<<|>>>>>>>)( |\r?$)/ {
      for (i = 0; i < pending; i++) print between[i]
      pending = 0
      opened = 1
      print file ":" FNR ": " $0
      next
    }
    opened && /^=======\r?$/ { between[pending++] = file ":" FNR ": " $0 }
  ' "$file"
  status=1
done
exit "$status"
