#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures the build TREE of SOURCE_DIR for /usr and then for /usr/local, installs it
# each time staged with DESTDIR, and checks for one shell that the directory its
# completion went to is one the shell searches by default, and that the installed file
# completes orvex's options from there. The default search path comes from the shell
# itself, started without any user configuration, and with XDG_DATA_DIRS unset as on a
# server.
# Usage: shell_paths_test.sh zsh|fish SOURCE_DIR TREE
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
shell=$1
source_dir=$2
build=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
need "$shell"
[[ $shell == fish ]] || zsh -f -c 'zmodload zsh/zpty' 2>/dev/null || skip "zsh has no zsh/zpty module"

export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/config XDG_DATA_HOME=$scratch/home/data
unset XDG_DATA_DIRS
mkdir -p "$HOME"
# shellcheck disable=SC2016  # the shells expand these
case $shell in
  zsh) file=_orvex searched=$(zsh -f -c 'print -rl -- $fpath') ;;
  fish) file=orvex.fish searched=$(fish -c 'printf "%s\n" $fish_complete_path') ;;
esac

for prefix in /usr /usr/local; do
  root=$scratch/root$prefix
  build_for_prefix "$source_dir" "$build" "$prefix"
  DESTDIR=$root cmake --install "$build" >/dev/null
  installed=$(cd "$root" && find . -name "$file" -printf '/%P\n')
  dir=${installed%/*}
  if ! grep -qxF -- "$dir" <<<"$searched"; then
    fail "prefix $prefix: $shell does not search $dir; it searches: $(tr '\n' ' ' <<<"$searched")"
    continue
  fi
  # Completing through the installed file: its directory, staged, goes first.
  case $shell in
    zsh)
      offered=$(timeout 60 zsh -f "$here/zsh_complete.zsh" "$root$dir" 'orvex --up' |
        sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\r//g' | grep -oE '^--[a-z-]+' | grep -vx -- --end-- || true)
      ;;
    fish)
      # fish loads a command's completion only when the command is on PATH.
      # shellcheck disable=SC2016  # fish expands these
      offered=$(PATH=$root$prefix/bin:$PATH fish -c '
        set -p fish_complete_path $argv[1]
        complete -C"orvex --up"' "$root$dir" | cut -f1)
      ;;
  esac
  [[ $offered == --update-key ]] || fail "prefix $prefix: 'orvex --up' offered '$offered' from $root$dir"
done
[[ $failures -eq 0 ]]
