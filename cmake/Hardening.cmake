# SPDX-License-Identifier: MIT
# Hardening for the project's own optimised build types, carried by the INTERFACE target
# orvex_hardening so that no flag is set globally. orvex_flags links it, so every object
# that goes into the orvex binary is compiled with it and every executable is linked
# with it.
#
#   PIE                        position-independent executable, so ASLR moves the code too
#   -fstack-protector-strong   canaries in functions with arrays or address-taken locals
#   -D_FORTIFY_SOURCE=2        checked variants of libc calls (__read_chk, ...); glibc
#                              honours it only with optimisation, hence optimised builds only
#   -z relro -z now            full RELRO: every symbol is bound at start-up and the GOT
#                              made read-only
#
# None, the build type of Debian's dh, and an empty one get PIE only: their flags are the
# builder's, in a package dpkg-buildflags' (debian/rules asks it for hardening=+all).
#
# Debug builds get PIE only, since fortification does nothing there. Sanitizer and
# fuzzing builds (ORVEX_SANITIZE, ORVEX_FUZZ) get PIE only as well: the sanitizers do
# their own, finer checking, and fortified libc calls would hide accesses from them.

add_library(orvex_hardening INTERFACE)
# -fPIE rather than CMake's POSITION_INDEPENDENT_CODE, which would compile the static
# libraries with -fPIC: they only ever go into executables, and -fPIC would let GCC
# assume that their functions can be interposed and so not inline them.
target_compile_options(orvex_hardening INTERFACE -fPIE)
target_link_options(orvex_hardening INTERFACE "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>")

set(ORVEX_HARDENED_CONFIGS Release RelWithDebInfo MinSizeRel)

if(NOT ORVEX_SANITIZE AND NOT ORVEX_FUZZ)
  string(REPLACE ";" "," hardenedConfigs "${ORVEX_HARDENED_CONFIGS}")
  set(hardened "$<CONFIG:${hardenedConfigs}>")
  target_compile_options(orvex_hardening INTERFACE
    "$<${hardened}:-fstack-protector-strong>"
    # Undefined first, so that a toolchain which already defines it does not warn.
    "$<${hardened}:-U_FORTIFY_SOURCE>"
    "$<${hardened}:-D_FORTIFY_SOURCE=2>")
  target_link_options(orvex_hardening INTERFACE "$<${hardened}:LINKER:-z,relro,-z,now>")
endif()

# Whether this single-configuration build is hardened, for the tests that check it.
set(ORVEX_HARDENED OFF)
if(NOT ORVEX_SANITIZE AND NOT ORVEX_FUZZ)
  foreach(config IN LISTS ORVEX_HARDENED_CONFIGS)
    string(TOUPPER "${config}" config)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" buildType)
    if(config STREQUAL buildType)
      set(ORVEX_HARDENED ON)
    endif()
  endforeach()
endif()
