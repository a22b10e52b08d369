#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the end-to-end suite of TEST_BUILD_DIR, built for this machine, against the orvex
# of PKG_DIR/orvex_VERSION_ARCH.deb, unpacked beside it; a binary of another
# architecture runs under qemu-user, with the loader and libraries of its multiarch
# packages (libc6:ARCH), which are one build; the cross toolchain's copy of the loader
# under /usr/TRIPLET may be of another, and then threads hang.
# Usage: scripts/test-deb.sh TEST_BUILD_DIR PKG_DIR ARCH JOBS
set -eu
if [ $# -ne 4 ]; then
  echo "usage: $0 TEST_BUILD_DIR PKG_DIR ARCH JOBS" >&2
  exit 2
fi
tests=$1
pkg=$2
arch=$3
jobs=$4
version=$(dpkg-parsechangelog -l "$(dirname "$0")/../debian/changelog" -S Version)
deb=$pkg/orvex_${version}_$arch.deb
if [ ! -f "$deb" ]; then
  echo "$deb not found: make deb ARCH=$arch builds it" >&2
  exit 1
fi
root=$(cd "$pkg" && pwd)/root-$arch
rm -rf "$root"
dpkg-deb -x "$deb" "$root"

emulator=""
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  cpu=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)
  qemu=$(command -v "qemu-$cpu") || { echo "qemu-$cpu not found (Debian package qemu-user)" >&2; exit 1; }
  emulator=$qemu
fi
echo "end-to-end tests against $deb${emulator:+ under $emulator}"
export ORVEX_TEST_NO_SKIP=1 ORVEX_TEST_BINARY="$root/usr/bin/orvex"
if [ -n "$emulator" ]; then export ORVEX_TEST_EMULATOR="$emulator"; fi
exec ctest --test-dir "$tests" -L e2e --output-on-failure -j"$jobs"
