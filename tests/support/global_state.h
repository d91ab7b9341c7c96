// Puts the process-wide state of the loader, the sample store and the mix
// levels back to how
// a run starts, so that every test begins from the same place.
#pragma once

#include <gtest/gtest.h>

#include <tunepak/base/heap.h>
#include <tunepak/base/last_error.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/effect_voices.h>
#include <tunepak/sound/mix_levels.h>

namespace tunepak::testing {

inline void resetGlobalState() {
  // No effect voices, full volumes, the music running.
  releaseEffectVoices();
  setMusicVolume(FullGroupVolume);
  setEffectsVolume(FullGroupVolume);
  resumeMusic();
  resetFormatHandlers();
  sampleStore().clear();
  failAllocationsAfter(-1);
  clearLastError();
}

// A test fixture that starts and ends with a fresh process-wide state.
class FreshState : public ::testing::Test {
 protected:
  void SetUp() override { resetGlobalState(); }
  void TearDown() override { resetGlobalState(); }
};

}  // namespace tunepak::testing
