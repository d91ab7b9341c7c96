# Packages of an install tree, made by cpack in the build tree:
#   cpack -G DEB   a Debian package (programs, manual pages, library, headers,
#                  the CMake package and tunepak.pc), its run-time
#                  dependencies found by dpkg-shlibdeps;
#   cpack -G ZIP   a .zip of the same install tree, as the Windows build makes it.
# Plain `cpack` makes the DEB on Linux and the ZIP for Windows.
set(CPACK_PACKAGE_NAME tunepak)
set(CPACK_PACKAGE_VENDOR "tunepak")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MOD tracker module converter and playback library")
set(CPACK_PACKAGE_DESCRIPTION "tunepak converts four-channel MOD tracker modules into compact converted
module files made for a small playback engine, and carries that engine as a
library: a sample store, eight voices and a mixer of 8-bit stereo at 21600 Hz,
and a sequencer that plays a converted file.

This package holds the programs tunepak (the converter), tunepak-inspect
(what a file holds, what a conversion keeps and loses) and tunepak-play
(playback, and rendering into WAV files), their manual pages, and the
tunepak library with its headers, a CMake package and a pkg-config file.")
set(TUNEPAK_PACKAGE_MAINTAINER "tunepak maintainers <maintainers@tunepak.invalid>"
  CACHE STRING "The maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT ${TUNEPAK_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)  # the programs without their debug information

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
# A host linking the static library links the sound server's client library
# as well (found through pkg-config, also by tunepakConfig.cmake).
if(TUNEPAK_LIVE_PULSE AND NOT BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpulse-dev, pkgconf")
endif()

include(CPack)
