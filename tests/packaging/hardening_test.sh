#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the hardening of an orvex binary: PIE, full RELRO (BIND_NOW), a non-executable
# stack, the stack protector and _FORTIFY_SOURCE.
# Usage: hardening_test.sh ORVEX_BINARY PROBE_BINARY
#        hardening_test.sh --package PKG_DIR
# The first form checks a build of this tree. PROBE_BINARY is compiled with the same
# flags as orvex and holds one call that fortification must rewrite; orvex itself may
# hold none, so its own *_chk symbols are only listed.
# The second checks the packaged orvex that package_build.sh unpacked in PKG_DIR/root,
# with its detached debug information from PKG_DIR/dbgsym (as the -dbgsym package
# unpacks it: usr/lib/debug/.build-id/XX/YYYY.debug). Its flags are dpkg-buildflags',
# and a -D leaves no trace in a binary, so _FORTIFY_SOURCE is read from the compile
# commands of the package's build log, PKG_DIR/build.log.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/lib.sh"
need readelf
probe="" debug_root="" log=""
if [[ $1 == --package ]]; then
  binary=$2/root/usr/bin/orvex debug_root=$2/dbgsym log=$2/build.log
else
  binary=$1 probe=$2
fi
debug=$binary
if [[ -n $debug_root ]]; then
  id=$(readelf -nW "$binary" | sed -n 's/.*Build ID: *//p')
  debug=$debug_root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [[ -n $id && -f $debug ]] || { echo "FAIL: no debug information for build ID '$id' in $debug_root"; exit 1; }
fi

header=$(readelf -hW "$binary")
segments=$(readelf -lW "$binary")
dynamic=$(readelf -dW "$binary")
symbols=$(readelf --dyn-syms -W "$binary")

grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || fail "not a position-independent executable"
grep -q 'GNU_RELRO' <<<"$segments" || fail "no GNU_RELRO segment"
grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "no BIND_NOW: RELRO is only partial"
grep -Eq 'GNU_STACK.* RW ' <<<"$segments" || fail "the stack is executable"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "__stack_chk_fail not referenced: no stack protector"

if [[ -n $probe ]]; then
  readelf --dyn-syms -W "$probe" | grep -q '__read_chk' ||
    fail "the probe's read() was not fortified: _FORTIFY_SOURCE is not in effect"
else
  # The last word on _FORTIFY_SOURCE in each compile command (a later -U undoes it).
  commands=$(grep -E -- ' -c [^ ]+\.cpp$' "$log" || true)
  [[ -n $commands ]] || fail "no compile commands in $log (a build with DEB_BUILD_OPTIONS=terse?)"
  while IFS= read -r command; do
    [[ -n $command ]] || continue
    last=$(grep -oE -- '-[DU]_FORTIFY_SOURCE(=[0-9]+)?' <<<"$command" | tail -n 1 || true)
    [[ $last =~ ^-D_FORTIFY_SOURCE=[2-9]$ ]] || fail "compiled without _FORTIFY_SOURCE=2 or more: ${command##* }"
  done <<<"$commands"
fi

# With GCC's debug info, every C++ compile unit records the options it was built with.
producers=$(readelf --debug-dump=info "$debug" 2>/dev/null | grep -o 'GNU C++.*' || true)
[[ -n $producers || -z $debug_root ]] || fail "no compile units in $debug"
if [[ -n $producers ]]; then
  while IFS= read -r producer; do
    [[ $producer == *-fstack-protector-strong* ]] || fail "compile unit without stack protector: $producer"
    [[ $producer == *-fPIE* ]] || fail "compile unit without -fPIE: $producer"
    # glibc fortifies only optimised code.
    [[ $producer =~ \ -O[1-3sg]( |$) ]] || fail "compile unit without optimisation: $producer"
  done <<<"$producers"
fi

fortified=$(grep -o '__[a-z0-9_]*_chk' <<<"$symbols" | grep -v '^__stack_chk_fail$' | sort -u | tr '\n' ' ' || true)
echo "fortified calls in orvex: ${fortified:-none}"
[[ $failures -eq 0 ]]
