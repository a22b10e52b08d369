#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the tests of one build directory as a stage of `make test` and, when all pass,
# prints the stage's summary line and keeps it in BUILD_DIR/summary, which `make test`
# prints again at its end. ctest's log stays in BUILD_DIR/ctest.log.
# Usage: scripts/ctest-stage.sh NAME BUILD_DIR JOBS [VARIABLE=VALUE...]
# The assignments are set for the test run only; ORVEX_TEST_NO_SKIP=1 always is, so a
# test that cannot run on this machine fails instead of being skipped.
set -u
if [ $# -lt 3 ]; then
  echo "usage: $0 NAME BUILD_DIR JOBS [VARIABLE=VALUE...]" >&2
  exit 2
fi
name=$1
dir=$2
jobs=$3
shift 3
log=$dir/ctest.log

rm -f "$dir/summary"
status=0
env ORVEX_TEST_NO_SKIP=1 "$@" ctest --test-dir "$dir" --output-on-failure -j"$jobs" \
  --output-log "$log" || status=$?

# The figures of ctest's closing lines: "100% tests passed, 0 tests failed out of 56"
# and "Total Test time (real) =  10.24 sec".
seconds=$(sed -n 's/^Total Test time (real) = *\([0-9.]*\) sec$/\1/p' "$log")
total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log")
failed=$(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of .*/\1/p' "$log")
skipped=$(grep -c '(Skipped)$' "$log" || true)

if [ "$status" -ne 0 ]; then
  echo "$name: ${failed:-some} of ${total:-the} tests failed (see above; log: $log)"
  exit 1
fi
if [ "$skipped" -gt 0 ]; then skipped=" ($skipped of them skipped)"; else skipped=""; fi
echo "$name: $total tests passed$skipped in $seconds s" | tee "$dir/summary"
