# The Debian package (cpack -G DEB): the programs, the message file, the
# manual pages compressed, and the package's copyright and changelog in
# share/doc/floppyset, as Debian's policy asks.

find_program(FLOPPYSET_GZIP gzip REQUIRED)

# Installs SOURCE compressed (gzip -9n: no name or time stored, so the same
# file gives the same bytes) as NAME.gz into DESTINATION. Returns nothing.
function(floppyset_install_gzipped source name destination)
  set(copy ${CMAKE_BINARY_DIR}/gzipped/${name})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${FLOPPYSET_GZIP} -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${name}")
  string(MAKE_C_IDENTIFIER "gzip_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${destination})
endfunction()

foreach(page floppyset.1 floppyset-disk.1)
  if(EXISTS ${CMAKE_SOURCE_DIR}/docs/${page})
    floppyset_install_gzipped(${CMAKE_SOURCE_DIR}/docs/${page} ${page} ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# The changelog's newest entry is the version packaged.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^floppyset \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with no entry for ${PROJECT_VERSION}: ${changelog_top}")
endif()
# A package without a Debian revision is native: its changelog is changelog.gz.
floppyset_install_gzipped(${CMAKE_SOURCE_DIR}/packaging/changelog changelog ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME floppyset)
set(CPACK_PACKAGE_CONTACT
  "floppyset developers <maintainers@users.noreply.c-seed-c71928b4.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "back up a directory onto a numbered set of floppy disks")
# The extended description; the synopsis line is the summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "floppyset copies the data files of the working directory that match a
pattern onto FAT floppy disks labelled DISK1, DISK2 ... LASTn, splitting a
file across disks where it does not fit, and restores them from the set.
It runs its DOS program on an emulated PC, in a text screen in the terminal
or headless from a key script, with floppy disk images, folders of images
or real floppy drives.

floppyset-disk formats, lists and labels disk images, checks a backup set
and compares it with the files it came from, and makes recovery disks
(PAR2 data, with par2) that rebuild damaged or lost disks of a set.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# floppyset-disk recovery runs par2 for the recovery data of a set.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "par2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mtools, dosfstools, kbd | console-setup-linux")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
