# SPDX-License-Identifier: MIT
# fish completion for orvex.
# An option counts only as the sole argument, and every other word is part of a request
# in plain words, which may name files: the options are offered for the first word only,
# and file names, fish's default, for every word.

set -l first_word 'test (count (commandline --tokenize --cut-at-cursor)) -eq 1'
complete --command orvex --condition $first_word --long-option help --description 'output usage information'
complete --command orvex --condition $first_word --long-option version --description 'output the version number'
complete --command orvex --condition $first_word --long-option update-key --description 'update the API key'
complete --command orvex --condition $first_word --long-option delete-key --description 'delete the API key'
