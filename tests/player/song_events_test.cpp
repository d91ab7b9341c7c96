// Song events: every 8xx and E8x of a song arrives once for every time its
// row is heard, in order, with the frame of its row in the song and in the
// output; the end and a looping song's restarts too; none lost or doubled
// across seeks and loops, none from rows a seek passes over; a full queue
// drops the oldest and counts it; and the host polls on its own thread while
// blocks render.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <tunepak/player/song_events.h>
#include <tunepak/sound/mixer.h>
#include "tests/player/sequencer_fixture.h"

namespace tunepak::testing {
namespace {

constexpr std::uint64_t RowFrames = 6 * 432;  // speed 6, tempo 125

// Order 0: sync commands on rows 0, 4 and 10, a pattern loop over rows 16
// and 17 with one at row 16, a pattern delay at row 20 with one, a break at
// row 30; order 1: one at row 0, then to its end.
ModBuilder syncSong() {
  ModBuilder mod;
  mod.orders({0, 1});
  mod.sample(0, ModSample{std::vector<std::int8_t>(64, 40), 0, 64, 0, 32, {}});
  mod.cell(0, 0, 0, ModCell{1, 428});
  mod.cell(0, 0, 1, ModCell{0, 0, 0x8, 0x12});
  mod.cell(0, 4, 2, ModCell{0, 0, 0xE, 0x83});
  mod.cell(0, 10, 3, ModCell{0, 0, 0x8, 0xFF});
  mod.cell(0, 16, 0, ModCell{0, 0, 0xE, 0x60});
  mod.cell(0, 16, 1, ModCell{0, 0, 0x8, 0x40});
  mod.cell(0, 17, 0, ModCell{0, 0, 0xE, 0x61});
  mod.cell(0, 20, 0, ModCell{0, 0, 0xE, 0xE2});
  mod.cell(0, 20, 1, ModCell{0, 0, 0x8, 0x50});
  mod.cell(0, 30, 2, ModCell{0, 0, 0xD, 0x00});
  mod.cell(1, 0, 0, ModCell{0, 0, 0x8, 0x77});
  return mod;
}

SongEvent sync(std::uint8_t order, std::uint8_t row, std::uint8_t channel, std::uint8_t command, std::uint8_t value,
               std::uint64_t rowSlot) {
  return SongEvent{SongEventType::Sync, order, row, channel, command, value, rowSlot * RowFrames, 0};
}

// The song's events from its start, their output frames left 0. Rows are
// counted as heard: the loop plays rows 16 and 17 twice, the delay row 20
// three times over.
std::vector<SongEvent> syncSongEvents() {
  return {sync(0, 0, 1, SyncCommand, 0x12, 0),          sync(0, 4, 2, ExtendedSyncCommand, 3, 4),
          sync(0, 10, 3, SyncCommand, 0xFF, 10),        sync(0, 16, 1, SyncCommand, 0x40, 16),
          sync(0, 16, 1, SyncCommand, 0x40, 18),        sync(0, 20, 1, SyncCommand, 0x50, 22),
          sync(1, 0, 0, SyncCommand, 0x77, 35),
          SongEvent{SongEventType::End, 1, 63, 0, 0, 0, 99 * RowFrames, 0}};
}

std::vector<SongEvent> pollAll() {
  std::vector<SongEvent> events;
  for (SongEvent e; pollSongEvent(e);) events.push_back(e);
  return events;
}

class SongEventsTest : public SequencerTest {
 protected:
  void SetUp() override {
    SequencerTest::SetUp();
    pollAll();
  }

  // Renders `blocks` blocks, polling after each: every event polled lies in
  // the block just rendered.
  std::vector<SongEvent> render(std::uint32_t blocks) {
    std::vector<SongEvent> events;
    std::array<std::uint8_t, BlockBytes> block;
    for (std::uint32_t b = 0; b < blocks; ++b) {
      const std::uint64_t start = mixFramesRendered();
      renderBlock(block.data(), BlockBytes);
      for (const SongEvent& e : pollAll()) {
        EXPECT_GE(e.frame, start);
        EXPECT_LT(e.frame, start + BlockFrames);
        events.push_back(e);
      }
    }
    return events;
  }
};

// `expected` with output frames: heard from `outputStart`, the song's frame
// `songStart` being the first.
std::vector<SongEvent> heardFrom(std::vector<SongEvent> expected, std::uint64_t outputStart, std::uint64_t songStart) {
  std::vector<SongEvent> heard;
  for (SongEvent& e : expected) {
    if (e.songFrame < songStart) continue;
    e.frame = outputStart + (e.songFrame - songStart);
    heard.push_back(e);
  }
  return heard;
}

TEST_F(SongEventsTest, EverySyncCommandArrivesOnceForEveryTimeItsRowIsHeardWithItsFrames) {
  load(syncSong());
  ASSERT_EQ(songDurationFrames(), 99 * RowFrames);
  startSong(false);
  const std::uint64_t start = mixFramesRendered();
  EXPECT_EQ(render(songDurationBlocks() + 3), heardFrom(syncSongEvents(), start, 0));
}

TEST_F(SongEventsTest, ASeekDeliversTheRowsFromItsFrameOnAndNoneItPassesOver) {
  load(syncSong());
  startSong(false);
  const std::vector<SongEvent> all = syncSongEvents();
  std::vector<SongEvent> expected = heardFrom(all, mixFramesRendered(), 0);
  expected.resize(2);  // the rows of the first 30 blocks
  std::vector<SongEvent> got = render(30);

  // Forward to just after row 16's first time, then back to exactly row 10.
  struct Seek {
    std::uint64_t frame;
    std::uint32_t blocks;
  };
  for (const Seek s : {Seek{16 * RowFrames + 100, 60}, Seek{10 * RowFrames, 600}}) {
    ASSERT_EQ(seekSong(s.frame), SeekResult::Playing);
    for (const SongEvent& e : heardFrom(all, mixFramesRendered(), s.frame)) {
      if (e.frame < mixFramesRendered() + s.blocks * BlockFrames) expected.push_back(e);
    }
    const std::vector<SongEvent> more = render(s.blocks);
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.back().type, SongEventType::End);

  // A seek past the end: the end, heard at once.
  ASSERT_EQ(seekSong(UINT64_MAX), SeekResult::Ended);
  const std::vector<SongEvent> end = pollAll();
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].type, SongEventType::End);
  EXPECT_EQ(end[0].frame, mixFramesRendered());
}

TEST_F(SongEventsTest, ALoopingSongReportsItsRestartAndEveryRowAgain) {
  load(syncSong());
  startSong(true);
  const std::uint64_t start = mixFramesRendered();
  const std::uint64_t pass = songDurationFrames();
  std::vector<SongEvent> expected;
  for (std::uint64_t p = 0; p < 3; ++p) {
    if (p > 0) expected.push_back(SongEvent{SongEventType::Restart, 0, 0, 0, 0, 0, p * pass, start + p * pass});
    for (SongEvent e : heardFrom(syncSongEvents(), start + p * pass, 0)) {
      if (e.type == SongEventType::End) continue;
      e.songFrame += p * pass;
      expected.push_back(e);
    }
  }
  std::vector<SongEvent> got = render(static_cast<std::uint32_t>(3 * pass / BlockFrames));
  EXPECT_EQ(got, expected);
}

// Sync commands on all four channels of every row at speed 1: four events a
// block, for ever.
ModBuilder busySong() {
  ModBuilder mod;
  mod.orders({0});
  for (int row = 0; row < 64; ++row) {
    for (int c = 0; c < 4; ++c) mod.cell(0, row, c, ModCell{0, 0, 0x8, static_cast<std::uint8_t>(row * 4 + c)});
  }
  mod.cell(0, 0, 0, ModCell{0, 0, 0xF, 1});  // speed 1 on row 0, whose sync is then lost
  return mod;
}

// The events that the busy song reports over its first `blocks` blocks.
std::uint64_t busySongEvents(std::uint64_t blocks) {
  std::uint64_t events = 0;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const bool firstRow = b % 64 == 0;
    events += firstRow ? 3 : 4;
    if (firstRow && b > 0) ++events;  // the restart
  }
  return events;
}

TEST_F(SongEventsTest, AFullQueueDropsTheOldestAndCountsThem) {
  load(busySong());
  startSong(true);
  const std::uint64_t droppedBefore = songEventsDropped();
  const std::uint64_t start = mixFramesRendered();
  std::array<std::uint8_t, BlockBytes> block;
  constexpr std::uint64_t Blocks = 400;
  for (std::uint64_t b = 0; b < Blocks; ++b) renderBlock(block.data(), BlockBytes);
  const std::vector<SongEvent> kept = pollAll();
  ASSERT_EQ(kept.size(), SongEventCapacity);
  EXPECT_EQ(songEventsDropped() - droppedBefore, busySongEvents(Blocks) - SongEventCapacity);
  EXPECT_EQ(kept.back().frame, start + (Blocks - 1) * BlockFrames) << "the newest are kept";
  for (std::size_t i = 1; i < kept.size(); ++i) ASSERT_GE(kept[i].frame, kept[i - 1].frame);
}

TEST_F(SongEventsTest, TheHostPollsOnItsOwnThreadWhileBlocksRenderAndLosesNone) {
  load(busySong());
  startSong(true);
  const std::uint64_t droppedBefore = songEventsDropped();
  constexpr std::uint64_t Blocks = 3000;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> taken{0};
  std::thread renderer([&] {
    std::array<std::uint8_t, BlockBytes> block;
    for (std::uint64_t b = 0; b < Blocks; ++b) {
      // As a sound thread renders, a little ahead of the host, never so far
      // that the queue could fill, however the threads are scheduled.
      while (busySongEvents(b + 1) - taken.load() > SongEventCapacity / 2) std::this_thread::yield();
      renderBlock(block.data(), BlockBytes);
    }
    done = true;
  });
  std::vector<SongEvent> got;
  while (true) {
    const bool finished = done.load();
    for (SongEvent e; pollSongEvent(e);) {
      got.push_back(e);
      taken.store(got.size());
    }
    if (finished) break;
    std::this_thread::yield();
  }
  renderer.join();
  EXPECT_EQ(songEventsDropped(), droppedBefore);
  EXPECT_EQ(got.size(), busySongEvents(Blocks));
  for (std::size_t i = 1; i < got.size(); ++i) {
    ASSERT_GE(got[i].frame, got[i - 1].frame) << i;
    if (got[i].frame == got[i - 1].frame && got[i].type == SongEventType::Sync &&
        got[i - 1].type == SongEventType::Sync) {
      ASSERT_EQ(got[i].channel, got[i - 1].channel + 1) << i;
    }
  }
}

}  // namespace
}  // namespace tunepak::testing
