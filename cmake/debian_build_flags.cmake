# Debian's hardening in the optimised builds, from dpkg-buildflags where it
# is installed: fortified libc calls, a strong stack protector, format
# checks, and read-only relocations bound at start-up (hardening=+all for
# bind-now). DEB_BUILD_MAINT_OPTIONS set by the user still applies after
# +all. The build type keeps its own optimisation and debug information.
# Sets FLOPPYSET_HARDENED to ON when the flags are in use.
set(FLOPPYSET_HARDENED OFF)
find_program(FLOPPYSET_DPKG_BUILDFLAGS dpkg-buildflags)
if(FLOPPYSET_DPKG_BUILDFLAGS AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug"
   AND NOT FLOPPYSET_SANITIZE AND NOT FLOPPYSET_FUZZ)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env
              "DEB_BUILD_MAINT_OPTIONS=hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}"
              ${FLOPPYSET_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE flags
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O|g)")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
  endforeach()
  set(FLOPPYSET_HARDENED ON)
endif()
