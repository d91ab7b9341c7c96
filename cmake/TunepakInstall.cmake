# Installation: the programs, the tunepak library, its public headers under
# include/tunepak/, a CMake package exporting tunepak::tunepak, and tunepak.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers a host may include, with everything they include in turn.
# Hosts and the headers themselves write #include <tunepak/sound/playback.h>:
# only include/ is searched.
set(TUNEPAK_PUBLIC_HEADERS
  base/export.h
  base/heap.h
  base/input_stream.h
  base/standard_streams.h
  base/last_error.h
  base/output_config.h
  loader/load_sequence.h
  loader/mod_reader.h
  loader/module_record.h
  loader/track_encoder.h
  samples/sample_store.h
  writer/converted_module_reader.h
  writer/converted_module_writer.h
  writer/mod_conversion.h
  writer/mod_writer.h
  sound/effect_voices.h
  sound/mix_levels.h
  sound/mixer.h
  sound/playback.h
  sound/voices.h
  sound/waveout/simulated_wave_platform.h
  sound/waveout/sound_driver.h
  sound/waveout/wave_platform.h
  sound/wave_file.h)
if(TARGET tunepak_player)
  list(APPEND TUNEPAK_PUBLIC_HEADERS player/sequencer.h player/song_events.h)
endif()

foreach(header IN LISTS TUNEPAK_PUBLIC_HEADERS)
  # What a public header declares is the shared library's interface (base/export.h).
  file(STRINGS ${header} unmarked REGEX "^namespace tunepak [^T]|^namespace tunepak {")
  if(unmarked)
    message(FATAL_ERROR "${header}: a public header must open its namespace as 'namespace tunepak TUNEPAK_API {'")
  endif()
  get_filename_component(directory ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tunepak/${directory} COMPONENT development)
endforeach()
# The C interface and its version: <tunepak/tunepak.h>, <tunepak/version.h>.
install(FILES api/tunepak.h ${TUNEPAK_BUILD_INCLUDE_DIR}/tunepak/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tunepak COMPONENT development)

target_include_directories(tunepak PUBLIC
  $<BUILD_INTERFACE:${TUNEPAK_BUILD_INCLUDE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS tunepak EXPORT tunepakTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The converter is in the CMake package too, as tunepak::converter, for
# tunepak_add_songs (cmake/TunepakSongs.cmake).
set_target_properties(tunepak_cli PROPERTIES EXPORT_NAME converter)
install(TARGETS tunepak_cli EXPORT tunepakTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program IN ITEMS tunepak_inspect tunepak_play tunepak_unpack)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The manual pages, compressed as Debian installs them where gzip is at hand.
if(NOT WIN32)
  file(GLOB TUNEPAK_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
  find_program(TUNEPAK_GZIP gzip)
  if(TUNEPAK_GZIP)
    set(compressed_pages)
    foreach(page IN LISTS TUNEPAK_MAN_PAGES)
      get_filename_component(name ${page} NAME)
      set(compressed ${PROJECT_BINARY_DIR}/man/${name}.gz)
      add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND sh -c "\"$0\" -9n < \"$1\" > \"$2\"" ${TUNEPAK_GZIP} ${page} ${compressed}
        DEPENDS ${page} VERBATIM)
      list(APPEND compressed_pages ${compressed})
    endforeach()
    add_custom_target(tunepak_man_pages ALL DEPENDS ${compressed_pages})
    install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${TUNEPAK_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

# Bash completion: one script for all the programs, installed under each
# one's name, since bash-completion loads completions/NAME for the command
# NAME.
if(NOT WIN32)
  foreach(program IN ITEMS tunepak tunepak-inspect tunepak-play tunepak-unpack)
    install(FILES ${PROJECT_SOURCE_DIR}/completion/tunepak
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
  endforeach()
endif()

# The CMake package, installed and in the build tree: a host finds either with
# find_package(tunepak), the build tree with -Dtunepak_DIR=BUILD_DIR.
set(TUNEPAK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tunepak)
install(EXPORT tunepakTargets NAMESPACE tunepak:: FILE tunepakTargets.cmake DESTINATION ${TUNEPAK_CMAKE_DIR})

# What a host links besides the library, derived from what the library links:
# a pkg-config module for each PkgConfig:: target, -lNAME for a system
# library, -pthread for Threads::Threads. A host of the static library links
# them itself, as plain `pkg-config --libs` and the CMake package give them;
# the shared library brings them along.
set(link_modules)
set(link_flags)
set(package_dependencies)
get_target_property(library_links tunepak LINK_LIBRARIES)
if(NOT library_links)
  set(library_links "")  # links nothing (not ...-NOTFOUND)
endif()
foreach(item IN LISTS library_links)
  set(pkg_prefix "")
  if(item MATCHES "^PkgConfig::(.+)$")
    set(pkg_prefix ${CMAKE_MATCH_1})
  endif()
  if(pkg_prefix AND DEFINED ${pkg_prefix}_MODULE_NAME)
    list(APPEND link_modules ${${pkg_prefix}_MODULE_NAME})
    string(APPEND package_dependencies
      "find_dependency(PkgConfig)\n"
      "if(NOT TARGET ${item})\n"
      "  pkg_check_modules(${pkg_prefix} REQUIRED QUIET IMPORTED_TARGET ${${pkg_prefix}_MODULE_NAME})\n"
      "endif()\n")
  elseif(item STREQUAL "Threads::Threads")
    list(APPEND link_flags -pthread)
    string(APPEND package_dependencies "find_dependency(Threads)\n")
  elseif(item MATCHES "^[A-Za-z0-9_.+-]+$" AND NOT TARGET ${item})
    list(APPEND link_flags -l${item})
  elseif(NOT item MATCHES "^-" OR item MATCHES "[$<>]")
    message(FATAL_ERROR "tunepak links ${item}: say in cmake/TunepakInstall.cmake what a host links for it")
  else()
    list(APPEND link_flags ${item})
  endif()
endforeach()
list(JOIN link_modules ", " link_modules)
list(JOIN link_flags " " link_flags)
set(TUNEPAK_PC_REQUIRES "")
set(TUNEPAK_PC_LIBS "")
set(TUNEPAK_PACKAGE_DEPENDENCIES "")
if(NOT BUILD_SHARED_LIBS)
  set(TUNEPAK_PC_REQUIRES "${link_modules}")
  if(link_flags)
    set(TUNEPAK_PC_LIBS " ${link_flags}")
  endif()
  set(TUNEPAK_PACKAGE_DEPENDENCIES "${package_dependencies}")
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tunepakConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/tunepakConfig.cmake
  INSTALL_DESTINATION ${TUNEPAK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tunepakConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/tunepakConfig.cmake ${PROJECT_BINARY_DIR}/tunepakConfigVersion.cmake
  DESTINATION ${TUNEPAK_CMAKE_DIR})
# tunepak_add_songs, beside both configurations of the package.
foreach(file IN ITEMS tunepakSongs.cmake tunepakSongSource.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${file} ${PROJECT_BINARY_DIR}/${file} COPYONLY)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/${file} DESTINATION ${TUNEPAK_CMAKE_DIR})
endforeach()

export(EXPORT tunepakTargets NAMESPACE tunepak:: FILE ${PROJECT_BINARY_DIR}/tunepakTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tunepakConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tunepakConfig.cmake
  INSTALL_DESTINATION ${PROJECT_BINARY_DIR} INSTALL_PREFIX ${PROJECT_BINARY_DIR})

# tunepak.pc names the prefix it is installed under, which is known only at
# install time (cmake --install --prefix, or the Debian package's /usr). The
# Windows .zip is unpacked anywhere: its tunepak.pc finds the prefix from
# where it lies itself.
if(WIN32)
  file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix ${pc_to_prefix})
  set(TUNEPAK_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
else()
  set(TUNEPAK_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tunepak.pc.in ${PROJECT_BINARY_DIR}/package/tunepak.pc.in @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/package/tunepak.pc.in\" \"${PROJECT_BINARY_DIR}/package/tunepak.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/package/tunepak.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Every public header compiles on its own.
if(TUNEPAK_HAVE_GTEST)
  set(checks)
  foreach(header IN LISTS TUNEPAK_PUBLIC_HEADERS)
    string(MAKE_C_IDENTIFIER ${header} name)
    set(check ${PROJECT_BINARY_DIR}/header_checks/${name}.cpp)
    file(GENERATE OUTPUT ${check} CONTENT "#include <tunepak/${header}>\n#include <tunepak/${header}>\n")
    list(APPEND checks ${check})
  endforeach()
  add_library(tunepak_header_checks OBJECT ${checks})
  target_include_directories(tunepak_header_checks PRIVATE ${TUNEPAK_BUILD_INCLUDE_DIR})
  target_link_libraries(tunepak_header_checks PRIVATE tunepak_warnings)
endif()
