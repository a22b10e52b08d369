#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/conflict-markers.sh in a scratch repository, a table of files: which lines
# are markers, a heading underline that is not one, and untracked files left alone.
# Usage: conflict_markers_test.sh SCRIPT
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
script=$1
source "$(dirname "$0")/../packaging/lib.sh"
need git

# The markers are built here, so that this file holds none of its own.
lt=$(printf '<%.0s' 1 2 3 4 5 6 7)
gt=$(printf '>%.0s' 1 2 3 4 5 6 7)
eq=$(printf '=%.0s' 1 2 3 4 5 6 7)

# name|content|the script's report, lines joined by ';' (both as printf's %b reads them)
cases=(
  "both-sides.md|$lt HEAD\nours\n$eq\ntheirs\n$gt dialogue\n|both-sides.md:1: $lt HEAD;both-sides.md:3: $eq;both-sides.md:5: $gt dialogue"
  "bare.txt|a\n$lt\nb\n|bare.txt:2: $lt"
  "one-side-left.txt|kept\n$gt topic\n|one-side-left.txt:2: $gt topic"
  "crlf.txt|$lt HEAD\r\n$eq\r\n$gt x\r\n|crlf.txt:1: $lt HEAD\r;crlf.txt:2: $eq\r;crlf.txt:3: $gt x\r"
  "heading.md|Title\n$eq\n\ntext\n|"
  "outside-markers.md|Title\n$eq\n$lt a\n$gt b\nTitle\n$eq\n|outside-markers.md:3: $lt a;outside-markers.md:4: $gt b"
  "not-markers.txt|${lt}x\n$lt<\n $gt y\n$eq=\n|"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name content expected <<<"$case"
  repo=$scratch/$name
  git init -q "$repo"
  printf '%b' "$content" >"$repo/$name"
  git -C "$repo" add "$name"
  printf '%s\n' "$lt untracked" >"$repo/untracked.txt"
  status=0
  report=$(cd "$repo" && "$script" 2>&1) || status=$?
  want=$(printf '%b' "${expected//;/\\n}")
  [[ $report == "$want" ]] || fail "$name: reported '$report', not '$want'"
  [[ $status == "$(if [[ -n $expected ]]; then echo 1; else echo 0; fi)" ]] ||
    fail "$name: exit status $status"
done
exit $((failures > 0))
