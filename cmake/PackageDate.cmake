# Read by CPack (CPACK_PROJECT_CONFIG_FILE) before it packs. CPack gives every member of
# the package, and every file in it, the date SOURCE_DATE_EPOCH names, so that two builds
# of one commit give the same bytes, wherever and whenever they run. A packager may set
# it; otherwise it is the date of the commit built, or, outside a git checkout, the date
# of the changelog's latest entry, as dpkg-buildpackage takes it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_ORVEX_SOURCE_DIR}" rev-parse --show-toplevel
                  RESULT_VARIABLE status OUTPUT_VARIABLE top ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(epoch "")
  # Only the project's own checkout: not a repository that a copy of the tree sits in.
  file(REAL_PATH "${CPACK_ORVEX_SOURCE_DIR}" source)
  if(status EQUAL 0 AND IS_DIRECTORY "${top}")
    file(REAL_PATH "${top}" top)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND git -C "${CPACK_ORVEX_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_ORVEX_CHANGELOG}" -S Timestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
