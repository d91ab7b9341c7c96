# Packages of an install tree, made by cpack in the build tree:
#   cpack -G DEB   a Debian package (programs, manual pages, library, headers,
#                  the CMake package and tunepak.pc), its run-time
#                  dependencies found by dpkg-shlibdeps; made from a shared
#                  build (the package preset: cmake --workflow --preset deb),
#                  it ships libtunepak.so.0;
#   cpack -G ZIP   a .zip of the same install tree, as the Windows build makes it.
# Plain `cpack` makes the DEB on Linux and the ZIP for Windows.
set(CPACK_PACKAGE_NAME tunepak)
if(BUILD_SHARED_LIBS)
  set(library_form "libtunepak.so.0")
else()
  set(library_form "static")
endif()
set(CPACK_PACKAGE_VENDOR "tunepak")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MOD tracker module converter and playback library")
set(CPACK_PACKAGE_DESCRIPTION "tunepak converts four-channel MOD tracker modules into compact converted
module files made for a small playback engine, and carries that engine as a
library: a sample store, eight voices and a mixer of 8-bit stereo at 21600 Hz,
and a sequencer that plays a converted file.

This package holds the programs tunepak (the converter), tunepak-inspect
(what a file holds, what a conversion keeps and loses), tunepak-play
(playback, and rendering into WAV files) and tunepak-unpack (a converted
file back to its MOD) with their manual pages, and the tunepak library
(${library_form}) with its headers, a CMake package and a
pkg-config file.
tunepak is free software under the MIT licence.")
set(TUNEPAK_PACKAGE_MAINTAINER "tunepak maintainers <maintainers@tunepak.invalid>"
  CACHE STRING "The maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT ${TUNEPAK_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)  # the programs without their debug information
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tunepak-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_FILE_NAME tunepak-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)  # the .zip unpacks into tunepak-VERSION-win32/

# Debian: tunepak_VERSION_ARCH.deb, installed under /usr (the generator's default prefix).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TUNEPAK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shared build's programs need the library of this same package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Live playback loads the sound server's client library when it starts, so
# dpkg-shlibdeps cannot see it: without it the programs play only to WAV.
if(TUNEPAK_LIVE_PULSE)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpulse0")
endif()
# The shared library: its shlibs entry for the packages built against it, and
# the system's library cache brought up to date by dpkg's trigger.
if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  file(WRITE ${PROJECT_BINARY_DIR}/package/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package/triggers)
endif()

# What Debian asks of every package, in its own install component that only
# the Debian package installs: the copyright in Debian's machine-readable
# form, made from LICENSE; the changelog (cmake/debian/changelog, whose first
# entry must be this version's); and lintian's overrides, each with its reason.
if(NOT WIN32 AND TUNEPAK_GZIP)
  set(debian ${PROJECT_SOURCE_DIR}/cmake/debian)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${debian}/changelog)

  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" copyright_line "${license}")
  set(TUNEPAK_COPYRIGHT "${CMAKE_MATCH_1}")
  string(FIND "${license}" "Permission is hereby granted" terms_start)
  if(NOT copyright_line OR terms_start EQUAL -1)
    message(FATAL_ERROR "LICENSE: no copyright line or no MIT permission notice")
  endif()
  string(SUBSTRING "${license}" ${terms_start} -1 terms)
  string(STRIP "${terms}" terms)
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")  # an empty line of the text is " ."
  string(REPLACE "\n" "\n " terms "${terms}")
  set(TUNEPAK_LICENSE_TEXT " ${terms}")
  configure_file(${debian}/copyright.in ${PROJECT_BINARY_DIR}/package/copyright @ONLY)

  file(STRINGS ${debian}/changelog changelog_top LIMIT_COUNT 1)
  if(NOT changelog_top MATCHES "^tunepak \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog: the first entry is not for version ${PROJECT_VERSION}")
  endif()
  set(changelog ${PROJECT_BINARY_DIR}/package/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND sh -c "\"$0\" -9n < \"$1\" > \"$2\"" ${TUNEPAK_GZIP} ${debian}/changelog ${changelog}
    DEPENDS ${debian}/changelog VERBATIM)
  add_custom_target(tunepak_debian_changelog ALL DEPENDS ${changelog})

  install(FILES ${PROJECT_BINARY_DIR}/package/copyright ${changelog}
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${debian}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    RENAME tunepak COMPONENT debian EXCLUDE_FROM_ALL)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};tunepak;ALL;/"
    "${PROJECT_BINARY_DIR};tunepak;debian;/")
endif()

include(CPack)
