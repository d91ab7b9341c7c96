// The listener's two settings of the sequencer: how many passes a song
// plays (each later pass goes on as a looping song does, and ends where it
// would come back to where it has been), and which channels are heard (a
// muted channel moves on without a sound, so that hearing it again is exact).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <tunepak/player/play_state.h>
#include "tests/player/sequencer_fixture.h"

namespace tunepak::testing {
namespace {

constexpr std::uint8_t Silence = 128;

// `frames` frames from where the song stands, block by block.
Bytes renderFrames(std::uint64_t frames) {
  Bytes pcm((frames + BlockFrames - 1) / BlockFrames * BlockBytes);
  for (std::size_t at = 0; at < pcm.size(); at += BlockBytes) renderBlock(pcm.data() + at, BlockBytes);
  pcm.resize(2 * frames);
  return pcm;
}

// Speed 1, so that a row lasts one block: looped notes on channel 0 (heard
// on the left) and channel 1 (on the right) from the start, and others on
// the way. With `jumpBack`, order 2 jumps back to order 1 at row 40.
ModBuilder twoSidedSong(bool jumpBack) {
  ModBuilder mod;
  mod.orders({0, 1, 1});
  std::vector<std::int8_t> saw(700);
  for (std::size_t i = 0; i < saw.size(); ++i) saw[i] = static_cast<std::int8_t>(i % 70 * 3 - 100);
  mod.sample(0, ModSample{saw, 0, 50, 100, 600, {}});
  mod.cell(0, 0, 0, ModCell{1, 428, 0xF, 1});
  mod.cell(0, 0, 1, ModCell{1, 320, 0x4, 0x26});
  mod.cell(0, 30, 0, ModCell{0, 0, 0x1, 2});
  mod.cell(1, 10, 1, ModCell{1, 254});
  mod.cell(1, 20, 0, ModCell{1, 214, 0xA, 0x01});
  if (jumpBack) mod.cell(1, 40, 3, ModCell{0, 0, 0xB, 1});
  return mod;
}

class PassesAndChannels : public SequencerTest {};

// A song that ends after its last order plays n times from its start; one
// that jumps back plays on through its loop. Either way the song of n passes
// is what the looping song renders up to its end, then silence.
TEST_F(PassesAndChannels, EachPassGoesOnAsTheLoopingSongAndTheLastEndsIt) {
  for (const bool jumpBack : {false, true}) {
    SCOPED_TRACE(jumpBack ? "jumping back" : "to the end of the order list");
    unloadSong();
    setSongPasses(1);
    load(twoSidedSong(jumpBack));
    const std::uint64_t once = songDurationFrames();
    // The loop's length: the whole song, or from order 1 (where the jump lands) to the end.
    const std::uint64_t loop = jumpBack ? once - songOrderFrame(1) : once;
    startSong(true);
    const Bytes looping = renderFrames(once + 3 * loop + BlockFrames);
    for (const std::uint32_t passes : {2u, 4u}) {
      SCOPED_TRACE(std::to_string(passes) + " passes");
      setSongPasses(passes);
      EXPECT_EQ(songPasses(), passes);
      const std::uint64_t frames = songDurationFrames();
      EXPECT_EQ(frames, once + (passes - 1) * loop);
      EXPECT_EQ(songOrderFrame(1), jumpBack ? once - loop : songOrderFrame(1)) << "the first pass's";
      startSong(false);
      const Bytes played = renderFrames(frames + BlockFrames);
      EXPECT_TRUE(std::equal(played.begin(), played.begin() + static_cast<long>(2 * frames), looping.begin()));
      EXPECT_TRUE(std::all_of(played.begin() + static_cast<long>(2 * frames), played.end(),
                              [](std::uint8_t b) { return b == Silence; }));
      EXPECT_TRUE(songStatus().ended);
      // A seek into a later pass lands where the passes play.
      const std::uint64_t seek = frames - loop / 2;
      ASSERT_EQ(seekSong(seek), SeekResult::Playing);
      const Bytes tail = renderFrames(frames - seek);
      EXPECT_TRUE(std::equal(tail.begin(), tail.end(), looping.begin() + static_cast<long>(2 * seek)));
      EXPECT_EQ(seekSong(frames), SeekResult::Ended);
    }
    setSongPasses(0);
    EXPECT_EQ(songPasses(), 1u) << "0 is taken as 1";
    EXPECT_EQ(songDurationFrames(), once);
  }
}

// Passes are a setting kept for the songs loaded after it, and all of them
// together end, as one pass does, at the first row eight hours in (or, as
// here at speed 1, after as many rows as eight hours hold at speed 6).
TEST_F(PassesAndChannels, PassesHoldForTheNextSongAndEndAfterEightHours) {
  setSongPasses(3);
  load(twoSidedSong(false));
  const std::uint64_t three = songDurationFrames();
  setSongPasses(1);
  EXPECT_EQ(three, 3 * songDurationFrames());
  setSongPasses(UINT32_MAX);
  EXPECT_EQ(songDurationFrames(), std::uint64_t{player::MaxSongRows} * BlockFrames) << "a row at speed 1 lasts a block";
}

// Channel 0 is heard on the left only, channel 1 on the right only: while
// channel 0 is muted the left is silent and the right is what it always was,
// and once it is heard again everything is as if it had never been muted.
TEST_F(PassesAndChannels, AMutedChannelMovesOnWithoutASoundAndComesBackExactly) {
  load(twoSidedSong(false));
  startSong(false);
  const std::uint32_t blocks = 120;
  const Bytes heard = renderFrames(blocks * BlockFrames);
  auto side = [](const Bytes& pcm, std::size_t from, std::size_t to, int channel) {
    Bytes out;
    for (std::size_t i = 2 * from + channel; i < 2 * to; i += 2) out.push_back(pcm[i]);
    return out;
  };

  startSong(false);
  Bytes played = renderFrames(20 * BlockFrames);
  setHeardChannels(0b1110);
  EXPECT_EQ(heardChannels(), 0b1110);
  const Bytes muted = renderFrames(25 * BlockFrames);
  played.insert(played.end(), muted.begin(), muted.end());
  // A seek keeps the channel muted.
  ASSERT_EQ(seekSong(45 * BlockFrames), SeekResult::Playing);
  const Bytes mutedAfterSeek = renderFrames(15 * BlockFrames);
  played.insert(played.end(), mutedAfterSeek.begin(), mutedAfterSeek.end());
  setHeardChannels(AllChannels);
  const Bytes back = renderFrames((blocks - 60) * BlockFrames);
  played.insert(played.end(), back.begin(), back.end());
  ASSERT_EQ(played.size(), heard.size());

  const std::size_t from = 20 * BlockFrames, to = 60 * BlockFrames;
  EXPECT_EQ(side(played, 0, from, 0), side(heard, 0, from, 0));
  const Bytes left = side(played, from, to, 0);
  EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](std::uint8_t b) { return b == Silence; }));
  EXPECT_NE(side(heard, from, to, 0), left) << "channel 0 sounds there";
  EXPECT_EQ(side(played, 0, blocks * BlockFrames, 1), side(heard, 0, blocks * BlockFrames, 1));
  EXPECT_TRUE(std::equal(played.begin() + 2 * to, played.end(), heard.begin() + 2 * to)) << "heard again, exactly";

  // Kept for the next song, and bits above channel 3 do not count.
  setHeardChannels(0xF0 | 0b0001);
  unloadSong();
  load(twoSidedSong(false));
  EXPECT_EQ(heardChannels(), 0b0001);
  startSong(false);
  const Bytes onlyLeft = renderFrames(30 * BlockFrames);
  const Bytes right = side(onlyLeft, 0, 30 * BlockFrames, 1);
  EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](std::uint8_t b) { return b == Silence; }));
  EXPECT_EQ(side(onlyLeft, 0, 30 * BlockFrames, 0), side(heard, 0, 30 * BlockFrames, 0));
}

}  // namespace
}  // namespace tunepak::testing
