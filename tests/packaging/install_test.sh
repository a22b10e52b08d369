#!/usr/bin/env bash
# Installs a build directory with DESTDIR and a prefix of its own, as `make install`
# does, and checks what lands where.
# Usage: install_test.sh BUILD_DIR EXPECTED_FILES VERSION
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
build=$1
list=$2
version=$3
source "$(dirname "$0")/lib.sh"

prefix=/opt/orvex-install-test
DESTDIR=$scratch/root cmake --install "$build" --prefix "$prefix" >/dev/null
check_tree "$scratch/root$prefix" "$list" "$version"
leftovers=$(cd "$scratch/root" && find . -mindepth 1 -maxdepth 1 ! -name opt)
[[ -z $leftovers ]] || fail "files outside the prefix: $leftovers"
[[ $failures -eq 0 ]]
