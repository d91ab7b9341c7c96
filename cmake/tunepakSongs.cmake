# tunepak_add_songs(TARGET target SONGS a.mod b.mod ... [HEADER name.h])
#
# Builds songs into a program: at build time each MOD is converted by the
# package's converter (tunepak::converter, the installed or the build tree's
# `tunepak`) and its converted module file compiled into TARGET as a
# constant array. The generated header (tunepak_songs.h unless HEADER names
# another), on TARGET's include path, declares for each song
#
#     extern const unsigned char tunepak_song_NAME[];  /* the file's bytes */
#     extern const size_t tunepak_song_NAME_size;     /* their number */
#
# in C and C++ alike, where NAME is the MOD's file name without its last
# extension, every character other than a letter, a digit or _ made _
# ("boss-theme.v2.mod" gives tunepak_song_boss_theme_v2). Two songs of one
# call that come to the same NAME stop the configuration with both file
# names. A song is converted again when its MOD (or the converter) changes;
# a MOD that does not convert fails the build with its name and the
# converter's message. Relative SONGS are taken from the current source
# directory. TUNEPAK_CONVERTER, when set, names another converter to run (a
# cross build's host program): its path, or a program found on the PATH.
set(_tunepak_song_source_script "${CMAKE_CURRENT_LIST_DIR}/tunepakSongSource.cmake")

function(tunepak_add_songs)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;HEADER" "SONGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tunepak_add_songs: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TARGET OR NOT TARGET "${arg_TARGET}")
    message(FATAL_ERROR "tunepak_add_songs: TARGET must name a target (given: \"${arg_TARGET}\")")
  endif()
  if(NOT arg_SONGS)
    message(FATAL_ERROR "tunepak_add_songs: no SONGS for ${arg_TARGET}")
  endif()
  if(NOT arg_HEADER)
    set(arg_HEADER tunepak_songs.h)
  endif()
  if(NOT arg_HEADER MATCHES "^[A-Za-z0-9_.-]+\\.h$")
    message(FATAL_ERROR "tunepak_add_songs: HEADER must be a file name ending in .h (given: ${arg_HEADER})")
  endif()

  if(TUNEPAK_CONVERTER)
    # A path, or a program's name looked for as the shell would (the build
    # depends on the file itself).
    if(IS_ABSOLUTE "${TUNEPAK_CONVERTER}")
      set(converter "${TUNEPAK_CONVERTER}")
    else()
      find_program(converter NAMES "${TUNEPAK_CONVERTER}" NO_CACHE)
    endif()
    if(NOT EXISTS "${converter}")
      message(FATAL_ERROR "tunepak_add_songs: TUNEPAK_CONVERTER names no program (given: ${TUNEPAK_CONVERTER})")
    endif()
  elseif(TARGET tunepak::converter)
    set(converter "$<TARGET_FILE:tunepak::converter>")
  else()
    message(FATAL_ERROR "tunepak_add_songs: the package has no converter (tunepak::converter); set TUNEPAK_CONVERTER")
  endif()

  # The generated files of one target and header, in a folder of their own.
  string(MAKE_C_IDENTIFIER "${arg_TARGET}_${arg_HEADER}" folder)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/tunepak_songs/${folder}")
  get_property(taken GLOBAL PROPERTY TUNEPAK_SONG_FOLDERS)
  if("${dir}" IN_LIST taken)
    message(FATAL_ERROR "tunepak_add_songs: ${arg_TARGET} has songs in ${arg_HEADER} already; "
                        "give them all in one call, or another HEADER")
  endif()
  set_property(GLOBAL APPEND PROPERTY TUNEPAK_SONG_FOLDERS "${dir}")

  # C++ when the project compiles C++, else C: the source reads the same in both.
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  set(extension c)
  if(CXX IN_LIST languages)
    set(extension cpp)
  endif()

  set(names)
  set(sources)
  set(declarations)
  foreach(song IN LISTS arg_SONGS)
    get_filename_component(path "${song}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(stem "${path}" NAME_WLE)
    string(REGEX REPLACE "[^A-Za-z0-9_]" "_" stem "${stem}")
    set(name "tunepak_song_${stem}")
    list(FIND names "${name}" earlier)
    if(NOT earlier EQUAL -1)
      list(GET arg_SONGS ${earlier} other)
      message(FATAL_ERROR "tunepak_add_songs: ${other} and ${song} both make ${name}; rename one of them")
    endif()
    list(APPEND names "${name}")

    set(source "${dir}/${name}.${extension}")
    add_custom_command(OUTPUT "${source}"
      COMMAND "${CMAKE_COMMAND}" "-DCONVERTER=${converter}" "-DSONG=${path}" "-DNAME=${name}"
              "-DHEADER=${arg_HEADER}" "-DOUTPUT=${source}" -P "${_tunepak_song_source_script}"
      DEPENDS "${path}" "${converter}" "${_tunepak_song_source_script}"
      COMMENT "Converting ${song} into ${name}"
      VERBATIM)
    list(APPEND sources "${source}")
    get_filename_component(file_name "${path}" NAME)
    string(APPEND declarations
      "/* ${file_name} */\n"
      "extern const unsigned char ${name}[];\n"
      "extern const size_t ${name}_size;\n")
  endforeach()

  set(header "${dir}/${arg_HEADER}")
  file(CONFIGURE OUTPUT "${header}" @ONLY CONTENT
"/* Songs built into ${arg_TARGET} by tunepak_add_songs: each a converted
 * module file, for tunepak's loadSong. Generated; do not edit. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern \"C\" {
#endif

${declarations}
#ifdef __cplusplus
}
#endif
")
  target_sources("${arg_TARGET}" PRIVATE ${sources} "${header}")
  target_include_directories("${arg_TARGET}" PRIVATE "${dir}")
endfunction()
