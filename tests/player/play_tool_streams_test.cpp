// tunepak-play with the standard streams and seeks, as a user runs it: a
// song read from a pipe ("-"), the WAV written to standard output
// ("--wav -", refused on a terminal), and --seek and --order rendering the
// whole song's WAV from their frame on.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <tunepak/player/sequencer.h>
#include <tunepak/sound/wave_file.h>
#include "tests/player/sequencer_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/terminal_run.h"
#include "tools/play/play_tool.h"

namespace tunepak::testing {
namespace {

namespace fs = std::filesystem;

const std::string Tool = TUNEPAK_PLAY;

// Two orders with notes sounding across the second's start, at speed 5.
ModBuilder twoOrderSong() {
  ModBuilder mod;
  mod.orders({0, 1});
  std::vector<std::int8_t> saw(800);
  for (std::size_t i = 0; i < saw.size(); ++i) saw[i] = static_cast<std::int8_t>(i % 100 - 50);
  mod.sample(0, ModSample{saw, 0, 50, 100, 300, {}});
  mod.cell(0, 0, 0, ModCell{1, 428, 0xF, 5});
  mod.cell(0, 40, 1, ModCell{1, 320, 0x4, 0x37});
  mod.cell(0, 60, 0, ModCell{0, 0, 0x1, 2});
  mod.cell(1, 10, 2, ModCell{1, 214});
  mod.cell(1, 30, 3, ModCell{0, 0, 0xD, 0});
  mod.cell(0, 1, 2, ModCell{0, 0, 0xF, 150});  // ticks of 360 frames: the song ends inside a block
  return mod;
}

// Seconds that --seek takes to exactly `frame`.
std::string secondsOfFrame(std::uint64_t frame) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(frame) / MixFrameRate);
  return text;
}

struct ShellResult {
  int status;
  Bytes output;        // standard output
  std::string errors;  // standard error
};

class PlayStreams : public SequencerTest {
 protected:
  void SetUp() override {
    SequencerTest::SetUp();
    previous = fs::current_path();
    fs::current_path(scratch.path());
    writeFile("song.mod", twoOrderSong().build());
    ASSERT_EQ(runTool(Tool, {"song.mod", "--wav", "whole.wav"}).status, 0);
    whole = readFile("whole.wav");
    load(twoOrderSong());
  }
  void TearDown() override {
    fs::current_path(previous);
    SequencerTest::TearDown();
  }

  ShellResult shell(std::string command) {
    for (std::size_t at; (at = command.find("TOOL")) != std::string::npos;) command.replace(at, 4, "'" + Tool + "'");
    ToolResult result = runTool("/bin/sh", {"-c", command + " 2>errors.txt"});
    const Bytes errors = readFile("errors.txt");
    return {result.status, Bytes(result.rawOutput.begin(), result.rawOutput.end()), std::string(errors.begin(), errors.end())};
  }

  // The whole song's WAV from `frame` on, with its header.
  Bytes tailFrom(std::uint64_t frame) const {
    const std::size_t dataBytes = whole.size() - WaveFileHeaderSize;
    const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(2 * frame, dataBytes));
    const auto header = waveFileHeader(static_cast<std::uint32_t>(dataBytes - skip));
    Bytes tail(header.begin(), header.end());
    tail.insert(tail.end(), whole.begin() + static_cast<long>(WaveFileHeaderSize + skip), whole.end());
    return tail;
  }

  ScratchDirectory scratch{"tunepak-play-streams"};
  fs::path previous;
  Bytes whole;  // song.mod rendered from its start
};

TEST_F(PlayStreams, ThePipesGiveTheBytesOfTheFiles) {
  const char* commands[] = {"cat song.mod | TOOL - --wav out.wav", "TOOL song.mod --wav - > out.wav",
                            "cat song.mod | TOOL - --wav - | cat > out.wav"};
  for (const char* command : commands) {
    fs::remove("out.wav");
    ShellResult result = shell(command);
    EXPECT_EQ(result.status, 0) << command;
    EXPECT_EQ(result.errors, "") << command;
    EXPECT_EQ(readFile("out.wav"), whole) << command;
  }
  ShellResult empty = shell("TOOL - --wav out.wav < /dev/null");
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.errors.find("standard input"), std::string::npos) << empty.errors;
}

TEST_F(PlayStreams, SeeksAndOrdersRenderTheWholeSongsTailFromTheirFrame) {
  const std::uint64_t end = songDurationFrames();
  const std::uint64_t order1 = songOrderFrame(1);
  ASSERT_NE(order1, NotPlayedFrame);
  struct Case {
    std::string arguments;
    std::uint64_t frame;
  };
  const Case cases[] = {
      {"--seek 0", 0},
      {"--seek 1.5", 32400},
      {"--seek 0:02.37", play::frameOfSeconds(2.37)},
      {"--seek 7.123456", play::frameOfSeconds(7.123456)},
      {"--order 0", 0},
      {"--order 1", order1},
  };
  for (const Case& c : cases) {
    ASSERT_LT(c.frame, end);
    ShellResult result = shell("TOOL song.mod --wav - " + c.arguments);
    EXPECT_EQ(result.status, 0) << c.arguments;
    EXPECT_EQ(result.errors, "") << c.arguments;
    EXPECT_TRUE(result.output == tailFrom(c.frame)) << c.arguments << ": " << result.output.size() << " bytes";
  }
  // Anywhere in the last block, before the song's end and after it: the
  // WAV's tail, its silence included. At or past the WAV's end: an empty
  // WAV, and a note saying so.
  const std::uint64_t waveEnd = play::waveFrames();
  ASSERT_NE(end % BlockFrames, 0u) << "the song should end inside its last block";
  for (std::uint64_t frame : {waveEnd - BlockFrames, end - 1, end, end + 1, waveEnd - 1}) {
    const std::string seconds = secondsOfFrame(frame);
    ASSERT_EQ(play::frameOfSeconds(std::stod(seconds)), frame);
    ShellResult result = shell("TOOL song.mod --wav - --seek " + seconds);
    EXPECT_EQ(result.status, 0) << frame;
    EXPECT_EQ(result.errors, "") << frame;
    EXPECT_TRUE(result.output == tailFrom(frame)) << "frame " << frame << ": " << result.output.size() << " bytes";
  }
  for (const std::string& past : {secondsOfFrame(waveEnd), play::formatFrames(end + 2160), std::string("59:00")}) {
    ShellResult result = shell("TOOL song.mod --wav - --seek " + past);
    EXPECT_EQ(result.status, 0) << past;
    EXPECT_TRUE(result.output == tailFrom(UINT64_MAX)) << past;
    EXPECT_NE(result.errors.find("an empty WAV file"), std::string::npos) << result.errors;
  }
}

// A WAV file that cannot be written whole leaves what stood at its name, and
// no temporary: past the file size limit (the program ends by SIGXFSZ), and
// on a full disk.
TEST_F(PlayStreams, AWavFileThatCannotBeWrittenWholeLeavesTheOldFile) {
  const Bytes old = {'o', 'l', 'd'};
  writeFile("out.wav", old);
  ShellResult limited = shell("ulimit -f 8; TOOL song.mod --wav out.wav");
  EXPECT_EQ(limited.status, 128 + SIGXFSZ) << limited.errors;
  ShellResult full = shell("TOOL song.mod --wav /dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.errors, "tunepak-play: writing /dev/full failed\n");
  EXPECT_EQ(readFile("out.wav"), old);
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"errors.txt", "out.wav", "song.mod", "whole.wav"}));
}

// --events on a full disk: the events lost make the status 1.
TEST_F(PlayStreams, EventsThatCannotBeWrittenFailTheRun) {
  ShellResult full = shell("TOOL song.mod --wav out.wav --events > /dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.errors, "tunepak-play: writing standard output failed\n");
}

TEST_F(PlayStreams, AWavFileOnATerminalIsRefusedBeforeAnythingIsRead) {
  // A missing file would be named if it were read first.
  const TerminalRun run = runOnTerminal(Tool, {"missing.mod", "--wav", "-"}, "errors.txt");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "tunepak-play: refusing to write a WAV file to a terminal\n");
  EXPECT_FALSE(run.wroteToTerminal);
}

}  // namespace
}  // namespace tunepak::testing
