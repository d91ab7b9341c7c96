// Seeking: a song moved to any frame renders, byte for byte, what the whole
// song renders from that frame on, whatever was going on there (a tick
// under way, a row, a slide, a pattern loop, voices sounding in their
// loops); a seek at or past the end ends the song at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/player/click_song.h"
#include "tests/player/sequencer_fixture.h"
#include "tests/support/files.h"

namespace tunepak::testing {
namespace {

// Three orders of two patterns that keep effect memories busy: a long
// looped sample sounding throughout, a one-shot sample, slides, vibrato,
// tone portamento, a pattern loop, a pattern delay, speed and tempo
// changes, a sample offset, and a break into order 2 at row 16.
ModBuilder busySong() {
  ModBuilder mod;
  mod.orders({0, 1, 0});
  std::vector<std::int8_t> wave(6000);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::int8_t>((i * 13) % 200 - 100);
  mod.sample(0, ModSample{wave, 0, 48, 500, 1200, {}});
  std::vector<std::int8_t> hit(3000);
  for (std::size_t i = 0; i < hit.size(); ++i) hit[i] = static_cast<std::int8_t>(((i / 7) % 2 == 0 ? 90 : -90) * (3000 - i) / 3000);
  mod.sample(1, ModSample{hit, 3, 64, 0, 1, {}});
  mod.cell(0, 0, 0, ModCell{1, 428, 0x4, 0x46});
  mod.cell(0, 0, 1, ModCell{2, 214, 0xF, 0x05});
  mod.cell(0, 1, 2, ModCell{0, 0, 0xF, 0x8F});
  mod.cell(0, 2, 0, ModCell{0, 0, 0x4, 0});
  mod.cell(0, 4, 1, ModCell{2, 320, 0x9, 0x04});
  mod.cell(0, 5, 3, ModCell{0, 0, 0xE, 0x60});
  mod.cell(0, 6, 0, ModCell{0, 360, 0x3, 0x06});
  mod.cell(0, 7, 0, ModCell{0, 0, 0x5, 0x02});
  mod.cell(0, 8, 3, ModCell{0, 0, 0xE, 0x62});
  mod.cell(0, 9, 1, ModCell{2, 160, 0xE, 0xE2});
  mod.cell(0, 10, 2, ModCell{0, 0, 0xF, 0xD3});
  mod.cell(0, 12, 1, ModCell{0, 0, 0x1, 0x03});
  mod.cell(0, 20, 0, ModCell{1, 254, 0x0, 0x47});
  mod.cell(0, 24, 1, ModCell{2, 428, 0x9, 0});
  mod.cell(0, 30, 3, ModCell{0, 0, 0xD, 0x16});
  mod.cell(1, 16, 0, ModCell{1, 570, 0x7, 0x38});
  mod.cell(1, 20, 1, ModCell{2, 190, 0xE, 0x93});
  mod.cell(1, 40, 2, ModCell{0, 0, 0xF, 0x03});
  mod.cell(1, 48, 0, ModCell{0, 0, 0xA, 0x03});
  return mod;
}

Bytes demoModule() { return readFile(TUNEPAK_DEMO_MODULE); }

struct SeekSong {
  std::string name;
  Bytes mod;
};

void PrintTo(const SeekSong& s, std::ostream* os) { *os << s.name; }

std::vector<SeekSong> seekSongs() {
  return {{"demo", demoModule()},
          {"busy", busySong().build()},
          {"clicks", clickSong({173, 20, 255}).build()}};
}

// `frames` frames from where the song stands, block by block.
Bytes renderFrames(std::uint64_t frames) {
  Bytes pcm((frames + BlockFrames - 1) / BlockFrames * BlockBytes);
  for (std::size_t at = 0; at < pcm.size(); at += BlockBytes) renderBlock(pcm.data() + at, BlockBytes);
  pcm.resize(2 * frames);
  return pcm;
}

class SeekTest : public SequencerTest, public ::testing::WithParamInterface<SeekSong> {
 protected:
  void SetUp() override {
    SequencerTest::SetUp();
    std::string error;
    ASSERT_TRUE(loadSong(convertModule(GetParam().mod), error)) << error;
  }
};

TEST_P(SeekTest, ARenderFromASeekIsTheWholeRendersTailFromThatFrame) {
  const std::uint64_t end = songDurationFrames();
  ASSERT_GT(end, 10u * BlockFrames);
  const std::uint64_t total = (songDurationBlocks() + 2) * std::uint64_t{BlockFrames};
  startSong(false);
  const Bytes whole = renderFrames(total);

  // The frames of ticks: those of the orders' first rows, and some within.
  std::vector<std::uint64_t> seeks = {0, 1, 431, 432, 433, end / 3, end / 2 + 7, end - 1};
  for (std::uint8_t order = 0; songOrderFrame(order) != NotPlayedFrame; ++order) {
    const std::uint64_t at = songOrderFrame(order);
    seeks.insert(seeks.end(), {at, at + 1, at + 150, at + 2000});  // at the order, inside its first tick and rows
  }
  for (const std::uint64_t seek : seeks) {
    SCOPED_TRACE("seek to frame " + std::to_string(seek) + " of " + std::to_string(end));
    ASSERT_EQ(seekSong(seek), SeekResult::Playing);
    EXPECT_EQ(songStatus().frames, seek);
    const Bytes tail = renderFrames(total - seek);
    ASSERT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + static_cast<long>(2 * seek)))
        << "the first differing frame after the seek: "
        << (std::mismatch(tail.begin(), tail.end(), whole.begin() + static_cast<long>(2 * seek)).first - tail.begin()) / 2;
    EXPECT_TRUE(songStatus().ended);
  }
}

// A seek to a frame at or after where the song stands goes on from there:
// after another seek, after blocks rendered, and in a looping song's next
// pass, what renders is what the whole song renders from that frame.
TEST_P(SeekTest, ASeekForwardFromWhereTheSongStandsRendersTheSameTail) {
  const std::uint64_t end = songDurationFrames();
  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "looping" : "once");
    const std::uint64_t total = (loop ? 2 * end : end) + 3 * BlockFrames;
    startSong(loop);
    const Bytes whole = renderFrames(total);
    startSong(loop);
    std::uint64_t at = 0;
    for (const std::uint64_t seek : {std::uint64_t{1}, end / 5, end / 5, end / 3 + 77, end - 1, end + end / 2}) {
      if (seek >= total) continue;
      SCOPED_TRACE("seek to frame " + std::to_string(seek) + " from " + std::to_string(at));
      ASSERT_EQ(seekSong(seek), loop || seek < end ? SeekResult::Playing : SeekResult::Ended);
      if (seek >= end && !loop) break;
      // Blocks rendered on from there, so that the next seek starts from an odd frame.
      const Bytes some = renderFrames(std::min<std::uint64_t>(3 * BlockFrames + 5, total - seek));
      ASSERT_TRUE(std::equal(some.begin(), some.end(), whole.begin() + static_cast<long>(2 * seek)));
      at = songStatus().frames;
    }
  }
}

TEST_P(SeekTest, ASeekAtOrPastTheEndEndsTheSongAtOnce) {
  const std::uint64_t end = songDurationFrames();
  for (const std::uint64_t seek : {end, end + 1, end + 100000, std::uint64_t{UINT64_MAX}}) {
    SCOPED_TRACE("seek to frame " + std::to_string(seek) + " of " + std::to_string(end));
    EXPECT_EQ(seekSong(seek), SeekResult::Ended);
    const SongStatus s = songStatus();
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(s.frames, end);
    for (std::size_t v = 0; v < SequencerVoices; ++v) EXPECT_EQ(voices[v].frequency, 0u) << "voice " << v;
    const Bytes after = renderFrames(2 * BlockFrames);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](std::uint8_t b) { return b == 128; }));
  }
  EXPECT_EQ(seekSongSeconds(1e30), SeekResult::Ended);
}

TEST_P(SeekTest, SecondsAndOrdersSeekToTheirFrames) {
  const std::uint64_t order1 = songOrderFrame(1);
  if (order1 != NotPlayedFrame) {
    ASSERT_EQ(seekSong(order1), SeekResult::Playing);
    const Bytes byFrame = renderFrames(3000);
    ASSERT_EQ(seekSongToOrder(1), SeekResult::Playing);
    EXPECT_EQ(songStatus().order, 1) << "the status shows the row playing at the seek";
    EXPECT_EQ(renderFrames(3000), byFrame);
  }

  ASSERT_EQ(seekSong(10800 + 3), SeekResult::Playing);
  const Bytes atHalfASecond = renderFrames(3000);
  ASSERT_EQ(seekSongSeconds(0.5 + 2.6 / MixFrameRate), SeekResult::Playing) << "to the nearest frame";
  EXPECT_EQ(renderFrames(3000), atHalfASecond);
  ASSERT_EQ(seekSongSeconds(-3), SeekResult::Playing);
  EXPECT_EQ(songStatus().frames, 0u);

  EXPECT_EQ(seekSongToOrder(127), SeekResult::OrderNotPlayed);
  EXPECT_EQ(songStatus().frames, 0u) << "nothing changed";
}

INSTANTIATE_TEST_SUITE_P(Songs, SeekTest, ::testing::ValuesIn(seekSongs()),
                         [](const ::testing::TestParamInfo<SeekSong>& info) { return info.param.name; });

TEST_F(SequencerTest, ALoopingSongSeeksPastItsEndIntoItsNextPass) {
  load(busySong());
  const std::uint64_t end = songDurationFrames();
  startSong(true);
  const std::uint64_t total = 2 * end + 5000;
  const Bytes looping = renderFrames(total);
  const std::uint64_t seek = end + end / 2 + 3;
  ASSERT_EQ(seekSong(seek), SeekResult::Playing) << "a started song keeps its loop";
  const Bytes tail = renderFrames(total - seek);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), looping.begin() + static_cast<long>(2 * seek)));
}

TEST_F(SequencerTest, AnOrderEnteredFirstByAJumpSeeksToTheRowItLandsOn) {
  load(busySong());
  // The break at order 0 row 30 lands on order 1 row 16; order 2 comes after order 1's 64 rows.
  ASSERT_EQ(seekSongToOrder(1), SeekResult::Playing);
  EXPECT_EQ(songStatus().order, 1);
  EXPECT_EQ(songStatus().row, 16);
  EXPECT_EQ(songOrderFrame(3), NotPlayedFrame);
  unloadSong();
  EXPECT_EQ(seekSong(0), SeekResult::NoSong);
  EXPECT_EQ(seekSongToOrder(0), SeekResult::NoSong);
}

}  // namespace
}  // namespace tunepak::testing
