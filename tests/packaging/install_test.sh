#!/usr/bin/env bash
# Installs a build directory with DESTDIR and a prefix of its own, as `make install`
# does, and checks what lands where; then uninstalls it as `make uninstall` does and
# checks that nothing is left.
# Usage: install_test.sh BUILD_DIR EXPECTED_FILES VERSION UNINSTALL_SCRIPT
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
build=$1
list=$2
version=$3
uninstall=$4
source "$(dirname "$0")/lib.sh"
need readelf

prefix=/opt/orvex-install-test
export DESTDIR=$scratch/root
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
check_tree "$DESTDIR$prefix" "$list" "$version"
check_stripped "$DESTDIR$prefix/bin/orvex"
leftovers=$(cd "$DESTDIR" && find . -mindepth 1 -maxdepth 1 ! -name opt)
[[ -z $leftovers ]] || fail "files outside the prefix: $leftovers"

cmake -DMANIFEST="$build/install_manifest.txt" -P "$uninstall" >/dev/null
left=$(cd "$DESTDIR" && find . ! -type d)
[[ -z $left ]] || fail "left after uninstalling: $left"
[[ $failures -eq 0 ]]
