# What `cmake --install` (and so `make install` and the Debian package) puts where: the
# binary, its manual page and the completions of bash, zsh and fish, each in a directory
# that shell's completion loader reads by default for the install prefix. The prefix is
# the one given at install time (`cmake --install --prefix`), so the shell directories are
# chosen then, not when the build is configured.

include(GNUInstallDirs)

# The manual page takes its version from project(), the model from ORVEX_MODEL, and the
# words for the effort from ORVEX_REASONING_EFFORT, of which an empty value sends none.
if(ORVEX_REASONING_EFFORT STREQUAL "")
  set(ORVEX_MAN_EFFORT "and no reasoning effort.")
else()
  set(ORVEX_MAN_EFFORT "at reasoning effort\n.BR ${ORVEX_REASONING_EFFORT} .")
endif()
configure_file(${PROJECT_SOURCE_DIR}/docs/orvex.1.in ${PROJECT_BINARY_DIR}/docs/orvex.1 @ONLY)
set(ORVEX_MAN_PAGE ${PROJECT_BINARY_DIR}/docs/orvex.1)

# Values the install-time code below uses.
install(CODE "
  set(orvexStrip \"${CMAKE_STRIP}\")
  set(orvexBinary \"${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:orvex>\")
  set(orvexDataDir \"${CMAKE_INSTALL_DATADIR}\")
  set(orvexCompletions \"${PROJECT_SOURCE_DIR}/completions\")")

install(TARGETS orvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# `--strip` (and CPack) remove the symbols and debug information; the .comment section,
# where the compiler and the linked-in C++ runtime note their versions, goes too, as
# Debian's dh_strip does.
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND "${orvexStrip}" --remove-section=.comment
                            "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${orvexBinary}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
]])

install(FILES ${ORVEX_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion looks in share/bash-completion/completions under each of XDG_DATA_DIRS,
# which are /usr/local/share and /usr/share when it is unset.
install(FILES ${PROJECT_SOURCE_DIR}/completions/orvex.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME orvex)

# zsh and fish, with the directory chosen by the prefix:
#   zsh   /usr: share/zsh/vendor-completions, where Debian's zsh looks for the functions
#         of packages; any other prefix: share/zsh/site-functions, the local
#         administrator's place, which zsh searches under /usr/local.
#   fish  /usr/local: the directory the installed fish names for vendor completions
#         (pkg-config), since fish reads /usr/local/share only when XDG_DATA_DIRS names
#         it, and that is often unset outside desktop sessions. /usr, another prefix (for
#         ~/.local, share/fish is fish's user data directory), or no fish installed:
#         share/fish/vendor_completions.d under the prefix, fish's own default.
install(CODE [[
  cmake_path(SET prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}/")
  if(prefix STREQUAL "/usr/")
    set(zshDir "${prefix}${orvexDataDir}/zsh/vendor-completions")
  else()
    set(zshDir "${prefix}${orvexDataDir}/zsh/site-functions")
  endif()
  set(fishDir "${prefix}${orvexDataDir}/fish/vendor_completions.d")
  if(prefix STREQUAL "/usr/local/")
    execute_process(COMMAND pkg-config --variable=completionsdir fish
                    RESULT_VARIABLE status OUTPUT_VARIABLE reported ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND IS_ABSOLUTE "${reported}")
      set(fishDir "${reported}")
    endif()
  endif()
  file(INSTALL DESTINATION "${zshDir}" TYPE FILE FILES "${orvexCompletions}/_orvex")
  file(INSTALL DESTINATION "${fishDir}" TYPE FILE FILES "${orvexCompletions}/orvex.fish")
]])
