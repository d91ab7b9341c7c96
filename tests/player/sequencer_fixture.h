// A fixture for the sequencer's tests: MOD modules built in a few lines,
// converted in memory into converted module files, and played tick by tick
// with the voices recorded after every tick.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/base/output_config.h>
#include <tunepak/player/sequencer.h>
#include <tunepak/sound/effect_voices.h>
#include <tunepak/sound/mix_levels.h>
#include <tunepak/sound/voices.h>
#include "tests/support/global_state.h"
#include "tests/support/mod_builder.h"
#include <tunepak/writer/converted_module_writer.h>

namespace tunepak::testing {

using Bytes = std::vector<std::uint8_t>;

// The converted module file of a MOD, made as the tool makes it. The samples
// that the conversion put into the SampleStore go with its record.
inline Bytes convertModule(const Bytes& mod) {
  resetFormatHandlers();
  registerFormatHandler(&modFormatHandler());
  MemoryInputStream stream(mod);
  auto record = loadModuleStream(stream);
  EXPECT_TRUE(record) << "the test module does not load";
  Bytes file = record ? convertedModuleBytes(*record) : Bytes{};
  resetFormatHandlers();
  return file;
}

// A voice as the sequencer left it after one tick.
struct VoiceTick {
  std::uint32_t frequency = 0;  // Hz
  std::uint8_t volume = 0;      // 0..64
  std::uint8_t panning = 0;     // 0..255
  std::uint16_t slot = 0;
  bool trigger = false;         // started in this tick
  std::uint32_t begin = 0;      // where the last start began
};

using TickVoices = std::array<VoiceTick, SequencerVoices>;

class SequencerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unloadSong();
    setSongPasses(1);
    setHeardChannels(AllChannels);
    resetGlobalState();
    outputConfig().voiceCount = 0;
  }
  void TearDown() override {
    unloadSong();
    setSongPasses(1);
    setHeardChannels(AllChannels);
    MixTickHook = &ignoreMixTick;
    resetGlobalState();
    outputConfig().voiceCount = 0;
  }

  // Converts and loads the module; fails the test when it does not load.
  void load(const ModBuilder& mod) {
    std::string error;
    ASSERT_TRUE(loadSong(convertModule(mod.build()), error)) << error;
  }

  // Plays `blocks` blocks through the installed MixTickHook (a tick each at
  // tempo 125) and records the voices after each. The mixer would take each
  // start at the block that follows; here the recording takes it.
  std::vector<TickVoices> playBlocks(int blocks) {
    std::vector<TickVoices> ticks;
    for (int b = 0; b < blocks; ++b) {
      MixTickHook.load()();
      TickVoices now;
      for (std::size_t v = 0; v < SequencerVoices; ++v) {
        Voice& voice = voices[v];
        now[v] = {voice.frequency, voice.volume, voice.panning, voice.slot, voice.trigger == 1, voice.begin};
        voice.trigger = 0;
      }
      ticks.push_back(now);
    }
    return ticks;
  }
};

// The frequency of a period for a sample of `rate` Hz at period 428.
inline std::uint32_t hz(std::uint32_t period, std::uint32_t rate = 8363) {
  return period == 0 ? 0 : rate * 428 / period;
}

}  // namespace tunepak::testing
