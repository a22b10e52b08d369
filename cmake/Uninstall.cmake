# SPDX-License-Identifier: MIT
# Removes what the last `cmake --install` of a build directory installed, as listed in its
# install_manifest.txt, under $DESTDIR when that is set as it was for the install.
# Directories stay, since other software may use them too. `make uninstall` runs this.
# Usage: cmake -DMANIFEST=BUILD_DIR/install_manifest.txt -P cmake/Uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} not found: nothing was installed from this build directory")
endif()
file(STRINGS "${MANIFEST}" files)
set(removed 0)
foreach(file IN LISTS files)
  set(file "$ENV{DESTDIR}${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    # file(REMOVE) says nothing when it cannot remove a file.
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(FATAL_ERROR "cannot remove ${file}")
    endif()
    math(EXPR removed "${removed} + 1")
  endif()
endforeach()
if(removed EQUAL 0)
  message(STATUS "Nothing to remove: none of the files in ${MANIFEST} is there")
endif()
