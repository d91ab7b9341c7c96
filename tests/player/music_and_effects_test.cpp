// A song and sound effects together: the effects add to the song's sums and
// change nothing of it; a seek moves the song and leaves the effects alone;
// fadeOutSong fades the music and stops the song where the fade ends.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include <tunepak/base/input_stream.h>
#include <tunepak/loader/track_encoder.h>
#include <tunepak/sound/effect_voices.h>
#include <tunepak/sound/mix_levels.h>
#include <tunepak/sound/mixer.h>
#include "tests/player/sequencer_fixture.h"

namespace tunepak::testing {
namespace {

using MusicAndEffectsTest = SequencerTest;

// Reads the whole demo module and converts it to the form loadSong takes. The empty braces are the
// end-of-stream iterator; if the file cannot be opened, the range is empty and convertModule is
// handed no bytes.
Bytes demoSong() {
  std::ifstream in(TUNEPAK_DEMO_MODULE, std::ios::binary);
  return convertModule(Bytes{std::istreambuf_iterator<char>(in), {}});
}

// Loads a generated sample and returns its slot. A loopEnd of 0 makes it a one-shot; otherwise it
// loops from 0 to loopEnd. The bytes step by 37 and wrap at 256, so the wave varies strongly and
// repeats only after 256 samples.
std::uint16_t loadEffect(std::size_t length, std::uint32_t loopEnd) {
  std::vector<std::uint8_t> data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 37);
  MemoryInputStream stream(data);
  return loadSampleData(stream, static_cast<std::uint32_t>(length), 0, loopEnd,
                        loopEnd != 0 ? (FlagSigned | FlagLooped) : FlagSigned);
}

// Effects started at given blocks: a looped one stopped later, one-shots,
// one that takes a voice from another.
struct Sequence {
  std::uint16_t loop, shot;
  // To be called before the block is rendered, so that what it starts is heard from that block on.
  // The looped effects of blocks 1 and 6 sound until block 12 stops them all.
  void at(int block) const {
    switch (block) {
      case 1: playEffect(loop, 11025, 64, 40, 5); break;
      case 3: playEffect(shot, 22050, 50, 200, 5); playEffect(shot, 8000, 64, 128, 1); break;
      case 6: playEffect(loop, 16000, 30, 255, 2); playEffect(shot, 30000, 64, 0, 9); break;
      case 9: playEffect(shot, 44100, 64, 99, 7); break;
      case 12: stopAllEffects(); break;
      default: break;
    }
  }
};

// The accumulators of `blocks` blocks, with the song and, with `effects`,
// the sequence of effects.
std::vector<MixBuffer> sums(bool song, const Sequence* effects, int blocks, std::vector<std::array<Voice, 4>>* songVoices) {
  std::vector<MixBuffer> out;
  std::array<std::uint8_t, BlockBytes> block;
  if (song) startSong(false);
  for (int b = 0; b < blocks; ++b) {
    if (effects != nullptr) effects->at(b);
    renderBlock(block.data(), BlockBytes);
    // Keeps a copy of the 32-bit sums, as the next block reuses the buffer. The 8-bit output in
    // block is ignored: it is too coarse to add up exactly.
    out.push_back(mixBuffer());
    if (songVoices != nullptr) songVoices->push_back({voices[0], voices[1], voices[2], voices[3]});
  }
  if (song) stopSong();
  return out;
}

// Three runs over the same blocks: the song alone, the effects alone and both. The third must
// equal the first two added, accumulator by accumulator.
TEST_F(MusicAndEffectsTest, EffectsAddToTheSongsSumsAndLeaveItsVoicesAsTheyWere) {
  std::string error;
  ASSERT_TRUE(loadSong(demoSong(), error)) << error;
  const Sequence effects{loadEffect(3000, 3000), loadEffect(700, 0)};
  constexpr int Blocks = 20;
  std::vector<std::array<Voice, 4>> alone, together;
  const std::vector<MixBuffer> song = sums(true, nullptr, Blocks, &alone);
  // This run has no startSong, so the test sets the voice count itself: four voices for the song
  // and four for effects.
  outputConfig().voiceCount = 8;
  const std::vector<MixBuffer> sfx = sums(false, &effects, Blocks, nullptr);
  // The voices outlive a run, so the effect voices are given back before the same sequence is
  // played again.
  releaseEffectVoices();
  const std::vector<MixBuffer> both = sums(true, &effects, Blocks, &together);
  EXPECT_EQ(together, alone) << "voices 0..3 are the song's alone";
  for (int b = 0; b < Blocks; ++b) {
    MixBuffer added;
    for (std::size_t c = 0; c < added.size(); ++c) {
      for (std::size_t i = 0; i < added[c].size(); ++i) {
        // Added as unsigned, because an overflow then wraps, where signed addition would be
        // undefined.
        added[c][i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(song[b][c][i]) +
                                                static_cast<std::uint32_t>(sfx[b][c][i]));
      }
    }
    EXPECT_EQ(both[b], added) << "block " << b;
  }
  // Guards against a comparison of silence with silence: at block 5 the loop from block 1 still
  // sounds, and block 13 comes after the stop at 12.
  EXPECT_NE(sfx[5], sfx[13]) << "the effects sound, then stop";
}

TEST_F(MusicAndEffectsTest, ASeekMovesTheSongAndLeavesTheEffectsWhereTheyAre) {
  std::string error;
  ASSERT_TRUE(loadSong(demoSong(), error)) << error;
  startSong(false);
  const EffectHandle e = playEffect(loadEffect(3000, 3000), 11025, 64, 128, 0);
  std::array<std::uint8_t, BlockBytes> block;
  renderBlock(block.data(), BlockBytes);
  // Nothing is rendered between this copy and the comparison, so any difference, even in position,
  // would come from the seek.
  const Voice before = voices[FirstEffectVoice];
  pauseMusic();
  ASSERT_EQ(seekSong(songDurationFrames() / 2), SeekResult::Playing);
  EXPECT_EQ(voices[FirstEffectVoice], before);
  EXPECT_TRUE(effectPlaying(e));
  EXPECT_TRUE(musicPaused()) << "a seek keeps the pause";
  EXPECT_EQ(outputConfig().voiceCount, 8);
}

TEST_F(MusicAndEffectsTest, FadingTheSongOutStopsItWhereTheFadeEndsAndPutsTheVolumeBack) {
  std::string error;
  EXPECT_FALSE(fadeOutSong(100)) << "no song started";
  ASSERT_TRUE(loadSong(demoSong(), error)) << error;
  startSong(false);
  setMusicVolume(200);
  std::array<std::uint8_t, BlockBytes> block;
  renderBlock(block.data(), BlockBytes);
  ASSERT_TRUE(fadeOutSong(200));  // 4320 frames: 10 blocks
  // The volume reaches 0 with the tenth block while the song still counts as playing. Only the
  // eleventh block stops it, comes out as silence (128) and puts the volume back to 200.
  for (int b = 0; b < 10; ++b) {
    renderBlock(block.data(), BlockBytes);
    EXPECT_TRUE(songStatus().playing) << "block " << b;
  }
  EXPECT_EQ(musicVolume(), 0);
  renderBlock(block.data(), BlockBytes);
  EXPECT_FALSE(songStatus().playing);
  for (std::uint8_t byte : block) ASSERT_EQ(byte, 128);
  EXPECT_EQ(musicVolume(), 200);

  // A volume set during the fade takes the stop back.
  startSong(false);
  // 40 ms are 864 frames, two blocks, so the five blocks below run well past the point where the
  // song would have stopped.
  ASSERT_TRUE(fadeOutSong(40));
  setMusicVolume(150);
  for (int b = 0; b < 5; ++b) renderBlock(block.data(), BlockBytes);
  EXPECT_TRUE(songStatus().playing);
}

// A seek moves the song and leaves the fade as it was: a fade-out still
// stops the song where it ends, whichever way the seek goes.
TEST_F(MusicAndEffectsTest, ASeekDuringAFadeOutKeepsTheStopAtItsEnd) {
  std::string error;
  ASSERT_TRUE(loadSong(demoSong(), error)) << error;
  std::array<std::uint8_t, BlockBytes> block;
  // Five blocks have been played when the seek comes, so frame 0 lies behind the song's position
  // and block 20 ahead of it.
  for (const std::uint64_t to : {std::uint64_t{0}, std::uint64_t{20 * BlockFrames}}) {
    SCOPED_TRACE(to);
    startSong(false);
    setMusicVolume(180);
    for (int b = 0; b < 4; ++b) renderBlock(block.data(), BlockBytes);
    ASSERT_TRUE(fadeOutSong(100));  // 5 blocks
    renderBlock(block.data(), BlockBytes);
    ASSERT_EQ(seekSong(to), SeekResult::Playing);
    // One block of the fade was rendered before the seek. Four more finish it and the fifth makes
    // the stop, so five is the most this loop may need.
    for (int b = 0; b < 5 && songStatus().playing; ++b) renderBlock(block.data(), BlockBytes);
    EXPECT_FALSE(songStatus().playing) << "stopped where the fade ended";
    EXPECT_EQ(musicVolume(), 180) << "the volume put back";
  }
}

// Samples are numbered from 1 as in the cells; 0, 32 and a sample without data all give NoSlot.
TEST_F(MusicAndEffectsTest, TheSongsSamplesPlayAsEffectsAtTheirNotesRates) {
  EXPECT_EQ(songSample(1).slot, NoSlot) << "no song";
  std::string error;
  ASSERT_TRUE(loadSong(demoSong(), error)) << error;
  const SongSample kick = songSample(3);  // the demo's one-shot kick: 1600 samples at 8363 Hz, volume 64
  ASSERT_NE(kick.slot, NoSlot);
  EXPECT_EQ(kick.baseRate, 8363);
  EXPECT_EQ(kick.volume, 64);
  EXPECT_EQ(songSample(5).slot, NoSlot) << "no data";
  EXPECT_EQ(songSample(0).slot, NoSlot);
  EXPECT_EQ(songSample(32).slot, NoSlot);
  struct Case {
    std::uint8_t note;
    std::uint32_t rate;
  };
  // Note 48 is period 428 and so the base rate. An octave up doubles it; an octave down halves it,
  // rounded down from 4181.5 to 4181. Notes 24 and 83 are the two ends of the period table, and a
  // note beyond either end gives rate 0.
  for (const Case c : {Case{48, 8363}, Case{60, 16726}, Case{36, 4181}, Case{24, 8363u * 428 / PeriodTable.front()},
                       Case{83, 8363u * 428 / PeriodTable.back()}, Case{23, 0}, Case{84, 0}}) {
    EXPECT_EQ(noteRate(kick.baseRate, c.note), c.rate) << int{c.note};
  }
  const EffectHandle e = playEffect(kick.slot, noteRate(kick.baseRate, 60), kick.volume, 128, 0);
  std::array<std::uint8_t, BlockBytes> block;
  renderBlock(block.data(), BlockBytes);
  // At 16726 Hz the 1600 samples last about 96 ms, some 2066 frames, so the kick still sounds
  // after this first block of 432 and ends within the fifth.
  EXPECT_TRUE(effectPlaying(e));
  for (int b = 0; b < 4; ++b) renderBlock(block.data(), BlockBytes);  // 800 frames of sound at twice the rate
  EXPECT_FALSE(effectPlaying(e));
}

}  // namespace
}  // namespace tunepak::testing
