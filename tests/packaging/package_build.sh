#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages as `make deb` does, without the tests in the build
# (nocheck), from the tracked files of this checkout as they are now, so that an edit is
# tested before it is committed. The other packaging tests look at the results in
# OUT_DIR; orvex's .deb is unpacked in OUT_DIR/root, its -dbgsym in OUT_DIR/dbgsym, and
# the build's log is OUT_DIR/build.log.
# Usage: package_build.sh SOURCE_DIR OUT_DIR
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
source_dir=$1
out=$2
source "$(dirname "$0")/lib.sh"
need git dpkg-buildpackage dpkg-checkbuilddeps dh
git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 || skip "$source_dir is not a git checkout"
dpkg-checkbuilddeps -Pnocheck "$source_dir/debian/control" 2>"$scratch/deps" ||
  skip "$(cat "$scratch/deps")"

# The tracked files as they are, as a tree of a scratch index: no commit, no identity.
index=$scratch/index
cp "$(git -C "$source_dir" rev-parse --path-format=absolute --git-path index)" "$index"
GIT_INDEX_FILE=$index git -C "$source_dir" add --update
tree=$(GIT_INDEX_FILE=$index git -C "$source_dir" write-tree)

rm -rf "$out"
mkdir -p "$out"
if ! DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" "$source_dir/scripts/build-deb.sh" "$out" \
  "$(dpkg --print-architecture)" "$tree" -Pnocheck -J"$(nproc)" >"$out/build.log" 2>&1; then
  cat "$out/build.log"
  exit 1
fi
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
dpkg-deb -x "$out/orvex_${version}_$arch.deb" "$out/root"
dpkg-deb -x "$out/orvex-dbgsym_${version}_$arch.deb" "$out/dbgsym"
