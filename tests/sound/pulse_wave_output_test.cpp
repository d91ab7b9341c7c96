// The wave output on the Linux sound server: the system's own platform
// playing through a private PulseAudio whose null sinks take the mixer's
// format (21600 frames/s, unsigned 8-bit, stereo) with a real-time clock.
//
// What the device played is recorded from the sinks' monitors and compared
// with the blocks the mixer renders for the same known sequence: strictly in
// content (whole blocks byte for byte, in order), tolerantly in timing (the
// recording may start and end anywhere and hold a short glitch). The cases
// that need the server are skipped unless it was set up for them (see
// tests/support/live_sound.h); those without a server always run.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tunepak/sound/waveout/sound_driver.h>
#include <tunepak/sound/waveout/wave_output.h>
#include <tunepak/sound/waveout/wave_platform.h>
#include "tests/sound/wave_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/known_sequence.h"
#include "tests/support/live_sound.h"
#include "tests/support/recording_match.h"

namespace tunepak::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr double NominalBytesPerSecond = 43200.0;  // 21600 frames/s x 2 bytes
constexpr double RateTolerance = 0.03;
constexpr auto RecordingLead = std::chrono::milliseconds(1000);  // recording before and after play
constexpr auto PositionInterval = std::chrono::milliseconds(50);
const std::string DefaultSink = "tunepak_sink1";
const std::string OtherSink = "tunepak_sink2";

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Entries of a directory of /proc/self: the process's threads or open files.
std::size_t countEntries(const char* directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) ++count;
  return count;
}

// The process's threads, once their number has held for 20 ms (or after a
// second): a thread that has ended, and been joined, is still listed in
// /proc for a moment.
std::size_t settledThreadCount() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  std::size_t count = countEntries("/proc/self/task");
  auto heldSince = Clock::now();
  while (Clock::now() < deadline && Clock::now() - heldSince < std::chrono::milliseconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::size_t now = countEntries("/proc/self/task");
    if (now != count) {
      count = now;
      heldSince = Clock::now();
    }
  }
  return count;
}

// The process's threads. A thread is started and ended first, so that a
// runtime thread that comes with the first one (ThreadSanitizer's) is there
// already and is not taken for one left behind.
std::size_t countThreads() {
  std::thread([] {}).join();
  return settledThreadCount();
}

// Sets an environment variable for as long as it lives, then puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class PulseWaveOutputTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    resetWaveOutputState();
    setWavePlatform(nullptr);
    outputConfig().mixRate = 21600;
    outputConfig().outputFlags = OutputStereo;
    outputConfig().voiceCount = SequenceVoiceCount;
  }
  void TearDown() override {
    if (waveOutputState().ringMemory != 0) closeDevice();
    resetWaveOutputState();
    SoundTest::TearDown();
  }

  ScratchDirectory scratch{"tunepak-pulse"};
};

// ---- Without a server ------------------------------------------------------

// A server that takes the connection and hangs up at once, in a process of
// its own, for as long as it lives.
class RefusingServer {
 public:
  explicit RefusingServer(const fs::path& socketPath) {
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client >= 0) close(client);
      }
    }
    close(listener);
  }
  ~RefusingServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  RefusingServer(const RefusingServer&) = delete;
  RefusingServer& operator=(const RefusingServer&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST_F(PulseWaveOutputTest, WithoutAServerOrWithARefusingOneNothingOpensAndNothingIsLeftRunning) {
  if (!systemPlaysLive()) GTEST_SKIP() << "this build has no live sound";
  std::ofstream(scratch.path() / "client.conf") << "autospawn = no\n";
  ScopedEnvironment config("PULSE_CLIENTCONFIG", (scratch.path() / "client.conf").string());
  RefusingServer refusing(scratch.path() / "refuses");
  ASSERT_TRUE(refusing.running());

  for (const std::string server : {"nowhere", "refuses"}) {
    SCOPED_TRACE(server);
    ScopedEnvironment address("PULSE_SERVER", "unix:" + (scratch.path() / server).string());
    const std::size_t threads = countThreads();
    const std::size_t files = countEntries("/proc/self/fd");

    EXPECT_EQ(soundDriver().detectDevice(), 0);
    EXPECT_EQ(soundDriver().openDevice(), 0);
    EXPECT_EQ(waveOutputState().ringMemory, 0u);
    EXPECT_EQ(waveOutputState().ringData, nullptr);
    EXPECT_EQ(settledThreadCount(), threads) << "a thread was left running";
    EXPECT_EQ(countEntries("/proc/self/fd"), files) << "a connection or file was left open";
  }
}

// ---- With the server -------------------------------------------------------

// What one play of the known sequence gave.
struct Played {
  int opened = 0;
  std::string deviceName;
  TimerId timer = 0;
  std::uint32_t blocks = 0;  // rendered in all
  PositionReports positions;
  std::map<std::string, Bytes> recordings;  // by sink
};

// Plays the known sequence through the SoundDriver for `seconds` while the
// monitors of `sinks` are recorded, from a second before to a second after.
Played playAndRecord(const std::vector<std::string>& sinks, double seconds, const fs::path& dir) {
  Played out;
  std::vector<std::unique_ptr<BackgroundChild>> recorders;
  for (const std::string& sink : sinks) {
    recorders.push_back(std::make_unique<BackgroundChild>(
        std::vector<std::string>{"parec", "--raw", "--latency-msec=20", "--device=" + sink + ".monitor",
                                 "--format=u8", "--channels=2", "--rate=21600"},
        dir / (sink + ".raw")));
  }
  std::this_thread::sleep_for(RecordingLead);

  SoundDriver& driver = soundDriver();
  out.opened = driver.openDevice();
  if (out.opened == 1) {
    out.deviceName = driver.deviceName != nullptr ? driver.deviceName : "(null)";
    startKnownSequence();
    out.timer = driver.startOutput();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
      std::uint32_t bytes = 0;
      wavePlatform().playedBytes(waveOutputState().waveHandle, bytes);
      out.positions.emplace_back(std::chrono::duration<double, std::milli>(now - start).count(), bytes);
      std::this_thread::sleep_for(PositionInterval);
    }
    driver.stopOutput();
    driver.closeDevice();
    out.blocks = knownSequenceBlocks();
    endKnownSequence();
  }

  std::this_thread::sleep_for(RecordingLead);
  for (auto& recorder : recorders) recorder->stop();
  for (const std::string& sink : sinks) out.recordings[sink] = readFile(dir / (sink + ".raw"));
  return out;
}

// The blocks that must have reached the sink: every block played by the last
// position report, less a ring's worth for the server's lead and the recording.
std::size_t blocksSurelyPlayed(const Played& played) {
  if (played.positions.empty()) return 0;
  const std::size_t blocks = played.positions.back().second / BlockBytes;
  return blocks > RingBlocks ? blocks - RingBlocks : 0;
}

TEST_F(PulseWaveOutputTest, TheDefaultSinkPlaysTheMixersBlocksAndThePositionKeepsTime) {
  TUNEPAK_NEED_LIVE_SOUND();
  const Played played = playAndRecord({DefaultSink, OtherSink}, 3.0, scratch.path());
  ASSERT_EQ(played.opened, 1);
  EXPECT_EQ(played.deviceName, DefaultSink);  // the sink's description
  EXPECT_EQ(outputConfig().outputFlags, OutputStereo);
  ASSERT_NE(played.timer, 0u);

  const std::size_t expected = blocksSurelyPlayed(played);
  ASSERT_GE(expected, 100u) << "the device played too little";
  ASSERT_GE(played.blocks, expected);
  const Bytes reference = renderKnownSequence(played.blocks);

  // Content: the mixer's blocks, whole and in order, on the default sink only.
  const BlockMatch match = matchBlocks(reference, expected, played.recordings.at(DefaultSink));
  EXPECT_GE(match.found, expected * 9 / 10) << describe(match);
  EXPECT_GE(match.longestRun, 50u) << describe(match);
  EXPECT_LE(match.runs, 4u) << describe(match);
  EXPECT_EQ(matchBlocks(reference, expected, played.recordings.at(OtherSink)).found, 0u)
      << OtherSink << " played something too";

  // Timing: the position runs at 43200 bytes per second and never goes back.
  for (std::size_t i = 1; i < played.positions.size(); ++i) {
    ASSERT_GE(played.positions[i].second, played.positions[i - 1].second) << "at " << played.positions[i].first;
  }
  const double rate = positionRate(played.positions, 500.0);
  std::printf("%s: %s; position %.0f bytes/s; %u blocks rendered\n", DefaultSink.c_str(), describe(match).c_str(),
              rate, played.blocks);
  RecordProperty("blocks_found", static_cast<int>(match.found));
  RecordProperty("blocks_expected", static_cast<int>(expected));
  RecordProperty("position_bytes_per_second", static_cast<int>(rate));
  EXPECT_NEAR(rate, NominalBytesPerSecond, NominalBytesPerSecond * RateTolerance);
  // Every block rendered was asked for by the position: ten ahead, one per 864 bytes played.
  EXPECT_NEAR(static_cast<double>(played.blocks), played.positions.back().second / double(BlockBytes) + 10, 5);
}

TEST_F(PulseWaveOutputTest, TheSinkThatTheClientLibraryIsToldToTakeIsTheDevice) {
  TUNEPAK_NEED_LIVE_SOUND();
  ScopedEnvironment sink("PULSE_SINK", OtherSink);
  const Played played = playAndRecord({DefaultSink, OtherSink}, 2.0, scratch.path());
  ASSERT_EQ(played.opened, 1);
  EXPECT_EQ(played.deviceName, OtherSink);

  const std::size_t expected = blocksSurelyPlayed(played);
  ASSERT_GE(expected, 60u) << "the device played too little";
  const Bytes reference = renderKnownSequence(played.blocks);
  const BlockMatch match = matchBlocks(reference, expected, played.recordings.at(OtherSink));
  std::printf("%s (PULSE_SINK): %s\n", OtherSink.c_str(), describe(match).c_str());
  EXPECT_GE(match.found, expected * 9 / 10) << describe(match);
  EXPECT_EQ(matchBlocks(reference, expected, played.recordings.at(DefaultSink)).found, 0u);
}

// A sink of the test's own, loaded into the server for as long as it lives.
class ExtraSink {
 public:
  ExtraSink(const std::string& name, const std::string& description, const fs::path& dir) : dir_(dir) {
    const ChildResult loaded = runChild({"pactl", "load-module", "module-null-sink", "sink_name=" + name,
                                         "sink_properties=device.description=" + description},
                                        dir);
    if (loaded.status == 0) module_ = loaded.output.substr(0, loaded.output.find('\n'));
    errors_ = loaded.errors;
  }
  ~ExtraSink() {
    if (!module_.empty()) runChild({"pactl", "unload-module", module_}, dir_);
  }
  ExtraSink(const ExtraSink&) = delete;
  ExtraSink& operator=(const ExtraSink&) = delete;
  bool loaded() const { return !module_.empty(); }
  const std::string& errors() const { return errors_; }

 private:
  fs::path dir_;
  std::string module_, errors_;
};

TEST_F(PulseWaveOutputTest, TheDeviceNameIsTheSinksDescriptionCutToWholeCharactersThatFit) {
  TUNEPAK_NEED_LIVE_SOUND();
  // 30 bytes, then a two-byte character across the 31-byte limit.
  const std::string fits = "tunepak_long_sink_description_";
  ASSERT_EQ(fits.size(), 30u);
  ExtraSink sink("tunepak_long", fits + "\u00e9_and_more_of_it", scratch.path());
  ASSERT_TRUE(sink.loaded()) << sink.errors();
  ScopedEnvironment chosen("PULSE_SINK", "tunepak_long");
  ASSERT_EQ(soundDriver().detectDevice(), 1);
  ASSERT_EQ(soundDriver().openDevice(), 1);
  EXPECT_EQ(std::string(soundDriver().deviceName), fits);
  closeDevice();
}

TEST_F(PulseWaveOutputTest, ASinkThatDoesNotExistIsNoDevice) {
  TUNEPAK_NEED_LIVE_SOUND();
  ScopedEnvironment sink("PULSE_SINK", "no_such_sink");
  const std::size_t threads = countThreads();
  EXPECT_EQ(soundDriver().detectDevice(), 0);
  EXPECT_EQ(soundDriver().openDevice(), 0);
  EXPECT_EQ(waveOutputState().ringMemory, 0u);
  EXPECT_EQ(settledThreadCount(), threads);
}

// The platform's calls one by one, with their winmm answers.
TEST_F(PulseWaveOutputTest, ResetStopsThePositionAtZeroAndCloseWaitsForTheHeader) {
  TUNEPAK_NEED_LIVE_SOUND();
  WavePlatform& platform = wavePlatform();
  ASSERT_EQ(platform.deviceCount(), 1u);
  WaveOutCaps caps;
  EXPECT_EQ(platform.deviceCaps(1, caps), WaveBadDeviceId);
  ASSERT_EQ(platform.deviceCaps(WaveMapper, caps), WaveSuccess);
  EXPECT_EQ(std::string(caps.szPname), DefaultSink);
  EXPECT_EQ(caps.wChannels, 2);

  PcmWaveFormat format{WaveFormatPcm, 2, 21600, 43200, 2, 8};
  WaveHandle handle = 0;
  ASSERT_EQ(platform.open(handle, WaveMapper, format), WaveSuccess);
  WaveHandle second = 0;
  EXPECT_EQ(platform.open(second, WaveMapper, format), WaveAllocated);

  Bytes ring(RingBytes, 128);
  WaveHeader header;
  header.lpData = ring.data();
  header.dwBufferLength = RingBytes;
  header.dwFlags = HeaderBeginLoop | HeaderEndLoop;
  header.dwLoops = LoopForever;
  EXPECT_EQ(platform.write(handle, header), WaveUnprepared);
  ASSERT_EQ(platform.prepareHeader(handle, header), WaveSuccess);
  std::uint32_t played = 1;
  ASSERT_EQ(platform.playedBytes(handle, played), WaveSuccess);
  EXPECT_EQ(played, 0u) << "nothing plays before the header is queued";

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(platform.write(handle, header), WaveSuccess);
    EXPECT_EQ(header.dwFlags & (HeaderInQueue | HeaderDone), HeaderInQueue);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    platform.playedBytes(handle, played);
    EXPECT_GT(played, 8640u) << "the ring loops on";   // 400 ms is 17280 bytes
    EXPECT_LT(played, 20000u);
    EXPECT_EQ(platform.unprepareHeader(handle, header), WaveStillPlaying);
    EXPECT_EQ(platform.close(handle), WaveStillPlaying);

    ASSERT_EQ(platform.reset(handle), WaveSuccess);
    EXPECT_EQ(header.dwFlags & (HeaderInQueue | HeaderDone), HeaderDone);
    platform.playedBytes(handle, played);
    EXPECT_EQ(played, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform.playedBytes(handle, played);
    EXPECT_EQ(played, 0u) << "nothing plays after the reset";
  }
  EXPECT_EQ(platform.unprepareHeader(handle, header), WaveSuccess);
  EXPECT_EQ(platform.close(handle), WaveSuccess);
  EXPECT_EQ(platform.playedBytes(handle, played), WaveInvalidHandle);
}

std::atomic<int> timerCalls{0};
void countTimerCall(std::uint32_t, std::uint32_t, std::uintptr_t user, std::uintptr_t, std::uintptr_t) {
  if (user == 77) ++timerCalls;
}

TEST_F(PulseWaveOutputTest, TheTimerCallsEveryTenMillisecondsOnItsOwnThreadUntilItIsKilled) {
  if (!systemPlaysLive()) GTEST_SKIP() << "this build has no live sound";
  WavePlatform& platform = systemWavePlatform();
  timerCalls = 0;
  const TimerId timer = platform.startPeriodicTimer(RefillPeriodMs, RefillPeriodMs, &countTimerCall, 77);
  ASSERT_NE(timer, 0u);
  EXPECT_EQ(platform.startPeriodicTimer(RefillPeriodMs, RefillPeriodMs, &countTimerCall, 77), 0u)
      << "one timer at a time";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(platform.killTimer(timer), WaveSuccess);
  const int calls = timerCalls.load();
  EXPECT_GE(calls, 25);  // 50 in 500 ms, less what a loaded machine delays
  EXPECT_LE(calls, 51);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(timerCalls.load(), calls) << "a call after the kill";
  EXPECT_EQ(platform.killTimer(timer), TimerRefused);
}

}  // namespace
}  // namespace tunepak::testing
