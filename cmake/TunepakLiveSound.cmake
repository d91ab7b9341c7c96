# Live playback on Linux: the wave output plays through the sound server's
# client library (libpulse), built in when pkg-config finds it. Without it
# the build goes on with a one-line note (or stops, with TUNEPAK_STRICT), and
# the system's wave output has no device: tunepak-play then renders to WAV
# only. Sets TUNEPAK_LIVE_PULSE and, when on, the target PkgConfig::TUNEPAK_PULSE.
option(TUNEPAK_LIVE_SOUND "Build live playback on the system's audio (Linux: libpulse, when found)" ON)
set(TUNEPAK_LIVE_PULSE OFF)
if(TUNEPAK_LIVE_SOUND AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(TUNEPAK_PULSE QUIET IMPORTED_TARGET libpulse)
  endif()
  if(TUNEPAK_PULSE_FOUND)
    set(TUNEPAK_LIVE_PULSE ON)
    message(STATUS "Live sound: on the sound server, through libpulse ${TUNEPAK_PULSE_VERSION}")
  else()
    tunepak_part_missing("Live sound" "libpulse not found (tunepak-play plays only to WAV)"
      "apt-get install libpulse-dev")
  endif()
endif()
# For scripts that check what a build directory holds.
set(TUNEPAK_LIVE_PULSE_BUILT ${TUNEPAK_LIVE_PULSE} CACHE INTERNAL "live sound on the sound server built in")
