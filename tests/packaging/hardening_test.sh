#!/usr/bin/env bash
# Checks the hardening of a built orvex binary with readelf.
# Usage: hardening_test.sh ORVEX_BINARY PROBE_BINARY [DEBUG_ROOT]
# DEBUG_ROOT holds the detached debug information of a stripped binary, as the -dbgsym
# package unpacks it (usr/lib/debug/.build-id/XX/YYYY.debug).
# PROBE_BINARY is compiled with the same flags as orvex and holds one call that
# fortification must rewrite; orvex itself may hold none, so its own *_chk symbols are
# only listed.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
binary=$1
probe=$2
debug_root=${3:-}
source "$(dirname "$0")/lib.sh"
need readelf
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
readelf --dyn-syms -W "$probe" | grep -q '__read_chk' ||
  fail "the probe's read() was not fortified: _FORTIFY_SOURCE is not in effect"

# With GCC's debug info, every C++ compile unit records the options it was built with.
producers=$(readelf --debug-dump=info "$debug" 2>/dev/null | grep -o 'GNU C++.*' || true)
[[ -n $producers || -z $debug_root ]] || fail "no compile units in $debug"
if [[ -n $producers ]]; then
  while IFS= read -r producer; do
    [[ $producer == *-fstack-protector-strong* ]] || fail "compile unit without stack protector: $producer"
    [[ $producer == *-fPIE* ]] || fail "compile unit without -fPIE: $producer"
  done <<<"$producers"
fi

fortified=$(grep -o '__[a-z0-9_]*_chk' <<<"$symbols" | grep -v '^__stack_chk_fail$' | sort -u | tr '\n' ' ' || true)
echo "fortified calls in orvex: ${fortified:-none}"
[[ $failures -eq 0 ]]
