# The Debian package, built by CPack from the install rules (`make deb`, or `cpack -G DEB`
# in a build directory). It installs under /usr, and dpkg-shlibdeps works out Depends
# from the libraries the binary links. cmake/DebianLayout.cmake then adds what Debian asks
# of a package beyond the install tree: the copyright file, the changelog and compressed
# manual pages.

# Who answers for the package. A packager who ships it sets their own name and address.
set(ORVEX_MAINTAINER "orvex developers <orvex@example.org>" CACHE STRING
    "Maintainer field of the Debian package: Name <address>")
if(NOT ORVEX_MAINTAINER MATCHES "^[^<>@]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "ORVEX_MAINTAINER '${ORVEX_MAINTAINER}' is not 'Name <user@host.domain>'")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn a request in plain words into a Linux command")
# The long description, in lines that fit Debian's 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "orvex asks OpenAI's chat-completions API for one Linux command that does"
  "what a request in plain words says, shows it, and once the user confirms"
  "runs it with bash (or sh where bash is missing). It needs an OpenAI API key,"
  "which it keeps in ~/.openai_api_key, readable only by its owner.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVEX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The API is reached over HTTPS, which needs the system's certificate authorities.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)

# Read by cmake/DebianLayout.cmake, which CPack runs on the staged tree before packing it.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianLayout.cmake)
set(CPACK_ORVEX_COPYRIGHT ${PROJECT_SOURCE_DIR}/debian/copyright)
set(CPACK_ORVEX_CHANGELOG ${PROJECT_SOURCE_DIR}/debian/changelog)
# The date of every entry in the package, read by CPack before it packs.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackageDate.cmake)
set(CPACK_ORVEX_SOURCE_DIR ${PROJECT_SOURCE_DIR})

include(CPack)
