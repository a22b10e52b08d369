#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the packages that package_build.sh made in PKG_DIR: lintian on the .changes
# (source and binary packages), then orvex's control fields and its contents, unpacked in
# PKG_DIR/root.
# Usage: deb_test.sh PKG_DIR EXPECTED_FILES VERSION
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
pkg=$1
list=$2
version=$3
source "$(dirname "$0")/lib.sh"
need dpkg-deb dpkg dpkg-parsechangelog lintian readelf
arch=$(dpkg --print-architecture)
deb=$pkg/orvex_${version}_$arch.deb
changes=$pkg/orvex_${version}_$arch.changes
[[ -f $deb && -f $changes ]] || { echo "FAIL: no $deb and $changes: packaging.package failed"; exit 1; }

# Errors, warnings and pedantic tags fail; the informational ones are shown. lintian
# warns on stderr when it runs as root, as it does in CI. Two pedantic tags of forky's
# lintian pass: it calls Priority: optional and Rules-Requires-Root: no redundant,
# which Debian 12's lintian asks for (recommended-field, silent-on-rules-requiring-root),
# and an override naming them is an error there (alien-tag).
status=0
lintian --pedantic --display-info --fail-on none "$changes" >"$scratch/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$scratch/lintian.log" || true
[[ $status -eq 0 ]] || fail "lintian exited with status $status"
tagged=$(grep -E '^[EWP]: ' "$scratch/lintian.log" |
  grep -vE '^P: orvex source: redundant-(priority-optional|rules-requires-root-no)-field ' || true)
[[ -z $tagged ]] || fail "lintian tags errors, warnings or pedantic findings"

# The source package holds the tree, not a build or .git.
listed=$(tar -tf "$pkg/orvex_$version.tar.xz")
grep -qx "orvex-$version/debian/rules" <<<"$listed" || fail "debian/rules is not in the source package"
strays=$(grep -E "^orvex-$version/(build|obj-[^/]*|\.git)/" <<<"$listed" | head -n 3 || true)
[[ -z $strays ]] || fail "the source package holds $strays"

# Control fields: name, exact value, or a pattern for those that vary by release.
fields=(
  "Package|orvex"
  "Version|$version"
  "Architecture|$arch"
  "Section|utils"
  "Depends|*libcurl4*"
  "Recommends|ca-certificates"
  "Maintainer|?* <?*@?*.?*>"
  "Description|?*"
)
for entry in "${fields[@]}"; do
  name=${entry%%|*}
  wanted=${entry#*|}
  value=$(dpkg-deb --field "$deb" "$name")
  # shellcheck disable=SC2053  # the right side is a pattern on purpose
  [[ $value == $wanted ]] || fail "$name is '$value', wanted '$wanted'"
done

owners=$(dpkg-deb --contents "$deb" | awk '{print $2}' | sort -u)
[[ $owners == "root/root" ]] || fail "entries not owned by root/root: $owners"

root=$pkg/root
check_tree "$root" "$list" "$version"
check_stripped "$root/usr/bin/orvex"
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[[ -z $outside ]] || fail "files outside /usr: $outside"
# lintian cannot know which version the changelog should start with.
gzip -dc "$root/usr/share/doc/orvex/changelog.gz" >"$scratch/changelog"
logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
[[ $logged == "$version" ]] || fail "the changelog's latest entry is $logged, not $version"
[[ $failures -eq 0 ]]
