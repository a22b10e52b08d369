#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the configured manual page: CMake filled in every variable, mandoc and groff
# find nothing to warn about, and it documents every option the binary's usage lists.
# Usage: manpage_test.sh MAN_PAGE ORVEX_BINARY
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
page=$1
binary=$2
source "$(dirname "$0")/lib.sh"
need mandoc groff

# CMake fills in every @VARIABLE@ of the source, such as the version and the model.
leftover=$(grep -oE '@[A-Z_]+@' "$page" | sort -u | tr '\n' ' ' || true)
[[ -z $leftover ]] || fail "not filled in by CMake: $leftover"

lint=$(mandoc -Tlint "$page" 2>&1) || true
[[ -z $lint ]] || fail "mandoc -Tlint: $lint"
# groff's default device, and the terminal ones man(1) picks in UTF-8 and C locales.
for device in ps utf8 ascii; do
  warnings=$(groff -ww -man -z -T"$device" "$page" 2>&1) || fail "groff -T$device failed"
  [[ -z $warnings ]] || fail "groff -ww -T$device: $warnings"
done

rendered=$(mandoc -Tascii "$page" | sed 's/.\x08//g')
options=$("$binary" --help | grep -oE -- '--[a-z-]+' | sort -u)
[[ -n $options ]] || fail "orvex --help lists no options"
for option in $options; do
  # Each option is a tag of its own with its short form: "--update-key, -u".
  grep -Eq -- "^ +$option, -[a-z]\$" <<<"$rendered" || fail "$option is not documented as an option"
done
[[ $failures -eq 0 ]]
