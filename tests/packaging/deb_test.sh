#!/usr/bin/env bash
# Builds the Debian package from a build directory with CPack, then checks its control
# fields and its contents, extracted into a scratch root.
# Usage: deb_test.sh BUILD_DIR EXPECTED_FILES VERSION CPACK
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
build=$1
list=$2
version=$3
cpack=$4
source "$(dirname "$0")/lib.sh"
need dpkg-deb dpkg-shlibdeps dpkg

if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  exit 1
fi
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: cpack made no single .deb"; exit 1; }
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == "orvex_${version}_${arch}.deb" ]] || fail "file name $(basename "$deb")"

# Control fields: name, exact value, or a pattern for those that vary by release.
fields=(
  "Package|orvex"
  "Version|$version"
  "Architecture|$arch"
  "Section|utils"
  "Depends|*libcurl4*"
  "Maintainer|?*"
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

dpkg-deb -x "$deb" "$scratch/root"
check_tree "$scratch/root/usr" "$list" "$version"
outside=$(cd "$scratch/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[[ -z $outside ]] || fail "files outside /usr: $outside"
[[ $failures -eq 0 ]]
