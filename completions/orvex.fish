# fish completion for orvex.
# An option counts only as the sole argument, and every other word is part of a request
# in plain words, so the options are offered for a first word that starts with a dash
# and nothing is offered anywhere else: no file names either.

complete --command orvex --no-files
set -l first_word 'test (count (commandline --tokenize --cut-at-cursor)) -eq 1'
complete --command orvex --condition $first_word --long-option help --description 'output usage information'
complete --command orvex --condition $first_word --long-option version --description 'output the version number'
complete --command orvex --condition $first_word --long-option update-key --description 'update the API key'
complete --command orvex --condition $first_word --long-option delete-key --description 'delete the API key'
