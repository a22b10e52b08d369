#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Benchmarks orvex against curl: installs the tools, builds a Release build in
# build/bench and measures inside one sandbox holding the real system trust store. The
# sandbox can write nothing outside itself but build/bench/bench-results, made here.
# Usage, from anywhere: bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh bench
# Absolute paths: commands in the sandbox start in a working directory of its own.
build=$PWD/build/bench
cmake --log-level=WARNING -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVEX_TESTS=ON
log=$build/bench-build.log
cmake --build "$build" -j"$(nproc)" --target orvex orvex-sandbox first-output exchange-probe round-trips \
  >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

out=$build/bench-results
rm -rf "$out"
mkdir -p "$out"
sandbox=("$build/tests/support/orvex-sandbox" --output "$out")
# The key curl sends must be the one orvex reads from the sandbox's key file.
key=sk-orvex-bench
"${sandbox[@]}" --trust system --key "$key" -- "$PWD/bench/measure.sh" "$build" "$key" </dev/null

# The same exchange with the test CA alone: with the hashed directory, the size of the
# store should not change orvex's cost.
profile=$out/callgrind.test-ca
printf 'n\n' | "${sandbox[@]}" --trust test --key "$key" -- \
  valgrind --tool=callgrind --trace-children=no --callgrind-out-file="$profile" \
  "$build/orvex" list files >/dev/null 2>"$profile.log"
awk '/^(summary|totals):/ { printf "orvex instructions per exchange, test CA alone: %.1f M\n", $2 / 1e6; exit }' \
  "$profile"

# Peak memory for a command that prints 100 MB: orvex holds the output once and writes
# it with its line end in one go, so the peak is the output plus orvex's own few MB.
size=100000000
printf 'y\n' | "${sandbox[@]}" --trust test --key "$key" \
  --answer "head -c $size /dev/zero | tr '\\0' a" -- \
  /usr/bin/time -f '%M' -o "$out/large-output.rss" "$build/orvex" list files \
  >/dev/null
awk -v size="$size" '{ printf "peak RSS printing 100 MB of output: %.0f MB, %.2f times the output (target <= 1.3)\n", $1 * 1024 / 1e6, $1 * 1024 / size }' \
  "$out/large-output.rss"

# Round trips of one exchange at 100 ms each, through a forwarder that delays TCP and UDP
# in front of the TLS and HTTP/3 stand-ins; the tool makes a sandbox of its own.
echo
"$build/bench/round-trips" "$build/orvex" 100 9 </dev/null
