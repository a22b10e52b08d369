#!/usr/bin/env bash
# Builds the Debian package from a build directory with CPack, runs lintian on it, then
# checks its control fields and its contents, extracted into a scratch root.
# Usage: deb_test.sh BUILD_DIR EXPECTED_FILES VERSION CPACK
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
build=$1
list=$2
version=$3
cpack=$4
source "$(dirname "$0")/lib.sh"
need dpkg-deb dpkg-shlibdeps dpkg dpkg-parsechangelog lintian readelf

if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  exit 1
fi
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: cpack made no single .deb"; exit 1; }
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == "orvex_${version}_${arch}.deb" ]] || fail "file name $(basename "$deb")"

# Errors and warnings fail; the informational tags are shown. lintian warns on stderr
# when it runs as root, as it does in CI.
status=0
lintian --pedantic --display-info --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
  status=$?
grep -v '^running with root privileges' "$scratch/lintian.log" || true
[[ $status -eq 0 ]] || fail "lintian exited with status $status"

# Built again a few seconds later, the package has the same bytes: its dates are the
# commit's, not the build's.
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/again" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  exit 1
fi
cmp -s "$deb" "$scratch/again/$(basename "$deb")" || fail "a second build of the package differs"

# Control fields: name, exact value, or a pattern for those that vary by release.
fields=(
  "Package|orvex"
  "Version|$version"
  "Architecture|$arch"
  "Section|utils"
  "Depends|*libcurl4*"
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

root=$scratch/root
dpkg-deb -x "$deb" "$root"
check_tree "$root" "$list" "$version"
check_stripped "$root/usr/bin/orvex"
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[[ -z $outside ]] || fail "files outside /usr: $outside"
# lintian cannot know which version the changelog should start with.
gzip -dc "$root/usr/share/doc/orvex/changelog.gz" >"$scratch/changelog"
logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
[[ $logged == "$version" ]] || fail "the changelog's latest entry is $logged, not $version"
[[ $failures -eq 0 ]]
