// The tests that play through the system's own wave output on a real sound
// server. They run where a server was set up for them: TUNEPAK_LIVE_SOUND=1
// in the environment, with PULSE_SERVER and PULSE_CLIENTCONFIG pointing at a
// private PulseAudio whose null sinks tunepak_sink1 (the default) and
// tunepak_sink2 take the mixer's format (scripts/ci-live-sound.sh starts
// one). Elsewhere they are skipped, so that the suite never depends on a
// server, or plays through a user's speakers; where they were asked for, a
// server that cannot be reached fails them instead of skipping them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <tunepak/sound/waveout/sound_driver.h>
#include <tunepak/sound/waveout/wave_platform.h>

namespace tunepak::testing {

inline bool liveSoundConfigured() {
  const char* value = std::getenv("TUNEPAK_LIVE_SOUND");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace tunepak::testing

// At the start of a test: skips it unless live sound was set up, and fails
// it when the build or the server cannot play.
#define TUNEPAK_NEED_LIVE_SOUND()                                                                   \
  do {                                                                                              \
    if (!::tunepak::testing::liveSoundConfigured()) {                                               \
      GTEST_SKIP() << "no sound server set up for the tests (TUNEPAK_LIVE_SOUND; see scripts/ci-live-sound.sh)"; \
    }                                                                                               \
    ASSERT_TRUE(::tunepak::systemPlaysLive()) << "TUNEPAK_LIVE_SOUND is set, but this build has no live sound"; \
    ::tunepak::setWavePlatform(nullptr);                                                            \
    ASSERT_EQ(::tunepak::soundDriver().detectDevice(), 1)                                           \
        << "TUNEPAK_LIVE_SOUND is set, but no sound server answers at PULSE_SERVER";                \
  } while (false)
