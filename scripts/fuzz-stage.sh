#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds and runs every libFuzzer target as the fuzz stage of `make test` and `make fuzz`.
# The targets are the files fuzz/NAME_fuzz.cpp: a new one needs only its file, its
# orvex_fuzz_target() line in fuzz/CMakeLists.txt, its seeds in fuzz/corpus/NAME/ and,
# where one helps, its dictionary fuzz/NAME.dict. The targets share SECONDS one after
# another, each from a scratch copy of its seeds so the checked-in ones stay as they
# are. A crash, leak, hang, memory blow-up or broken property fails the stage; the input
# goes to BUILD_DIR/artifacts/NAME-*, the fuzzer's log to BUILD_DIR/NAME.log. When all
# pass, the summary line names each target's runs and stays in BUILD_DIR/summary.
# Usage: scripts/fuzz-stage.sh BUILD_DIR SECONDS JOBS
set -eu
[ $# -eq 3 ] || { echo "usage: $0 BUILD_DIR SECONDS JOBS" >&2; exit 2; }
dir=$1 seconds=$2 jobs=$3
fuzz=$(dirname "$0")/../fuzz

names=""
for source in "$fuzz"/*_fuzz.cpp; do
  [ -e "$source" ] || continue
  name=$(basename "$source" _fuzz.cpp)
  names="$names $name"
done
names=${names# }
if [ -z "$names" ]; then
  echo "fuzz: no fuzz/*_fuzz.cpp" >&2
  exit 1
fi
count=$(echo "$names" | wc -w)
each=$((seconds / count))
[ "$each" -ge 1 ] || each=1

targets=""
for name in $names; do targets="$targets ${name}_fuzz"; done
echo "cmake --build $dir -j$jobs --target$targets"
# shellcheck disable=SC2086 # one word per target
cmake --build "$dir" -j"$jobs" --target $targets

rm -rf "$dir/corpus" "$dir/artifacts" "$dir/summary"
mkdir -p "$dir/corpus" "$dir/artifacts"
echo "Fuzzing $(echo "$names" | sed 's/ /, /g') for $each s each (logs: $dir/NAME.log)"
summary=""
for name in $names; do
  log=$dir/$name.log
  mkdir -p "$dir/corpus/$name"
  if [ -d "$fuzz/corpus/$name" ]; then cp -R "$fuzz/corpus/$name/." "$dir/corpus/$name/"; fi
  set -- -max_total_time="$each" -timeout=5 -rss_limit_mb=2048 \
    -artifact_prefix="$dir/artifacts/$name-"
  if [ -f "$fuzz/$name.dict" ]; then set -- "$@" -dict="$fuzz/$name.dict"; fi
  status=0
  "$dir/fuzz/${name}_fuzz" "$@" "$dir/corpus/$name" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz: $name failed with status $status (log: $log, input: $dir/artifacts/)"
    exit 1
  fi
  # libFuzzer's last line: "Done 1234567 runs in 30 second(s)".
  runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 inputs in \2 s/p' "$log")
  summary="$summary, $name ${runs:-$each s}"
done
echo "fuzz: ${summary#, }; no crash, leak, hang or broken property" | tee "$dir/summary"
