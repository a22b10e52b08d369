# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged tree of the Debian package, before
# it is packed: what Debian's policy asks of a package beyond what `cmake --install` puts
# in place, so that lintian finds nothing to object to.
#   usr/share/doc/orvex/copyright      the machine-readable copyright file
#   usr/share/doc/orvex/changelog.gz   the changelog of a native package
#   usr/share/man/*/*.gz               manual pages compressed
# gzip -9n leaves the file name and time stamp out, so that the package is reproducible.

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")

file(GLOB_RECURSE pages "${root}/share/man/*")
list(FILTER pages EXCLUDE REGEX "\\.gz$")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_ORVEX_COPYRIGHT}" "${doc}/copyright")
execute_process(COMMAND gzip -9nc "${CPACK_ORVEX_CHANGELOG}" OUTPUT_FILE "${doc}/changelog.gz"
                COMMAND_ERROR_IS_FATAL ANY)
# Modes as Debian wants them, whatever the packager's umask.
file(CHMOD_RECURSE "${root}/share/doc" DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
