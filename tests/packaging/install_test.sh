#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures the build TREE of SOURCE_DIR for a prefix of its own and installs it with
# DESTDIR, as `make install` does, and checks what lands where; then uninstalls it as
# `make uninstall` does and checks that nothing is left.
# Usage: install_test.sh SOURCE_DIR TREE EXPECTED_FILES VERSION UNINSTALL_SCRIPT
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
source_dir=$1
build=$2
list=$3
version=$4
uninstall=$5
source "$(dirname "$0")/lib.sh"
need readelf

prefix=/opt/orvex-install-test
build_for_prefix "$source_dir" "$build" "$prefix"
export DESTDIR=$scratch/root
cmake --install "$build" --strip >/dev/null
check_tree "$DESTDIR$prefix" "$list" "$version"
check_stripped "$DESTDIR$prefix/bin/orvex"
leftovers=$(cd "$DESTDIR" && find . -mindepth 1 -maxdepth 1 ! -name opt)
[[ -z $leftovers ]] || fail "files outside the prefix: $leftovers"

cmake -DMANIFEST="$build/install_manifest.txt" -P "$uninstall" >/dev/null
left=$(cd "$DESTDIR" && find . ! -type d)
[[ -z $left ]] || fail "left after uninstalling: $left"
[[ $failures -eq 0 ]]
