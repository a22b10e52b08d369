# SPDX-License-Identifier: MIT
# bash completion for orvex.
# An option counts only as the sole argument, and every other word is part of a request
# in plain words, which may name files: a first word that starts with a dash is
# completed from the options, any other word as a file name, by readline's own filename
# completion (quoting, ~ and directories as everywhere else).

_orvex() {
  COMPREPLY=()
  local word=${COMP_WORDS[COMP_CWORD]}
  if [[ $COMP_CWORD -eq 1 && $word == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--help --version --update-key --delete-key' -- "$word")
  else
    compopt -o default
  fi
  return 0
}

complete -F _orvex orvex
