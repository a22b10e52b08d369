#!/bin/sh
# Installs the Debian packages orvex needs, skipping those already present. Prints
# nothing when nothing is missing, and otherwise only on standard error, so that
# `make run > file` holds orvex's output alone.
# Usage: scripts/install-deps.sh build|test|bench|lint|package
set -eu

build="g++ cmake make pkg-config libcurl4-openssl-dev ca-certificates"
package="$build dpkg-dev file mandoc groff-base"
# The tests check the package (with lintian), the man page and the completions too;
# strace stops orvex at a chosen system call in the key store's tests.
test="$package lintian libgtest-dev libssl-dev zlib1g-dev clang libclang-rt-dev zsh fish strace"
bench="$test hyperfine curl time valgrind"
lint="$build clang-format clang-tidy"

case "${1:-build}" in
  build) wanted=$build ;;
  test) wanted=$test ;;
  bench) wanted=$bench ;;
  lint) wanted=$lint ;;
  package) wanted=$package ;;
  *) echo "usage: $0 build|test|bench|lint|package" >&2; exit 2 ;;
esac

missing=""
for pkg in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $pkg" ;;
  esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
exec >&2
echo "Installing:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
