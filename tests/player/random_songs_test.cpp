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
#include "tests/player/random_song.h"
#include "tests/player/sequencer_fixture.h"

namespace tunepak::testing {
namespace {

constexpr int Songs = 60;
constexpr std::uint32_t MostBlocksPlayed = 20000;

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
