#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the source package of PKG_DIR again, as a build daemon would (unpacked from its
# .dsc, in another directory, with another umask, time zone and locale, nocheck), and
# checks that the source and orvex's binary package come out with the same bytes.
# Usage: reproducible_test.sh PKG_DIR VERSION
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
pkg=$1
version=$2
source "$(dirname "$0")/lib.sh"
need dpkg-source dpkg-buildpackage
arch=$(dpkg --print-architecture)
[[ -f $pkg/orvex_$version.dsc ]] || { echo "FAIL: no $pkg/orvex_$version.dsc: packaging.package failed"; exit 1; }

again=$scratch/again
mkdir "$again"
dpkg-source -x "$pkg/orvex_$version.dsc" "$again/orvex-$version" >/dev/null
if ! (cd "$again/orvex-$version" && umask 002 &&
  TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
    dpkg-buildpackage -us -uc -Pnocheck) >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  exit 1
fi
for file in "orvex_$version.tar.xz" "orvex_${version}_$arch.deb"; do
  cmp -s "$pkg/$file" "$again/$file" || fail "$file differs when built again"
done
[[ $failures -eq 0 ]]
