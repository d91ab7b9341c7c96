// tunepak-play live on Linux, as a user runs it: the demo module played to
// its end on the sound server (when one was set up for the tests, see
// tests/support/live_sound.h), and, without a server, one line that says so
// and status 1. And on a server of the test's own that goes away mid-song
// (killed, or stopped for good): one line that says so and status 1; one
// stopped for a moment is played on.
#include <gtest/gtest.h>

#include <memory>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <tunepak/sound/waveout/wave_platform.h>
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/live_sound.h"
#include "tests/support/mod_builder.h"
#include "tests/support/sound_server.h"

namespace tunepak::testing {
namespace {

const std::string Tool = TUNEPAK_PLAY;
const std::string DemoModule = TUNEPAK_DEMO_MODULE;
const std::string PulseScript = TUNEPAK_PULSE_SCRIPT;

std::size_t lines(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

TEST(PlayToolLive, TheDemoPlaysToItsEndOnTheSoundServer) {
  TUNEPAK_NEED_LIVE_SOUND();
  ScratchDirectory scratch("tunepak-play-live");
  const ChildResult run = runChild({Tool, DemoModule}, scratch.path());
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_NE(run.output.find("order   3  pattern   1  row "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("finished after 0:30.7"), std::string::npos) << run.output;
}

TEST(PlayToolLive, WithoutASoundServerOneLineSaysSoAndTheStatusIs1) {
  ScratchDirectory scratch("tunepak-play-live");
  std::ofstream(scratch / "client.conf") << "autospawn = no\n";
  const ChildResult run = runChild({Tool, DemoModule}, scratch.path(),
                                   {{"PULSE_SERVER", "unix:" + (scratch / "no-server-here").string()},
                                    {"PULSE_CLIENTCONFIG", (scratch / "client.conf").string()}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(lines(run.errors), 1u) << run.errors;
  const std::string expected = systemPlaysLive() ? "tunepak-play: no wave-output device to play on"
                                                 : "tunepak-play: this build plays only to WAV (--wav";
  EXPECT_EQ(run.errors.rfind(expected, 0), 0u) << run.errors;
}

using Clock = std::chrono::steady_clock;

// A song of 48 rows at speed 6: 5.76 s, a looped note sounding throughout.
Bytes sixSecondSong() {
  ModBuilder mod;
  mod.orders({0});
  std::vector<std::int8_t> saw(400);
  for (std::size_t i = 0; i < saw.size(); ++i) saw[i] = static_cast<std::int8_t>(i % 100 - 50);
  mod.sample(0, ModSample{saw, 0, 40, 0, 400, {}});
  mod.cell(0, 0, 0, ModCell{1, 428});
  mod.cell(0, 47, 1, ModCell{0, 0, 0xD, 0});
  return mod.build();
}

class PlayOnAServerThatGoes : public ::testing::Test {
 protected:
  void SetUp() override {
    TUNEPAK_NEED_LIVE_SOUND();  // the build plays live, and the server's programs are there
  }
  void TearDown() override { stopServer(); }

  void startServer() {
    dir = soundServerDirectory();
    server = std::make_unique<SoundServer>(PulseScript, dir, 1);
    ASSERT_TRUE(server->started()) << server->startErrors();
    writeFile(dir / "song.mod", sixSecondSong());
  }
  void stopServer() {
    if (!server) return;
    if (server->pid() > 0) kill(server->pid(), SIGCONT);  // a stopped one, so that it can end
    server.reset();
    std::filesystem::remove_all(dir);
  }

  struct Played {
    ChildResult run;
    double secondsAfter = 0;  // from the fault to the program's end
  };

  // Plays the song on the server, and once the server plays the program's
  // stream, does `fault` to the server's process.
  Played playAndThen(const std::function<void(int)>& fault) {
    Played played;
    Clock::time_point ended;
    std::thread player([&] {
      played.run = runChild({Tool, "song.mod"}, dir, server->clientEnvironment());
      ended = Clock::now();
    });
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (runChild({"pactl", "list", "short", "sink-inputs"}, dir, server->clientEnvironment()).output.empty() &&
           Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Clock::time_point faultAt = Clock::now();
    fault(server->pid());
    player.join();
    played.secondsAfter = std::chrono::duration<double>(ended - faultAt).count();
    return played;
  }

  std::filesystem::path dir;
  std::unique_ptr<SoundServer> server;
};

TEST_F(PlayOnAServerThatGoes, AKilledOrStoppedServerEndsThePlayWithOneLine) {
  for (const int signal : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(strsignal(signal));
    startServer();
    const Played played = playAndThen([signal](int pid) { kill(pid, signal); });
    EXPECT_EQ(played.run.status, 1);
    EXPECT_EQ(played.run.errors, "tunepak-play: the sound server went away\n");
    EXPECT_EQ(played.run.output.find("after"), std::string::npos) << played.run.output;
    std::printf("server %s: tunepak-play ended %.2f s after\n", strsignal(signal), played.secondsAfter);
    stopServer();
  }
}

TEST_F(PlayOnAServerThatGoes, AServerStoppedForAMomentIsPlayedOn) {
  startServer();
  const Played played = playAndThen([](int pid) {
    kill(pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGCONT);
  });
  EXPECT_EQ(played.run.status, 0) << played.run.errors;
  EXPECT_EQ(played.run.errors, "");
  EXPECT_NE(played.run.output.find("finished after 0:05.7"), std::string::npos) << played.run.output;
}

}  // namespace
}  // namespace tunepak::testing
