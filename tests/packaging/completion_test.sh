#!/usr/bin/env bash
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
if [[ $shell == zsh ]]; then
  zsh -f -c 'zmodload zsh/zpty' 2>/dev/null || skip "zsh has no zsh/zpty module"
fi

# fish loads a command's completion only when the command is on PATH.
PATH=$(cd "$(dirname "$binary")" && pwd):$PATH
all=$("$binary" --help | grep -oE -- '--[a-z-]+' | LC_ALL=C sort -u | tr '\n' ' ')
all=${all% }

# A file that would be offered if the completion fell back to file names.
cd "$scratch"
touch show-me
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data

# Command line (the cursor at its end) and the candidates, sorted, space-separated.
cases=(
  "orvex -|$all"
  "orvex --|$all"
  "orvex --up|--update-key"
  "orvex --del|--delete-key"
  "orvex -x|"
  "orvex |"
  "orvex sh|"
  "orvex show|"
  "orvex show -|"
  "orvex --help -|"
)

# Prints the candidates for each line given, one block per line ended by "--end--".
complete_lines() {
  case $shell in
    bash)
      bash --norc --noprofile -c '
        source "$1/orvex.bash"
        shift
        for line in "$@"; do
          read -ra COMP_WORDS <<<"$line"
          [[ $line == *" " ]] && COMP_WORDS+=("")
          COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
          COMP_LINE=$line COMP_POINT=${#line}
          COMPREPLY=()
          _orvex orvex "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
          printf "%s\n" "${COMPREPLY[@]}"
          echo --end--
        done' bash "$dir" "$@"
      ;;
    zsh)
      timeout 60 zsh -f "$here/zsh_complete.zsh" "$dir" "$@" |
        sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\r//g' |
        grep -oE '^(--[a-z-]+|show-me|--end--)'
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

lines=()
for entry in "${cases[@]}"; do lines+=("${entry%%|*}"); done
# bash always runs orvex's function; the other shells pick the completion by command
# name, so a line for another command shows that they would offer the file here.
if [[ $shell != bash ]]; then
  cases+=("ls sh|show-me")
  lines+=("ls sh")
fi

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

if [[ $shell == bash ]]; then
  definition=$(bash --norc --noprofile -c 'source "$1/orvex.bash"; complete -p orvex' bash "$dir")
  if grep -Eq -- '-o (bash)?default|-A file|(^| )-f( |$)' <<<"$definition"; then
    fail "bash falls back to file names: $definition"
  fi
fi
[[ $failures -eq 0 ]]
