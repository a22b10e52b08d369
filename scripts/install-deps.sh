#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages orvex needs, skipping those already present. Prints
# nothing when nothing is missing, and otherwise only on standard error, so that
# `make run > file` holds orvex's output alone.
# Usage: scripts/install-deps.sh build|test|bench|lint|package [ARCH]|emulate
# package and test: the Build-Depends of debian/control too, for ARCH when that is not
# this machine's (a cross build: the cross toolchain and ARCH's libraries). emulate: what
# runs another architecture's binary here (qemu-user).
set -eu
mode=${1:-build}
native=$(dpkg --print-architecture)
arch=${2:-$native}

# libicu-dev: the look-alike table is generated from ICU at build time; orvex does not link it.
build="g++ cmake make pkg-config libcurl4-openssl-dev libssl-dev libutf8proc-dev libicu-dev ca-certificates"
package="dpkg-dev debhelper git"
# The tests check the package (with lintian), the man page and the completions too;
# strace stops orvex at a chosen system call in the key store's tests; tmux draws the
# box as a terminal does in the screen tests.
test="$build $package file mandoc groff-base lintian autopkgtest libgtest-dev zlib1g-dev clang libclang-rt-dev zsh fish strace tmux"
# Whether the release has a package of that name to install: apt-cache show also answers
# for a name that another package only refers to, which has nothing to install.
packaged() {
  apt-cache policy "$1" 2>/dev/null | grep -q '^ *Candidate: [^(]'
}
# The HTTP/3 stand-in of the tests and the bench runs on aioquic, packaged from Debian 13 on;
# where libcurl has no HTTP/3 on ngtcp2 the tests show TCP alone and need none.
if { [ "$mode" = test ] || [ "$mode" = bench ]; } && packaged python3-aioquic; then
  test="$test python3-aioquic"
fi
bench="$test curl time valgrind"
# Not packaged on every release; bench/measure.sh times with the shell without it.
if [ "${1:-}" = bench ] && packaged hyperfine; then
  bench="$bench hyperfine"
fi
lint="$build clang-format clang-tidy shellcheck"

case "$mode" in
  build) wanted=$build ;;
  test) wanted=$test ;;
  bench) wanted=$bench ;;
  lint) wanted=$lint ;;
  package) wanted=$package ;;
  emulate) wanted=qemu-user ;;
  *) echo "usage: $0 build|test|bench|lint|package [ARCH]|emulate" >&2; exit 2 ;;
esac
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
# Debian 13's libpsl-dev, which libcurl4-openssl-dev pulls in, ships a manual page whose
# bytes differ between architectures, and dpkg refuses a second architecture's copy. With
# another architecture in use, that page is not unpacked.
apt_options=""
if [ "$arch" != "$native" ] || [ -n "$(dpkg --print-foreign-architectures)" ]; then
  apt_options="-o DPkg::Options::=--path-exclude=/usr/share/man/man3/libpsl.3.gz"
fi

# The missing packages become the positional parameters, one word each.
set --
for pkg in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) set -- "$@" "$pkg" ;;
  esac
done
if [ $# -gt 0 ]; then
  echo "Installing: $*" >&2
  $sudo apt-get update -qq >&2
  # shellcheck disable=SC2086  # the options are words
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $apt_options "$@" >&2
fi
[ "$mode" = package ] || [ "$mode" = test ] || exit 0

# The package's build dependencies as debian/control names them, with the profiles and
# the cross toolchain of a cross build. apt-get build-dep installs what
# dpkg-checkbuilddeps finds missing.
source=$(cd "$(dirname "$0")/.." && pwd)
if [ "$arch" = "$native" ]; then
  dpkg-checkbuilddeps "$source/debian/control" 2>/dev/null && exit 0
  set --
else
  case "$(dpkg-query -W -f='${Status}' "crossbuild-essential-$arch" 2>/dev/null || true)" in
    *"install ok installed"*)
      dpkg-checkbuilddeps -a"$arch" -Pcross,nocheck "$source/debian/control" 2>/dev/null && exit 0 ;;
  esac
  set -- -a"$arch" -Pcross,nocheck
fi
exec >&2
echo "Installing the build dependencies of debian/control for $arch"
if [ $# -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  $sudo dpkg --add-architecture "$arch"
fi
$sudo apt-get update -qq
if [ $# -gt 0 ]; then
  # shellcheck disable=SC2086  # the options are words
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $apt_options \
    "crossbuild-essential-$arch"
fi
# shellcheck disable=SC2086  # the options are words
DEBIAN_FRONTEND=noninteractive $sudo apt-get build-dep -y -qq --no-install-recommends $apt_options \
  "$@" "$source"
