# bash completion for orvex.
# An option counts only as the sole argument, and every other word is part of a request
# in plain words, so the options are offered for a first word that starts with a dash
# and nothing is offered anywhere else: no file names either.

_orvex() {
  COMPREPLY=()
  local word=${COMP_WORDS[COMP_CWORD]}
  if [[ $COMP_CWORD -eq 1 && $word == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--help --version --update-key --delete-key' -- "$word")
  fi
  return 0
}

complete -F _orvex orvex
