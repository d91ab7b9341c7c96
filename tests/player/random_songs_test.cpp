// Songs of random notes and effects, played through the mixer: every voice
// the sequencer sets stays within what a voice may be given, and every song
// ends exactly after the duration that was found for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/mixer.h>
#include "tests/player/sequencer_fixture.h"

namespace tunepak::testing {
namespace {

constexpr int Songs = 60;
constexpr std::uint32_t MostBlocksPlayed = 20000;

ModBuilder randomSong(std::mt19937& random) {
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  ModBuilder mod;
  std::vector<std::uint8_t> orders(1 + below(5));
  for (std::uint8_t& o : orders) o = static_cast<std::uint8_t>(below(3));
  mod.orders(orders);
  for (int s = 0; s < 4; ++s) {
    std::vector<std::int8_t> data(2 * (1 + below(600)));
    for (std::int8_t& v : data) v = static_cast<std::int8_t>(below(256) - 128);
    const std::uint16_t words = static_cast<std::uint16_t>(data.size() / 2);
    const std::uint16_t loopStart = static_cast<std::uint16_t>(below(words));
    const std::uint16_t loopLength = below(2) == 0 ? 1 : static_cast<std::uint16_t>(1 + below(words + 10));
    mod.sample(s, ModSample{data, static_cast<std::uint8_t>(below(16)), static_cast<std::uint8_t>(below(70)),
                            loopStart, loopLength, {}});
  }
  for (int p = 0; p <= *std::max_element(orders.begin(), orders.end()); ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 4; ++c) {
        if (below(3) != 0) continue;
        ModCell cell;
        if (below(2) == 0) cell.sample = static_cast<std::uint8_t>(below(6));  // 5 and 6 have no data
        if (below(2) == 0) cell.period = static_cast<std::uint16_t>(below(2) == 0 ? 56 + below(1700) : 0);
        cell.effect = static_cast<std::uint8_t>(below(16));
        cell.param = static_cast<std::uint8_t>(below(256));
        // Jumps, breaks and stops rarely, so that songs play a while.
        const bool flow = cell.effect == 0xB || cell.effect == 0xD || cell.effect == 0xF;
        if (flow && below(12) != 0) cell.effect = static_cast<std::uint8_t>(below(0xB));
        if (cell.effect == 0xF && cell.param == 0 && below(4) != 0) cell.param = 0x7D;
        mod.cell(p, row, c, cell);
      }
    }
  }
  return mod;
}

TEST_F(SequencerTest, RandomSongsKeepEveryVoiceWithinItsLimitsAndEndAfterTheirDuration) {
  std::mt19937 random(20261221);
  std::array<std::uint8_t, BlockBytes> block;
  for (int song = 0; song < Songs; ++song) {
    SCOPED_TRACE("song " + std::to_string(song));
    load(randomSong(random));
    const std::uint32_t duration = songDurationBlocks();
    startSong(false);
    const std::uint32_t played = std::min(duration, MostBlocksPlayed);
    for (std::uint32_t b = 0; b < played; ++b) {
      renderBlock(block.data(), BlockBytes);
      for (std::size_t v = 0; v < SequencerVoices; ++v) {
        const Voice& voice = voices[v];
        ASSERT_LE(voice.volume, 64);
        ASSERT_TRUE(voice.frequency == 0 || (voice.frequency >= 2 && voice.frequency <= 262143)) << voice.frequency;
        if (voice.active == 0) continue;
        const SampleBlock* data = sampleStore().block(voice.slot);
        ASSERT_NE(data, nullptr) << "voice " << v << " plays an empty slot";
        ASSERT_LE(voice.end + GuardSize, data->size());
        if ((voice.flags & FlagLooped) != 0) {
          ASSERT_LT(voice.loopStart, voice.loopEnd);
          ASSERT_LE(voice.loopEnd, voice.end);
          ASSERT_LE(voice.begin, voice.loopEnd);
        } else {
          ASSERT_LT(voice.begin, voice.end);
        }
      }
      // The song ends inside its last block, or at the start of the block after.
      if (b + 1 < duration) {
        ASSERT_FALSE(songStatus().ended) << "block " << b << " of " << duration;
      }
    }
    if (played == duration) {
      if (!songStatus().ended) renderBlock(block.data(), BlockBytes);
      EXPECT_TRUE(songStatus().ended) << "the song plays past its duration of " << duration << " blocks";
      EXPECT_EQ(songStatus().frames, songDurationFrames());
      EXPECT_EQ((songDurationFrames() + BlockFrames - 1) / BlockFrames, duration);
    }
    unloadSong();
  }
}

}  // namespace
}  // namespace tunepak::testing
