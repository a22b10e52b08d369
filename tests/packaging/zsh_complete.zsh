# SPDX-License-Identifier: MIT
# Drives an interactive zsh on a pseudo-terminal: for each command line given, asks
# for the completion list and prints it, then "--end--".
# Usage: zsh -f zsh_complete.zsh COMPLETIONS_DIR LINE...
zmodload zsh/zpty || exit 1
dir=$1
shift
zpty orvex TERM=dumb zsh -f -i
zpty -w orvex "PS1='> ' PROMPT_EOL_MARK=''; fpath=(${(q)dir} \$fpath)"
zpty -w orvex "autoload -Uz compinit; compinit -u -D; bindkey -e"
# Tab lists the choices without inserting one, draws them at once and then prints a
# marker: zle draws nothing while typed-ahead input waits, so the next keys are sent
# only once the marker shows that the list is on the screen.
zpty -w orvex "list-then-mark() { zle list-choices; zle -R; print -rn -- listed-\$((++marks)) }"
zpty -w orvex "marks=0; zle -N list-then-mark; bindkey '^I' list-then-mark"
# The quotes split the marker in the echoed input, so only the printed one matches.
zpty -w orvex "print -- ready-''0"
zpty -r orvex ignored '*ready-0*' || exit 1
n=0
for line in "$@"; do
  (( n++ ))
  zpty -w -n orvex "$line"$'\t'
  zpty -r orvex listing "*listed-$n*" || exit 1
  # Ctrl-U clears the line for the next one.
  zpty -w -n orvex $'\C-u'
  zpty -w orvex "print -- done-''$n"
  zpty -r orvex ignored "*done-$n*" || exit 1
  print -r -- "${listing%listed-$n*}"
  print -r -- --end--
done
zpty -d orvex
