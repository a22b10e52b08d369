# What `cmake --install` (and so `make install` and the Debian package) puts where,
# relative to the install prefix: the binary, its manual page and the completions of
# bash, zsh and fish, each in the directory that shell's completion loader reads.

include(GNUInstallDirs)

# The manual page takes its version from project() and the model from ORVEX_MODEL.
configure_file(${PROJECT_SOURCE_DIR}/docs/orvex.1.in ${PROJECT_BINARY_DIR}/docs/orvex.1 @ONLY)
set(ORVEX_MAN_PAGE ${PROJECT_BINARY_DIR}/docs/orvex.1)

install(TARGETS orvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# `--strip` (and CPack) remove the symbols and debug information; the .comment section,
# where the compiler and the linked-in C++ runtime note their versions, goes too, as
# Debian's dh_strip does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:orvex>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${ORVEX_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completions/orvex.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME orvex)
# Debian's place for zsh functions shipped by packages; zsh searches it by default there.
install(FILES ${PROJECT_SOURCE_DIR}/completions/_orvex
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/completions/orvex.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
