# Live playback on Linux: the wave output plays through the sound server's
# client library (libpulse), built in when pkg-config finds its headers.
# Nothing of it is linked: the library is loaded by name when playback first
# asks for the server (sound/waveout/pulse_library.h), so that the programs
# and a host's program start without it and run where it is not installed.
# Without the headers the build goes on with a one-line note (or stops, with
# TUNEPAK_STRICT), and the system's wave output has no device: tunepak-play
# then renders to WAV only. Sets TUNEPAK_LIVE_PULSE and, when on,
# TUNEPAK_PULSE_INCLUDE_DIRS and TUNEPAK_PULSE_CFLAGS_OTHER.
option(TUNEPAK_LIVE_SOUND "Build live playback on the system's audio (Linux: libpulse, when found)" ON)
set(TUNEPAK_LIVE_PULSE OFF)
if(TUNEPAK_LIVE_SOUND AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(TUNEPAK_PULSE QUIET libpulse)
  endif()
  if(TUNEPAK_PULSE_FOUND)
    set(TUNEPAK_LIVE_PULSE ON)
    message(STATUS "Live sound: on the sound server, through libpulse ${TUNEPAK_PULSE_VERSION} (loaded when playback starts)")
  else()
    tunepak_part_missing("Live sound" "libpulse not found (tunepak-play plays only to WAV)"
      "apt-get install libpulse-dev")
  endif()
endif()
# For scripts that check what a build directory holds.
set(TUNEPAK_LIVE_PULSE_BUILT ${TUNEPAK_LIVE_PULSE} CACHE INTERNAL "live sound on the sound server built in")
