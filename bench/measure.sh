#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The measurements of bench/run.sh, run inside orvex-sandbox: orvex and curl against
# the sandbox's TLS server on api.openai.com. Prints the table of figures and targets
# and keeps its files in BUILD_DIR/bench-results, which the caller made empty and
# writable. Usage: measure.sh BUILD_DIR API_KEY, BUILD_DIR an absolute path.
set -euo pipefail
build=$1
key=$2
orvex=$build/orvex
out=$build/bench-results

url=https://api.openai.com/v1/chat/completions
answer=$out/answer
body=$out/body.json
printf 'n\n' >"$answer"
# The exact body orvex posts, as a server received it.
"$build/bench/exchange-probe" body "list files" >"$body"

orvex_ask=("$orvex" list files)
curl_ask=(curl -sS -o /dev/null -H "Content-Type: application/json"
  -H "Authorization: Bearer $key" --data-binary "@$body" "$url")

# Both must get the answer, or the figures would time a failure.
"${orvex_ask[@]}" <"$answer" | grep -q 'echo hello' || { echo "orvex got no answer" >&2; exit 1; }
status=$(curl -sS -o /dev/null -w '%{http_code}' -H "Content-Type: application/json" \
  -H "Authorization: Bearer $key" --data-binary "@$body" "$url")
[[ $status == 200 ]] || { echo "curl got status $status" >&2; exit 1; }

# Median seconds of hyperfine's run, from its CSV (the command may hold commas).
median() { awk -F, 'NR == 2 { print $(NF - 4) }' "$1"; }

# hyperfine 1.16 and later feed standard input from a file with --input; older ones
# give /dev/null, which orvex's prompt takes as "yes", so the shell redirects instead
# and hyperfine subtracts the shell's own start-up.
quoted() { printf '%q ' "$@"; }
if ! command -v hyperfine >/dev/null; then
  exchange_mode=(--input "$answer")
  orvex_cmd=$(quoted "${orvex_ask[@]}")
  curl_cmd=$(quoted "${curl_ask[@]}")
  mode_note="the shell's clock over each batch of runs (no hyperfine on this release)"
elif hyperfine --help | grep -q -- '--input'; then
  exchange_mode=(-N --input "$answer")
  orvex_cmd=$(quoted "${orvex_ask[@]}")
  curl_cmd=$(quoted "${curl_ask[@]}")
  mode_note="hyperfine -N --input"
else
  exchange_mode=(--shell=sh)
  orvex_cmd="$(quoted "${orvex_ask[@]}")<$(quoted "$answer")"
  curl_cmd="$(quoted "${curl_ask[@]}")<$(quoted "$answer")"
  mode_note="hyperfine --shell=sh with '< answer' (this hyperfine has no --input)"
fi
# Without hyperfine: the mean of a batch of runs after the warm-ups, one clock reading
# around the whole batch, written where hyperfine's CSV has its median. Takes
# hyperfine's [--input FILE] [-N] --warmup W --runs R COMMAND.
batch_timed() {
  local csv=$1 input=/dev/null warmup=0 runs=1
  shift
  while (($# > 1)); do
    case $1 in
      --input) input=$2; shift ;;
      --warmup) warmup=$2; shift ;;
      --runs) runs=$2; shift ;;
    esac
    shift
  done
  local i start end
  for ((i = 0; i < warmup; i++)); do eval "$1" <"$input" >/dev/null; done
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do eval "$1" <"$input" >/dev/null; done
  end=$(date +%s%N)
  printf 'command,mean,stddev,median,user,system,min,max\nbatch,,,%s,,,,\n' \
    "$(awk -v ns=$((end - start)) -v n="$runs" 'BEGIN { printf "%.6f", ns / n / 1e9 }')" >"$csv"
}
# hyperfine's own output and warnings go to a log, shown when it fails.
timed() {
  local csv=$out/$1.csv
  shift
  if ! command -v hyperfine >/dev/null; then batch_timed "$csv" "$@"; return; fi
  hyperfine --style none --export-csv "$csv" "$@" >"$out/hyperfine.log" 2>&1 ||
    { cat "$out/hyperfine.log" >&2; exit 1; }
}
# orvex and curl take turns in rounds, so a change in the machine's load between the
# two does not land on one of them only; a figure is the median of the round medians.
rounds=5
for round in $(seq "$rounds"); do
  timed "orvex-exchange.$round" "${exchange_mode[@]}" --warmup 3 --runs 15 "$orvex_cmd"
  timed "curl-exchange.$round" "${exchange_mode[@]}" --warmup 3 --runs 15 "$curl_cmd"
  timed "orvex-version.$round" -N --warmup 5 --runs 40 "$orvex --version"
  timed "curl-version.$round" -N --warmup 5 --runs 40 "curl --version"
done
over_rounds() {
  for csv in "$out/$1".*.csv; do median "$csv"; done |
    sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# Median peak RSS in KiB of five runs.
peak_rss() {
  for _ in 1 2 3 4 5; do
    /usr/bin/time -v -o "$out/time.txt" "$@" <"$answer" >/dev/null
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$out/time.txt"
  done | sort -n | sed -n 3p
}
rss_orvex=$(peak_rss "${orvex_ask[@]}")
rss_curl=$(peak_rss "${curl_ask[@]}")
rss_orvex_version=$(peak_rss "$orvex" --version)
rss_curl_version=$(peak_rss curl --version)

first_frame=$("$build/bench/first-output" 40 "${orvex_ask[@]}")

# Instructions of one run, all threads, the command alone.
instructions() {
  local file=$out/callgrind.$1
  shift
  valgrind --tool=callgrind --trace-children=no --callgrind-out-file="$file" "$@" \
    <"$answer" >/dev/null 2>"$file.log"
  awk '/^(summary|totals):/ { print $2; exit }' "$file"
}
ir_orvex=$(instructions orvex "${orvex_ask[@]}")
ir_curl=$(instructions curl "${curl_ask[@]}")

inproc=$("$build/bench/exchange-probe" time 50)
read -r inproc_plain inproc_tls <<<"$inproc"
certificates=$(find /etc/ssl/certs -name '????????.[0-9]*' | wc -l)

awk -v ex_o="$(over_rounds orvex-exchange)" -v ex_c="$(over_rounds curl-exchange)" \
  -v ve_o="$(over_rounds orvex-version)" -v ve_c="$(over_rounds curl-version)" \
  -v rss_o="$rss_orvex" -v rss_c="$rss_curl" -v rssv_o="$rss_orvex_version" \
  -v rssv_c="$rss_curl_version" -v frame="$first_frame" -v ir_o="$ir_orvex" -v ir_c="$ir_curl" \
  -v plain="$inproc_plain" -v tls="$inproc_tls" -v certs="$certificates" -v mode="$mode_note" '
  function verdict(ok) { return ok ? "met" : "MISSED" }
  function row(what, o, c, fo, fc, target, ok) {
    printf "%-28s %10" fo " %10" fc " %7.2f  %-15s %s\n", what, o, c, o / c, target, ok
  }
  BEGIN {
    printf "Sandbox trust store: %d hash links. Exchange timed with %s.\n\n", certs, mode
    printf "%-28s %10s %10s %7s  %-15s %s\n", "", "orvex", "curl", "ratio", "target", ""
    row("exchange, median ms", ex_o * 1000, ex_c * 1000, ".2f", ".2f", "ratio <= 0.4",
        verdict(ex_o / ex_c <= 0.4))
    row("--version, median ms", ve_o * 1000, ve_c * 1000, ".2f", ".2f", "", "")
    row("peak RSS exchange, KiB", rss_o, rss_c, "d", "d", "orvex <= curl", verdict(rss_o <= rss_c))
    row("peak RSS --version, KiB", rssv_o, rssv_c, "d", "d", "", "")
    row("instructions/exchange, M", ir_o / 1e6, ir_c / 1e6, ".1f", ".1f", "orvex <= 40 M",
        verdict(ir_o <= 40e6))
    printf "%-28s %10.2f %10s %7s  %-15s %s\n", "first spinner frame, ms", frame, "", "",
        "<= 15 ms", verdict(frame <= 15)
    printf "\nOne exchange in-process, warm: %.2f ms over plain HTTP, %.2f ms over TLS (loopback).\n",
        plain, tls
  }'
