#!/bin/sh
# Installs the Debian packages orvex needs, skipping those already present. Prints
# nothing when nothing is missing, and otherwise only on standard error, so that
# `make run > file` holds orvex's output alone.
# Usage: scripts/install-deps.sh build|test|bench|lint|package
set -eu

# libicu-dev: the look-alike table is generated from ICU at build time; orvex does not link it.
build="g++ cmake make pkg-config libcurl4-openssl-dev libutf8proc-dev libicu-dev ca-certificates"
package="$build dpkg-dev file mandoc groff-base"
# The tests check the package (with lintian), the man page and the completions too;
# strace stops orvex at a chosen system call in the key store's tests; tmux draws the
# box as a terminal does in the screen tests.
test="$package lintian libgtest-dev libssl-dev zlib1g-dev clang libclang-rt-dev zsh fish strace tmux"
bench="$test curl time valgrind"
# Not packaged on every release; bench/measure.sh times with the shell without it.
if [ "${1:-}" = bench ] && apt-cache show hyperfine >/dev/null 2>&1; then
  bench="$bench hyperfine"
fi
lint="$build clang-format clang-tidy shellcheck"

case "${1:-build}" in
  build) wanted=$build ;;
  test) wanted=$test ;;
  bench) wanted=$bench ;;
  lint) wanted=$lint ;;
  package) wanted=$package ;;
  *) echo "usage: $0 build|test|bench|lint|package" >&2; exit 2 ;;
esac

# The missing packages become the positional parameters, one word each.
set --
for pkg in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) set -- "$@" "$pkg" ;;
  esac
done
[ $# -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
exec >&2
echo "Installing: $*"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
