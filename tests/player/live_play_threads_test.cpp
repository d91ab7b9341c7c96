// The sequencer playing live on the simulated device, whose timer thread
// renders the ring, while the host's thread reloads songs, starts, stops and
// seeks them and pauses the output; and the same on the Linux sound server's
// platform, whose threads render there (when one was set up for the tests,
// see tests/support/live_sound.h). Run it under ThreadSanitizer (a build
// with -DTUNEPAK_TSAN=ON) for races. TUNEPAK_STRESS_SECONDS sets how long
// each test's host plays (default 2).
//
// Every block is watched at its start by a hook around the sequencer's own:
// on the simulated device it must go into the ring block that the device has
// just left (the ring's rule: rendered once, played once), and a song that
// plays on must count exactly one more block. One test also logs every host call among the
// blocks and replays the log on one thread: the device must have played
// exactly what the replay renders, up to the blocks still in the ring when
// the output stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tunepak/player/sequencer.h>
#include <tunepak/sound/render_lock.h>
#include "tests/sound/wave_fixture.h"
#include "tests/support/live_sound.h"
#include "tests/support/mod_builder.h"
#include <tunepak/writer/mod_conversion.h>

namespace tunepak::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::chrono::milliseconds hostRunTime() {
  const char* seconds = std::getenv("TUNEPAK_STRESS_SECONDS");
  return std::chrono::milliseconds(seconds != nullptr ? std::atol(seconds) * 1000 : 2000);
}

// A song of notes and effects from `seed`: several patterns, looped and
// one-shot samples, speed changes, and now and then a jump or a loop.
Bytes song(unsigned seed) {
  std::mt19937 random(seed);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  ModBuilder mod;
  mod.orders({0, 1, 2, 1});
  for (int s = 0; s < 4; ++s) {
    std::vector<std::int8_t> data(2 * (50 + below(800)));
    for (std::int8_t& v : data) v = static_cast<std::int8_t>(below(256) - 128);
    const auto words = static_cast<std::uint16_t>(data.size() / 2);
    mod.sample(s, ModSample{data, 0, static_cast<std::uint8_t>(30 + below(35)), static_cast<std::uint16_t>(below(words / 2)),
                            s % 2 == 0 ? static_cast<std::uint16_t>(words / 2) : std::uint16_t{1}, {}});
  }
  const int effects[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xC, 0xE, 0xF};
  for (int p = 0; p < 3; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 4; ++c) {
        if (below(3) != 0) continue;
        ModCell cell{static_cast<std::uint8_t>(1 + below(4)), static_cast<std::uint16_t>(113 + below(800)), 0, 0};
        if (below(2) == 0) {
          cell.effect = static_cast<std::uint8_t>(effects[below(14)]);
          cell.param = static_cast<std::uint8_t>(below(256));
          if (cell.effect == 0xF && cell.param == 0) cell.param = 3;
          if (cell.effect == 0xE && (cell.param >> 4) == 0xE) cell.param = 0xE1;
        }
        mod.cell(p, row, c, cell);
      }
    }
  }
  mod.cell(1, 40, 0, ModCell{0, 0, 0xB, 0x02});
  Bytes file;
  std::string error;
  EXPECT_TRUE(convertModBytes(mod.build(), file, error)) << error;
  return file;
}

// A call of the host, or the start of a block, in the order the render lock
// put them in.
struct Event {
  enum Kind { Block, Load, Start, Stop, Pause, Resume, SeekFrame, SeekOrder } kind;
  std::size_t song = 0;      // Load
  bool loop = false;         // Start
  std::uint64_t to = 0;      // SeekFrame: the frame; SeekOrder: the order
  std::size_t played = 0;    // Pause: bytes the device had played in all
};

// What the hook sees; touched only under the render lock.
struct Watch {
  SimulatedWavePlatform* device = nullptr;  // checks the ring while live
  bool logging = false;
  std::vector<Event> events;
  std::size_t rendersThisRun = 0;  // blocks begun since startOutput
  std::size_t blocks = 0;
  std::vector<std::string> faults;
};
Watch watch;

// Around playSongBlock: watches each block as it begins.
void watchedSongBlock() {
  if (mixTickFrame() != 0) {
    playSongBlock();
    return;
  }
  ++watch.blocks;
  if (watch.logging) watch.events.push_back({Event::Block});
  if (watch.device != nullptr) {
    const std::size_t n = watch.rendersThisRun++;
    if (n >= RingBlocks) {
      // Block n goes into the ring block the device left last: it has
      // played n - 9 whole blocks since the ring was queued.
      const std::uint32_t played = watch.device->playedBytes();
      if (played / BlockBytes != n - (RingBlocks - 1) && watch.faults.size() < 10) {
        watch.faults.push_back("block " + std::to_string(n) + " of the run rendered after " + std::to_string(played) +
                               " bytes played");
      }
    }
  }
  const SongStatus before = songStatus();
  playSongBlock();
  const SongStatus after = songStatus();
  if (before.playing && !after.ended && after.blocks != before.blocks + 1 && watch.faults.size() < 10) {
    watch.faults.push_back("a song playing on went from block " + std::to_string(before.blocks) + " to " +
                           std::to_string(after.blocks));
  }
}

// startSong, seekSong and seekSongToOrder install the sequencer's own hook;
// the watch goes back in before the next block.
void startWatched(bool loop) {
  RenderLock lock;
  startSong(loop);
  MixTickHook = &watchedSongBlock;
}

void seekWatched(const Event& e) {
  RenderLock lock;
  if (e.kind == Event::SeekOrder) {
    seekSongToOrder(static_cast<std::uint8_t>(e.to));
  } else {
    seekSong(e.to);
  }
  MixTickHook = &watchedSongBlock;
}

class LivePlayThreadsTest : public WaveOutputTest {
 protected:
  void SetUp() override {
    WaveOutputTest::SetUp();
    unloadSong();
    watch = Watch{};
    for (unsigned s = 0; s < 3; ++s) songs.push_back(song(1000 + s));
    device.useTimerThread();
    MixTickHook = &watchedSongBlock;
  }
  void TearDown() override {
    unloadSong();
    {
      RenderLock lock;
      watch.logging = false;
      watch.device = nullptr;
    }
    WaveOutputTest::TearDown();
  }

  // Makes one call of the host; with `logged`, together with its event
  // under the render lock. Stopping the output waits for the timer thread,
  // so it is made first and logged after.
  void call(Event e, bool logged) {
    switch (e.kind) {
      case Event::Pause:
        soundDriver().stopOutput();
        {
          RenderLock lock;
          e.played = device.played().size();
          if (logged) watch.events.push_back(e);
        }
        return;
      case Event::Resume: {
        {
          RenderLock lock;
          watch.rendersThisRun = 0;
          if (logged) watch.events.push_back(e);
        }
        EXPECT_NE(soundDriver().startOutput(), 0u);
        return;
      }
      default:
        break;
    }
    std::optional<RenderLock> lock;
    if (logged) {
      lock.emplace();
      watch.events.push_back(e);
    }
    std::string error;
    switch (e.kind) {
      case Event::Load: EXPECT_TRUE(loadSong(songs[e.song], error)) << error; break;
      case Event::Start: startWatched(e.loop); break;
      case Event::Stop: stopSong(); break;
      case Event::SeekFrame:
      case Event::SeekOrder: seekWatched(e); break;
      default: break;
    }
  }

  // Opens the device, starts output and, from this thread, reloads, starts,
  // stops, seeks and pauses for a while, then stops and closes. The ring is
  // checked on the simulated device.
  void hostPlays(bool logged, bool simulated = true) {
    ASSERT_EQ(soundDriver().openDevice(), 1);
    {
      RenderLock lock;
      watch.device = simulated ? &device : nullptr;
      watch.logging = logged;
    }
    call({Event::Load, 0}, logged);
    call({Event::Start, 0, true}, logged);
    call({Event::Resume}, logged);
    std::minstd_rand random(20261221);
    const auto until = std::chrono::steady_clock::now() + hostRunTime();
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 30000));
      switch (random() % 7) {
        case 0:
          call({Event::Load, random() % songs.size()}, logged);
          call({Event::Start, 0, random() % 2 == 0}, logged);
          break;
        case 1: call({Event::Start, 0, random() % 2 == 0}, logged); break;
        case 2: call({Event::Stop}, logged); break;
        case 3:
          call({Event::Pause}, logged);
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
          call({Event::Resume}, logged);
          break;
        case 4: call({Event::Load, random() % songs.size()}, logged); break;
        case 5: call({Event::SeekFrame, 0, false, random() % (2 * songDurationFrames() + 1)}, logged); break;
        default: call({Event::SeekOrder, 0, false, random() % 5}, logged); break;
      }
    }
    call({Event::Pause}, logged);
    soundDriver().closeDevice();
    RenderLock lock;
    watch.device = nullptr;
    watch.logging = false;
  }

  std::vector<Bytes> songs;
};

TEST_F(LivePlayThreadsTest, ReloadsStartsStopsSeeksAndPausesFromTheHostDoNotRaceTheTimerThread) {
  hostPlays(false);
  EXPECT_EQ(watch.faults, std::vector<std::string>{});
  EXPECT_EQ(device.readsOutsideLiveMemory(), 0u);
  EXPECT_GE(watch.blocks, 50u) << "the timer thread hardly ran";
  RecordProperty("blocks", static_cast<int>(watch.blocks));
}

TEST_F(LivePlayThreadsTest, ReloadsStartsStopsSeeksAndPausesFromTheHostDoNotRaceTheSoundServersThreads) {
  TUNEPAK_NEED_LIVE_SOUND();  // the system's platform from here on
  hostPlays(false, false);
  EXPECT_EQ(watch.faults, std::vector<std::string>{});
  EXPECT_GE(watch.blocks, 50u) << "the sound server's threads hardly rendered";
  EXPECT_EQ(waveOutputState().ringMemory, 0u);
  RecordProperty("blocks", static_cast<int>(watch.blocks));
}

TEST_F(LivePlayThreadsTest, TheDevicePlaysWhatTheSameCallsAmongTheSameBlocksRenderOnOneThread) {
  hostPlays(true);
  EXPECT_EQ(watch.faults, std::vector<std::string>{});
  const Bytes played = device.played();
  const std::vector<Event> events = watch.events;
  ASSERT_GE(played.size(), 50 * BlockBytes) << "the timer thread hardly ran";
  RecordProperty("blocks", static_cast<int>(watch.blocks));

  // The replay: the same calls among the same blocks, on this thread.
  unloadSong();
  resetVoices();
  MixTickHook = &watchedSongBlock;
  std::vector<Bytes> runs(1);  // the blocks rendered in each output run
  std::vector<std::size_t> playedAt;  // bytes played in all at the end of each run
  std::string error;
  for (const Event& e : events) {
    switch (e.kind) {
      case Event::Block:
        runs.back().resize(runs.back().size() + BlockBytes);
        renderBlock(runs.back().data() + runs.back().size() - BlockBytes, BlockBytes);
        break;
      case Event::Load: ASSERT_TRUE(loadSong(songs[e.song], error)) << error; break;
      case Event::Start: startWatched(e.loop); break;
      case Event::Stop: stopSong(); break;
      case Event::SeekFrame:
      case Event::SeekOrder: seekWatched(e); break;
      case Event::Pause:
        playedAt.push_back(e.played);
        runs.emplace_back();
        break;
      case Event::Resume: break;
    }
  }
  ASSERT_EQ(playedAt.size() + 1, runs.size());
  ASSERT_EQ(playedAt.back(), played.size());
  std::size_t from = 0;
  for (std::size_t r = 0; r < playedAt.size(); ++r) {
    SCOPED_TRACE("output run " + std::to_string(r) + " of " + std::to_string(playedAt.size()));
    const std::size_t count = playedAt[r] - from;
    const Bytes& rendered = runs[r];
    ASSERT_LE(count, rendered.size()) << "the device played more than was rendered";
    // A stop drops at most what the ring held: ten blocks.
    EXPECT_LE(rendered.size() - count, RingBytes) << "blocks were rendered and never played";
    const auto mismatch = std::mismatch(played.begin() + static_cast<std::ptrdiff_t>(from),
                                        played.begin() + static_cast<std::ptrdiff_t>(playedAt[r]), rendered.begin());
    const auto at = static_cast<std::size_t>(mismatch.second - rendered.begin());
    EXPECT_EQ(at, count) << "played block " << at / BlockBytes << " of " << count / BlockBytes << " differs";
    from = playedAt[r];
  }
  RecordProperty("runs", static_cast<int>(playedAt.size()));
}

}  // namespace
}  // namespace tunepak::testing
