// The wave output on real wave-output devices: the Windows probe under wine
// against a private PulseAudio server whose null sinks play in the mixer's
// own format (21600 frames/s, unsigned 8-bit, stereo) with a real-time clock.
//
// Which device is opened is seen in deviceName: every sink is described by
// its own name, and device 0 is named after the server. What the device
// played is recorded from every sink's monitor and compared with the blocks
// the mixer renders here, natively, for the same sequence: strictly in
// content (whole blocks byte for byte, in order), tolerantly in timing (the
// recording may start and end anywhere and may hold a short glitch).
//
// These tests take the sound server and the clock for themselves: they run
// one at a time, with nothing else beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tunepak/sound/mixer.h>
#include "tests/support/child_process.h"
#include "tests/support/known_sequence.h"
#include "tests/support/recording_match.h"
#include "tests/support/sound_server.h"

namespace tunepak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::BlockMatch;
using testing::Environment;
using testing::matchBlocks;
using testing::positionRate;

const std::string WineRun = TUNEPAK_WINE_RUN;
const std::string PulseScript = TUNEPAK_PULSE_SCRIPT;
const std::string Probe = TUNEPAK_WAVE_OUTPUT_PROBE;

constexpr double NominalBytesPerSecond = 43200.0;  // 21600 frames/s x 2 bytes
constexpr double RateTolerance = 0.03;             // a few per cent
constexpr double PlaySeconds = 3.0;
constexpr auto RecordingLead = std::chrono::milliseconds(1000);  // recording before and after play

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A private PulseAudio server with `sinks` null sinks, for as long as it lives.
class SoundServer : public testing::SoundServer {
 public:
  SoundServer(const fs::path& dir, int sinks) : testing::SoundServer(PulseScript, dir, sinks) {}
};

// No sound server at all: the address leads nowhere, and ALSA, wine's other
// way out, is given an empty configuration, so that a sound card of the
// machine does not count either.
Environment noSoundServer(const fs::path& dir) {
  std::ofstream(dir / "client.conf") << "autospawn = no\n";
  std::ofstream(dir / "empty-alsa.conf");
  return {{"PULSE_SERVER", "unix:" + (dir / "no-server-here").string()},
          {"PULSE_CLIENTCONFIG", (dir / "client.conf").string()},
          {"ALSA_CONFIG_PATH", (dir / "empty-alsa.conf").string()}};
}

// What the probe printed.
struct ProbeReport {
  testing::ChildResult run;
  std::map<std::string, std::string> values;
  testing::PositionReports positions;  // milliseconds, played bytes

  std::string operator[](const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? "(missing)" : it->second;
  }
};

// Runs the probe once; wine-run does not repeat it (see playAndRecord).
ProbeReport runProbe(const std::vector<std::string>& arguments, Environment environment,
                     const fs::path& dir) {
  std::vector<std::string> command = {WineRun, Probe};
  command.insert(command.end(), arguments.begin(), arguments.end());
  environment.emplace_back("TUNEPAK_WINE_RETRY", "0");
  ProbeReport report;
  report.run = testing::runChild(command, dir, environment);
  std::istringstream lines(report.run.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
    if (name == "position") {
      const auto comma = value.find(',');
      report.positions.emplace_back(std::stod(value.substr(0, comma)),
                                    static_cast<std::uint32_t>(std::stoul(value.substr(comma + 1))));
    } else {
      report.values[name] = value;
    }
  }
  return report;
}

std::string describe(const ProbeReport& report) {
  return "probe exit status " + std::to_string(report.run.status) + ", printed:\n" + report.run.output +
         "\nwine said:\n" + report.run.errors;
}

// As runProbe, once more if wine itself fell over.
ProbeReport runProbeAgainIfWineFell(const std::vector<std::string>& arguments, const Environment& environment,
                                    const fs::path& dir) {
  ProbeReport report = runProbe(arguments, environment, dir);
  if (report.run.status == testing::WineCrashedAtExit) report = runProbe(arguments, environment, dir);
  return report;
}

// ---- Which device ----------------------------------------------------------

class WaveDevicesUnderWine : public ::testing::Test {
 protected:
  void SetUp() override { dir = testing::soundServerDirectory(); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(WaveDevicesUnderWine, WithThreeSinksDeviceTwoIsOpened) {
  SoundServer server(dir, 3);
  ASSERT_TRUE(server.started()) << server.startErrors();
  const ProbeReport report = runProbeAgainIfWineFell({"devices"}, server.clientEnvironment(), dir);

  ASSERT_EQ(report.run.status, 0) << describe(report);
  EXPECT_EQ(report["devices"], "4") << describe(report);  // the default device and three sinks
  EXPECT_EQ(report["detect"], "1");
  EXPECT_EQ(report["open"], "1");
  EXPECT_EQ(report["deviceName"], report["device.2"]);
  EXPECT_EQ(report["deviceName"].rfind("tunepak_sink", 0), 0u) << report["deviceName"];
  EXPECT_EQ(report["outputFlags"], "1");  // the sinks are stereo
  EXPECT_EQ(report["closed"], "1");
}

TEST_F(WaveDevicesUnderWine, WithOneSinkTheDefaultDeviceIsOpened) {
  SoundServer server(dir, 1);
  ASSERT_TRUE(server.started()) << server.startErrors();
  const ProbeReport report = runProbeAgainIfWineFell({"devices"}, server.clientEnvironment(), dir);

  ASSERT_EQ(report.run.status, 0) << describe(report);
  EXPECT_EQ(report["devices"], "2") << describe(report);  // no device 2
  EXPECT_EQ(report["detect"], "1");
  EXPECT_EQ(report["open"], "1");
  EXPECT_EQ(report["deviceName"], report["mapper"]);
  EXPECT_EQ(report["closed"], "1");
}

TEST_F(WaveDevicesUnderWine, WithoutASoundServerNothingIsDetectedAndOpeningFails) {
  const ProbeReport report = runProbeAgainIfWineFell({"play", "1"}, noSoundServer(dir), dir);

  ASSERT_EQ(report.run.status, 0) << describe(report);
  EXPECT_EQ(report["devices"], "0") << describe(report);
  EXPECT_EQ(report["detect"], "0");
  EXPECT_EQ(report["open"], "0");
  EXPECT_TRUE(report.positions.empty());  // nothing played
  EXPECT_EQ(report["closed"], "1");
}

// ---- What the device played ------------------------------------------------

class PlaybackUnderWine : public WaveDevicesUnderWine {};

// Plays the known sequence while every sink's monitor is recorded. The
// recordings start a second before the probe and end a second after it.
struct Recorded {
  ProbeReport report;
  std::map<std::string, Bytes> recordings;  // by sink name
};

Recorded playAndRecordOnce(const SoundServer& server, int sinks, const fs::path& dir) {
  Recorded out;
  std::vector<std::unique_ptr<testing::BackgroundChild>> recorders;
  for (int i = 1; i <= sinks; ++i) {
    const std::string sink = "tunepak_sink" + std::to_string(i);
    recorders.push_back(std::make_unique<testing::BackgroundChild>(
        std::vector<std::string>{"parec", "--raw", "--latency-msec=20", "--device=" + sink + ".monitor",
                                 "--format=u8", "--channels=2", "--rate=21600"},
        dir / (sink + ".raw"), server.clientEnvironment()));
  }
  std::this_thread::sleep_for(RecordingLead);
  out.report = runProbe({"play", std::to_string(PlaySeconds)}, server.clientEnvironment(), dir);
  std::this_thread::sleep_for(RecordingLead);
  for (auto& recorder : recorders) recorder->stop();
  for (int i = 1; i <= sinks; ++i) {
    const std::string sink = "tunepak_sink" + std::to_string(i);
    out.recordings[sink] = readFile(dir / (sink + ".raw"));
  }
  return out;
}

// As playAndRecordOnce, all of it once more if wine itself fell over.
Recorded playAndRecord(const SoundServer& server, int sinks, const fs::path& dir) {
  Recorded out = playAndRecordOnce(server, sinks, dir);
  if (out.report.run.status == testing::WineCrashedAtExit) out = playAndRecordOnce(server, sinks, dir);
  return out;
}

// The blocks that must have reached the sink: every block the device had
// played by the last position report, less the ~100 ms by which the
// position leads what the sink has taken.
std::size_t blocksSurelyPlayed(const ProbeReport& report) {
  if (report.positions.empty()) return 0;
  const std::size_t played = report.positions.back().second / BlockBytes;
  return played > 10 ? played - 10 : 0;
}

TEST_F(PlaybackUnderWine, DeviceTwoPlaysTheMixersBlocksAndItsPositionKeepsTime) {
  constexpr int Sinks = 3;
  SoundServer server(dir, Sinks);
  ASSERT_TRUE(server.started()) << server.startErrors();
  const Recorded recorded = playAndRecord(server, Sinks, dir);
  const ProbeReport& report = recorded.report;
  ASSERT_EQ(report.run.status, 0) << describe(report);
  ASSERT_EQ(report["open"], "1") << describe(report);
  ASSERT_NE(report["timer"], "0") << describe(report);
  const std::string playedSink = report["deviceName"];
  ASSERT_EQ(recorded.recordings.count(playedSink), 1u) << "device 2 is no sink: " << playedSink;

  const std::uint32_t rendered = static_cast<std::uint32_t>(std::stoul(report["blocks"]));
  const std::size_t expected = blocksSurelyPlayed(report);
  ASSERT_GE(expected, 100u) << "the device played too little: " << describe(report);
  ASSERT_GE(rendered, expected);
  const Bytes reference = testing::renderKnownSequence(rendered);

  // Content: the blocks the mixer renders, whole and in order, on device 2's sink.
  const BlockMatch played = matchBlocks(reference, expected, recorded.recordings.at(playedSink));
  EXPECT_GE(played.found, expected * 9 / 10) << playedSink << ": " << describe(played);
  EXPECT_GE(played.longestRun, 50u) << playedSink << ": " << describe(played);
  EXPECT_LE(played.runs, 4u) << playedSink << ": " << describe(played);
  for (const auto& [sink, recording] : recorded.recordings) {
    if (sink == playedSink) continue;
    EXPECT_EQ(matchBlocks(reference, expected, recording).found, 0u) << sink << " played something too";
  }

  // Timing: the played-byte count runs at 43200 bytes per second and never goes back.
  for (std::size_t i = 1; i < report.positions.size(); ++i) {
    ASSERT_GE(report.positions[i].second, report.positions[i - 1].second) << "at " << report.positions[i].first;
  }
  const double rate = positionRate(report.positions, 500.0);
  std::printf("%s (device 2): %s; position %.0f bytes/s; %u blocks rendered\n", playedSink.c_str(),
              describe(played).c_str(), rate, rendered);
  EXPECT_NEAR(rate, NominalBytesPerSecond, NominalBytesPerSecond * RateTolerance);
  // Every block rendered was asked for by the device: ten ahead, one per 864 bytes played.
  EXPECT_NEAR(static_cast<double>(rendered), report.positions.back().second / double(BlockBytes) + 10, 5);
}

TEST_F(PlaybackUnderWine, TheDefaultDeviceOfOneSinkPlaysTheMixersBlocks) {
  constexpr int Sinks = 1;
  SoundServer server(dir, Sinks);
  ASSERT_TRUE(server.started()) << server.startErrors();
  const Recorded recorded = playAndRecord(server, Sinks, dir);
  const ProbeReport& report = recorded.report;
  ASSERT_EQ(report.run.status, 0) << describe(report);
  ASSERT_EQ(report["open"], "1") << describe(report);

  const std::uint32_t rendered = static_cast<std::uint32_t>(std::stoul(report["blocks"]));
  const std::size_t expected = blocksSurelyPlayed(report);
  ASSERT_GE(expected, 100u) << "the device played too little: " << describe(report);
  const Bytes reference = testing::renderKnownSequence(rendered);
  const BlockMatch played = matchBlocks(reference, expected, recorded.recordings.at("tunepak_sink1"));
  std::printf("tunepak_sink1 (default device): %s\n", describe(played).c_str());
  EXPECT_GE(played.found, expected * 9 / 10) << describe(played);
  EXPECT_GE(played.longestRun, 50u) << describe(played);
}

}  // namespace
}  // namespace tunepak
