// tunepak-play on a machine without the sound server's client library: it
// starts, renders the same WAV file as where the library is installed, and,
// asked to play live, says in one line that there is no device to play on.
// The library is taken away from the program alone: it runs in a mount
// namespace of its own (unshare) in which an empty file is mounted over
// libpulse, so that loading it fails as where it is not installed.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tunepak/sound/waveout/wave_platform.h>
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace tunepak::testing {
namespace {

const std::string Tool = TUNEPAK_PLAY;
const std::string DemoModule = TUNEPAK_DEMO_MODULE;

// The file that loading libpulse.so.0 opens on this machine, its links
// followed; empty where it cannot be loaded at all.
std::filesystem::path installedPulseLibrary() {
  void* library = ::dlopen("libpulse.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return {};
  link_map* map = nullptr;
  std::filesystem::path path;
  if (::dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
    path = std::filesystem::canonical(map->l_name);
  }
  ::dlclose(library);
  return path;
}

class PlayToolWithoutPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = installedPulseLibrary();
    if (library_.empty()) return;  // absent already: the program runs as it is
    std::ofstream(scratch_ / "empty").close();
    const ChildResult probe = runChild(withoutPulse({"test", "!", "-s", library_.string()}), scratch_.path());
    if (probe.status != 0) GTEST_SKIP() << "no mount namespace to hide " << library_ << " in: " << probe.errors;
  }

  // `argv` run where libpulse cannot be loaded, and no sound server is
  // named that it could reach if it were.
  std::vector<std::string> withoutPulse(std::vector<std::string> argv) const {
    if (library_.empty()) return argv;
    std::vector<std::string> command{"unshare", "--mount"};
    if (::geteuid() != 0) command.insert(command.end(), {"--user", "--map-root-user"});
    command.insert(command.end(), {"sh", "-c", "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"",
                                   (scratch_ / "empty").string(), library_.string()});
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
  }

  ChildResult run(const std::vector<std::string>& argv) const {
    return runChild(withoutPulse(argv), scratch_.path(),
                    {{"PULSE_SERVER", "unix:" + (scratch_ / "no-server-here").string()}});
  }

  ScratchDirectory scratch_{"tunepak-play-no-pulse"};
  std::filesystem::path library_;
};

TEST_F(PlayToolWithoutPulse, RendersTheSameWavAndSaysInOneLineThatItCannotPlayLive) {
  const ChildResult rendered = run({Tool, DemoModule, "--wav", "demo.wav"});
  ASSERT_EQ(rendered.status, 0) << rendered.errors;
  EXPECT_EQ(rendered.errors, "");
  const ChildResult reference = runChild({Tool, DemoModule, "--wav", "reference.wav"}, scratch_.path());
  ASSERT_EQ(reference.status, 0) << reference.errors;
  const Bytes wav = readFile(scratch_ / "demo.wav");
  EXPECT_GT(wav.size(), 44u);
  EXPECT_EQ(wav, readFile(scratch_ / "reference.wav"));

  const ChildResult live = run({Tool, DemoModule});
  EXPECT_EQ(live.status, 1);
  EXPECT_EQ(live.output, "");
  // A build with live sound has no device here; one without it says so.
  const std::string expected = systemPlaysLive() ? "tunepak-play: no wave-output device to play on"
                                                 : "tunepak-play: this build plays only to WAV (--wav";
  EXPECT_EQ(live.errors.rfind(expected, 0), 0u) << live.errors;
  EXPECT_EQ(live.errors.find('\n'), live.errors.size() - 1) << live.errors;
}

}  // namespace
}  // namespace tunepak::testing
