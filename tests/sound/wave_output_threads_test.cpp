// The sound output with two threads at once: a host thread plays, tunes and
// stops voices and loads and frees samples, while the simulated device's
// own timer thread renders into the ring; and the same on the system's own
// platform with the sound server, where the platform's timer thread renders
// while the client library's thread sends the ring to the server. Run it
// under ThreadSanitizer (a build with -DTUNEPAK_TSAN=ON) for races, and
// under AddressSanitizer for reads of freed blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <tunepak/base/input_stream.h>
#include <tunepak/sound/render_lock.h>
#include "tests/sound/wave_fixture.h"
#include "tests/support/live_sound.h"

namespace tunepak::testing {
namespace {

constexpr auto HostRunTime = std::chrono::milliseconds(2000);
constexpr std::uint32_t VoicesInUse = 4;

// One thing that happened to the sound output, in the order that the render
// lock put it in.
struct Event {
  enum Kind { Block, Load, Free, Play, Volume, Frequency, Panning } kind;
  std::uint32_t voice = 0;
  std::uint32_t value = 0;      // volume, frequency, panning; or the sample's seed
  std::uint16_t slot = 0;       // played, freed, or the slot a load returned
  std::uint32_t begin = 0, end = 0, loopStart = 0, loopEnd = 0;
  std::uint16_t flags = 0;
};

std::vector<Event> events;  // appended to only while holding the render lock
bool recording = false;
std::uint32_t hookBlocks = 0;

// On the timer thread, inside the render: marks the block and pans voice 3
// there, which the block itself must already hear.
void markBlock() {
  if (recording) events.push_back({Event::Block});
  setVoicePanning(3, hookBlocks * 37);
  ++hookBlocks;
}

std::vector<std::uint8_t> sampleBytes(std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(200 + seed % 3000);
  std::minstd_rand random(seed);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Makes the call that `event` describes through the driver table; a load
// stores the slot it returned.
void apply(Event& event) {
  SoundDriver& driver = soundDriver();
  switch (event.kind) {
    case Event::Block:
      break;
    case Event::Load: {
      const std::vector<std::uint8_t> bytes = sampleBytes(event.value);
      MemoryInputStream stream(bytes);
      const auto length = static_cast<std::uint32_t>(bytes.size());
      event.slot = driver.loadSampleData(stream, length, length / 3, length, FlagLooped);
      break;
    }
    case Event::Free:
      driver.freeSample(event.slot);
      break;
    case Event::Play:
      driver.playVoice(event.voice, event.slot, event.begin, event.end, event.loopStart,
                       event.loopEnd, event.flags);
      break;
    case Event::Volume:
      driver.setVoiceVolume(event.voice, event.value);
      break;
    case Event::Frequency:
      driver.setVoiceFrequency(event.voice, event.value);
      break;
    case Event::Panning:
      driver.setVoicePanning(event.voice, event.value);
      break;
  }
}

// A random call of the host, on the samples it has loaded.
Event randomCall(std::minstd_rand& random, const std::vector<Event>& loaded, std::uint32_t& seed) {
  Event e{static_cast<Event::Kind>(1 + random() % 6)};
  e.voice = static_cast<std::uint32_t>(random() % VoicesInUse);
  switch (e.kind) {
    case Event::Load:
      e.value = ++seed;
      break;
    case Event::Free:
    case Event::Play: {
      if (loaded.empty()) return randomCall(random, loaded, seed);
      const Event& sample = loaded[random() % loaded.size()];
      const auto length = static_cast<std::uint32_t>(sampleBytes(sample.value).size());
      e.slot = sample.slot;
      e.end = length;
      e.loopStart = static_cast<std::uint32_t>(random() % (length / 2));
      e.loopEnd = e.loopStart + 1 + static_cast<std::uint32_t>(random() % (length - e.loopStart));
      e.begin = static_cast<std::uint32_t>(random() % e.loopEnd);
      e.flags = random() % 2 == 0 ? FlagLooped : 0;
      break;
    }
    case Event::Volume:
    case Event::Panning:
      e.value = static_cast<std::uint32_t>(random() % 256);
      break;
    case Event::Frequency:
      e.value = static_cast<std::uint32_t>(random() % 8 == 0 ? 0 : 2000 + random() % 60000);
      break;
    case Event::Block:
      break;
  }
  return e;
}

class WaveOutputThreadsTest : public WaveOutputTest {
 protected:
  void SetUp() override {
    WaveOutputTest::SetUp();
    events.clear();
    hookBlocks = 0;
    outputConfig().voiceCount = VoicesInUse;
    device.useTimerThread();
    MixTickHook = &markBlock;
  }
  void TearDown() override {
    recording = false;
    WaveOutputTest::TearDown();
  }

  // Starts output, makes random calls through the driver table from this
  // thread for a while, then stops and closes. With `logged`, each call is
  // made together with its entry in `events` under the render lock, which
  // fixes its place among the blocks; without, the calls take only the
  // locks of the sound output itself.
  void playFromHostThread(bool logged) {
    ASSERT_EQ(soundDriver().openDevice(), 1);
    recording = logged;
    ASSERT_NE(soundDriver().startOutput(), 0u);
    std::minstd_rand random(20240611);
    std::vector<Event> loaded;  // the samples in the store, by their load events
    std::uint32_t seed = 0;
    const auto until = std::chrono::steady_clock::now() + HostRunTime;
    while (std::chrono::steady_clock::now() < until) {
      Event e = randomCall(random, loaded, seed);
      if (logged) {
        RenderLock lock;
        apply(e);
        events.push_back(e);
      } else {
        apply(e);
      }
      if (e.kind == Event::Load && e.slot != LoadFailed) loaded.push_back(e);
      if (e.kind == Event::Free) {
        std::erase_if(loaded, [&](const Event& l) { return l.slot == e.slot; });
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 800));
    }
    soundDriver().stopOutput();
    soundDriver().closeDevice();
    RenderLock lock;
    recording = false;
  }
};

TEST_F(WaveOutputThreadsTest, HostCallsThroughTheTableDoNotRaceTheTimerThread) {
  playFromHostThread(false);
  EXPECT_EQ(device.readsOutsideLiveMemory(), 0u);
  EXPECT_GE(device.played().size(), 20 * BlockBytes) << "the timer thread hardly ran";
  EXPECT_EQ(device.played().size() % 432, 0u);
  EXPECT_GE(hookBlocks, 20u);
}

TEST_F(WaveOutputThreadsTest, HostCallsThroughTheTableDoNotRaceTheSoundServersThreads) {
  TUNEPAK_NEED_LIVE_SOUND();  // the system's platform from here on
  playFromHostThread(false);
  EXPECT_GE(hookBlocks, 20u) << "the timer thread hardly ran";
  EXPECT_EQ(waveOutputState().ringMemory, 0u);
}

TEST_F(WaveOutputThreadsTest, TheSameCallsBetweenTheSameBlocksOnOneThreadGiveTheSameSound) {
  playFromHostThread(true);
  const std::vector<std::uint8_t> played = device.played();
  EXPECT_EQ(device.readsOutsideLiveMemory(), 0u);
  ASSERT_GE(played.size(), 20 * BlockBytes) << "the timer thread hardly ran";
  const auto blocks = std::count_if(events.begin(), events.end(),
                                    [](const Event& e) { return e.kind == Event::Block; });
  ASSERT_GE(static_cast<std::size_t>(blocks) * BlockBytes, played.size());
  RecordProperty("blocks", static_cast<int>(blocks));
  RecordProperty("calls", static_cast<int>(events.size() - blocks));

  resetSoundState();
  outputConfig().voiceCount = VoicesInUse;
  resetVoices();
  MixTickHook = &markBlock;
  hookBlocks = 0;
  std::vector<std::uint8_t> expected;
  expected.reserve(static_cast<std::size_t>(blocks) * BlockBytes);
  for (const Event& logged : events) {
    Event e = logged;
    if (e.kind == Event::Block) {
      expected.resize(expected.size() + BlockBytes);
      renderBlock(expected.data() + expected.size() - BlockBytes, BlockBytes);
    } else {
      apply(e);
      ASSERT_EQ(e.slot, logged.slot) << "a load took another slot";
    }
  }
  expected.resize(played.size());
  std::size_t firstDifference = 0;
  while (firstDifference < played.size() && played[firstDifference] == expected[firstDifference]) {
    ++firstDifference;
  }
  EXPECT_EQ(firstDifference, played.size())
      << "block " << firstDifference / BlockBytes << " of " << played.size() / BlockBytes << " differs";
}

}  // namespace
}  // namespace tunepak::testing
