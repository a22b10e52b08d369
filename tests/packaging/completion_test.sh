#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Completes a table of command lines with one shell's completion for orvex and compares
# the candidates offered. The options are the ones orvex --help lists.
# Usage: completion_test.sh bash|zsh|fish COMPLETIONS_DIR ORVEX_BINARY
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
shell=$1
dir=$(cd "$2" && pwd)
binary=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
need "$shell"
case $shell in
  bash) need script ;;
  zsh) zsh -f -c 'zmodload zsh/zpty' 2>/dev/null || skip "zsh has no zsh/zpty module" ;;
esac

# fish loads a command's completion only when the command is on PATH.
PATH=$(cd "$(dirname "$binary")" && pwd):$PATH
all=$("$binary" --help | grep -oE -- '--[a-z-]+' | LC_ALL=C sort -u | tr '\n' ' ')
all=${all% }

# The files a request may name, in a directory of their own, away from the shells' own.
mkdir "$scratch/work" "$scratch/home"
cd "$scratch/work"
touch show-me quota.json
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/config XDG_DATA_HOME=$scratch/home/data

# Command line (the cursor at its end) and the candidates, sorted, space-separated.
cases=(
  "orvex -|$all"
  "orvex --|$all"
  "orvex --up|--update-key"
  "orvex --del|--delete-key"
  "orvex -x|"
  "orvex |quota.json show-me"
  "orvex sh|show-me"
  "orvex show|show-me"
  "orvex compress quo|quota.json"
  "orvex compress |quota.json show-me"
  "orvex show -|"
  "orvex show --h|"
  "orvex --help -|"
)

# Prints the candidates for each line given, one block per line ended by "--end--".
complete_lines() {
  case $shell in
    bash)
      # An interactive bash on a pseudo-terminal, so that readline itself completes, its
      # filename completion too. Each line is typed and completed with every candidate
      # inserted (insert-completions, on Ctrl-X); then Ctrl-A and a printf in front
      # print its words. The keys are typed ahead: readline reads them in order.
      {
        # shellcheck disable=SC2016  # the bash under test expands it
        printf '%s\r' 'source "$ORVEX_COMPLETIONS/orvex.bash"; bind "\C-x: insert-completions"' \
          'bind "set enable-bracketed-paste off"'
        for line in "$@"; do
          printf '%s\x18\x01printf "<%%s>\\n" \x05; echo --end--\r' "$line"
        done
        printf 'exit\r'
      } | ORVEX_COMPLETIONS=$dir timeout 60 script -qec 'bash --norc --noprofile -i' /dev/null |
        sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\r//g' | grep -E '^(<.*>|--end--)$' |
        words_completed "$@"
      ;;
    zsh)
      # The listing's rows, without the prompt's; its columns and the options'
      # descriptions are two spaces or more apart.
      timeout 60 zsh -f "$here/zsh_complete.zsh" "$dir" "$@" |
        sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\r//g' | grep -v '> ' |
        sed -E 's/  +/\n/g' | sed -E 's/^ +//; s/ +$//' | grep -vE '^(-- |$)'
      ;;
    fish)
      # shellcheck disable=SC2016  # fish expands these
      fish --no-config -c '
        set -g fish_complete_path $argv[1]
        for line in $argv[2..-1]
          complete -C"$line"
          echo --end--
        end' "$dir" "$@" | cut -f1
      ;;
  esac
}

# Reads the words bash printed for each line, "<word>" a line, and prints those that
# completion put in place of the line's last word (none when it is left as typed).
words_completed() {
  local line word last typed=() printed=()
  for line in "$@"; do
    read -ra typed <<<"$line"
    [[ $line == *" " ]] && typed+=("")
    last=${typed[${#typed[@]} - 1]}
    printed=()
    while IFS= read -r word && [[ $word != --end-- ]]; do
      word=${word#<}
      printed+=("${word%>}")
    done
    printed=("${printed[@]:${#typed[@]}-1}")
    if [[ ${#printed[@]} -gt 1 || (${#printed[@]} -eq 1 && ${printed[0]} != "$last") ]]; then
      printf '%s\n' "${printed[@]}"
    fi
    echo --end--
  done
}

lines=()
for entry in "${cases[@]}"; do lines+=("${entry%%|*}"); done

mapfile -t output < <(complete_lines "${lines[@]}")
index=0
got=""
for word in "${output[@]}"; do
  if [[ $word != --end-- ]]; then
    got+="$word"$'\n'
    continue
  fi
  entry=${cases[index]}
  offered=$(printf '%s' "$got" | LC_ALL=C sort -u | tr '\n' ' ')
  offered=${offered% }
  [[ $offered == "${entry#*|}" ]] || fail "'${entry%%|*}' offered '$offered', wanted '${entry#*|}'"
  index=$((index + 1))
  got=""
done
[[ $index -eq ${#cases[@]} ]] || fail "completed $index of ${#cases[@]} lines"

[[ $failures -eq 0 ]]
