#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the source and binary packages with dpkg-buildpackage from a git archive of
# REVISION unpacked in OUT_DIR/orvex-VERSION, so that no build tree or .git enters the
# source package; the results land in OUT_DIR (orvex_VERSION_ARCH.deb, the .dsc, the
# .changes). ARCH other than this machine's cross-builds (profiles cross and nocheck).
# Further arguments go to dpkg-buildpackage.
# Usage: scripts/build-deb.sh OUT_DIR ARCH REVISION [DPKG_BUILDPACKAGE_OPTION...]
set -eu
if [ $# -lt 3 ]; then
  echo "usage: $0 OUT_DIR ARCH REVISION [DPKG_BUILDPACKAGE_OPTION...]" >&2
  exit 2
fi
out=$1
arch=$2
revision=$3
shift 3
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
tree=$out/orvex-$version

# The same modes in the source package, whatever the caller's umask and git's (whose
# default, 002, would make the files group-writable).
umask 022
mkdir -p "$out"
rm -rf "$tree"
git -C "$top" -c tar.umask=022 archive --prefix="orvex-$version/" "$revision" | tar -x --no-same-owner -C "$out"

if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  set -- -a"$arch" -Pcross,nocheck "$@"
fi
cd "$tree"
dpkg-buildpackage -us -uc "$@"
