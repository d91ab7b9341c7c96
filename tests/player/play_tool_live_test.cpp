// tunepak-play live on Linux, as a user runs it: the demo module played to
// its end on the sound server (when one was set up for the tests, see
// tests/support/live_sound.h), and, without a server, one line that says so
// and status 1.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <tunepak/sound/waveout/wave_platform.h>
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/live_sound.h"

namespace tunepak::testing {
namespace {

const std::string Tool = TUNEPAK_PLAY;
const std::string DemoModule = TUNEPAK_DEMO_MODULE;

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

}  // namespace
}  // namespace tunepak::testing
