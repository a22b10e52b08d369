# SPDX-License-Identifier: MIT
# What `cmake --install` (and so `make install` and the Debian package) puts where: the
# binary, its manual page and the completions of bash, zsh and fish, each in a directory
# that shell's completion loader reads by default for CMAKE_INSTALL_PREFIX. The shell
# directories are chosen when the build is configured, so configure with the prefix you
# install to; `cmake --install --prefix` moves only what lies under the prefix.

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
  set(orvexBinary \"${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:orvex>\")")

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

# The completions' directories, relative ones under the install prefix. Each is a cache
# variable a packager may set; empty, as by default, it is chosen here for
# CMAKE_INSTALL_PREFIX, and chosen again when a later configure changes the prefix:
#   bash  share/bash-completion/completions, where bash-completion looks under each of
#         XDG_DATA_DIRS (/usr/local/share and /usr/share when it is unset).
#   zsh   /usr: share/zsh/vendor-completions, where Debian's zsh looks for the functions
#         of packages; any other prefix: share/zsh/site-functions, the local
#         administrator's place, which zsh searches under /usr/local.
#   fish  /usr/local: the directory the installed fish names for vendor completions
#         (pkg-config), since fish reads /usr/local/share only when XDG_DATA_DIRS names
#         it, and that is often unset outside desktop sessions. /usr, another prefix (for
#         ~/.local, share/fish is fish's user data directory), or no fish installed:
#         share/fish/vendor_completions.d under the prefix, fish's own default.
set(ORVEX_BASH_COMPLETION_DIR "" CACHE STRING "Directory of the bash completion (empty: chosen by the prefix)")
set(ORVEX_ZSH_COMPLETION_DIR "" CACHE STRING "Directory of the zsh completion (empty: chosen by the prefix)")
set(ORVEX_FISH_COMPLETION_DIR "" CACHE STRING "Directory of the fish completion (empty: chosen by the prefix)")
cmake_path(SET orvexPrefix NORMALIZE "${CMAKE_INSTALL_PREFIX}/")

set(orvexBashDir "${ORVEX_BASH_COMPLETION_DIR}")
if(orvexBashDir STREQUAL "")
  set(orvexBashDir "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
endif()

set(orvexZshDir "${ORVEX_ZSH_COMPLETION_DIR}")
if(orvexZshDir STREQUAL "" AND orvexPrefix STREQUAL "/usr/")
  set(orvexZshDir "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
elseif(orvexZshDir STREQUAL "")
  set(orvexZshDir "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
endif()

set(orvexFishDir "${ORVEX_FISH_COMPLETION_DIR}")
if(orvexFishDir STREQUAL "" AND orvexPrefix STREQUAL "/usr/local/")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(orvexFishDir fish completionsdir)
  endif()
  if(NOT IS_ABSOLUTE "${orvexFishDir}")
    set(orvexFishDir "")
  endif()
endif()
if(orvexFishDir STREQUAL "")
  set(orvexFishDir "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
endif()
message(STATUS "Completions: bash ${orvexBashDir}, zsh ${orvexZshDir}, fish ${orvexFishDir}")

set(orvexCompletions ${PROJECT_SOURCE_DIR}/completions)
install(FILES ${orvexCompletions}/orvex.bash DESTINATION ${orvexBashDir} RENAME orvex)
install(FILES ${orvexCompletions}/_orvex DESTINATION ${orvexZshDir})
install(FILES ${orvexCompletions}/orvex.fish DESTINATION ${orvexFishDir})
