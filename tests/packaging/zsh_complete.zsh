# Drives an interactive zsh on a pseudo-terminal: for each command line given, asks
# for the completion list, then prints "--end--" from the shell itself, so everything
# the list printed comes before the marker.
# Usage: zsh -f zsh_complete.zsh COMPLETIONS_DIR LINE...
zmodload zsh/zpty || exit 1
dir=$1
shift
zpty orvex TERM=dumb zsh -f -i
zpty -w orvex "PS1='> ' PROMPT_EOL_MARK=''; fpath=(${(q)dir} \$fpath)"
zpty -w orvex "autoload -Uz compinit; compinit -u -D; bindkey -e; bindkey '^I' list-choices"
# The quotes split the marker in the echoed input, so only the printed one matches.
zpty -w orvex "print -- ready-''0"
zpty -r orvex ignored '*ready-0*' || exit 1
n=0
for line in "$@"; do
  (( n++ ))
  # Tab lists the choices without inserting one; Ctrl-U then clears the line.
  zpty -w -n orvex "$line"$'\t'$'\C-u'
  zpty -w orvex "print -- done-''$n"
  zpty -r orvex listing "*done-$n*" || exit 1
  print -r -- "${listing%done-$n*}"
  print -r -- --end--
done
zpty -d orvex
