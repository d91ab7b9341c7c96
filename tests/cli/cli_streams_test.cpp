// The command line with the standard streams and pipes: "-" as infile reads
// standard input, "-" as outfile writes standard output, and an input that
// cannot seek is read whole first, with the results and messages of a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/mod_builder.h"
#include "tests/support/run_tool.h"
#include "tests/support/terminal_run.h"

namespace tunepak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ModBuilder;
using testing::ModCell;
using testing::ModSample;
using testing::readFile;
using testing::writeFile;

const std::string Tool = TUNEPAK_TOOL;

// Larger than a pipe holds at once, so that a stream arrives in many reads.
Bytes songModule() {
  ModBuilder mod;
  mod.orders({0, 1, 0});
  mod.cell(0, 0, 0, ModCell{1, 428, 0xC, 0x30});
  mod.cell(1, 8, 2, ModCell{2, 214, 0x3, 0x04});
  std::vector<std::int8_t> wave(120000);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::int8_t>(i * 3);
  mod.sample(0, ModSample{wave, 0, 64, 50, 1000, {}});
  mod.sample(1, ModSample{std::vector<std::int8_t>(64, -20), 3, 48, 0, 0, {}});
  return mod.build();
}

struct ShellResult {
  int status;
  std::string output;  // standard output
  std::string errors;  // standard error
};

class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = fs::current_path();
    fs::current_path(scratch.path());
    writeFile("song.mod", songModule());
    ASSERT_EQ(testing::runTool(Tool, {"song.mod", "file.tpk"}).status, 0);
    converted = readFile("file.tpk");
  }
  void TearDown() override { fs::current_path(previous); }

  // Runs `command` with sh, where TOOL stands for the tool.
  ShellResult shell(std::string command) {
    for (std::size_t at; (at = command.find("TOOL")) != std::string::npos;) command.replace(at, 4, "'" + Tool + "'");
    auto result = testing::runTool("/bin/sh", {"-c", command + " 2>errors.txt"});
    auto errors = readFile("errors.txt");
    return {result.status, result.rawOutput, std::string(errors.begin(), errors.end())};
  }

  testing::ScratchDirectory scratch{"tunepak-streams"};
  fs::path previous;
  Bytes converted;  // song.mod converted file to file
};

TEST_F(Streams, EveryWayOfNamingTheStreamsGivesTheBytesOfAFileConversion) {
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  writeFile("prefixed.mod", Bytes(100, 0xAA));
  ASSERT_EQ(shell("cat song.mod >> prefixed.mod").status, 0);
  const char* commands[] = {
      "cat song.mod | TOOL - out.tpk",                  // a pipe as "-"
      "TOOL song.mod - > out.tpk",                      // standard output into a file
      "TOOL - - < song.mod > out.tpk",                  // a file as standard input
      "cat song.mod | TOOL - - | cat > out.tpk",        // pipes on both sides
      "cat song.mod | TOOL /dev/stdin out.tpk",         // a pipe by its device name
      "cat song.mod > fifo & TOOL fifo out.tpk; wait",  // a FIFO
      // Standard input that stands past its start: the module begins there.
      "{ dd bs=100 count=1 of=/dev/null 2>/dev/null; TOOL - out.tpk; } < prefixed.mod",
  };
  for (const char* command : commands) {
    fs::remove("out.tpk");
    ShellResult result = shell(command);
    EXPECT_EQ(result.status, 0) << command;
    EXPECT_EQ(result.output, "") << command;
    EXPECT_EQ(result.errors, "") << command;
    EXPECT_EQ(readFile("out.tpk"), converted) << command;
  }
}

TEST_F(Streams, ACutStreamFailsOrConvertsExactlyAsTheCutFile) {
  const Bytes song = songModule();
  for (std::size_t length : {std::size_t{0}, std::size_t{1083}, std::size_t{1084}, std::size_t{1084 + 1500},
                             std::size_t{2108 + 1024 + 7}, song.size() - 1}) {
    writeFile("cut.mod", Bytes(song.begin(), song.begin() + static_cast<std::ptrdiff_t>(length)));
    fs::remove("from-file.tpk");
    fs::remove("from-stream.tpk");
    ShellResult fromFile = shell("TOOL cut.mod from-file.tpk");
    ShellResult fromStream = shell("cat cut.mod | TOOL - from-stream.tpk");
    EXPECT_EQ(fromStream.status, fromFile.status) << "cut at " << length;
    EXPECT_EQ(fromStream.output, fromFile.output) << "cut at " << length;
    ASSERT_EQ(fs::exists("from-stream.tpk"), fs::exists("from-file.tpk")) << "cut at " << length;
    if (fs::exists("from-file.tpk")) {
      EXPECT_EQ(readFile("from-stream.tpk"), readFile("from-file.tpk")) << "cut at " << length;
    }
  }
}

TEST_F(Streams, WithStandardOutputAsOutfileMessagesGoToStandardError) {
  struct Case {
    const char* command;
    const char* message;
  };
  const Case cases[] = {
      {"TOOL missing.mod -", "Error opening file\n"},
      {"echo not a module | TOOL - -", "Unknown module format.\n"},
      {"TOOL song.mod - > /dev/full", "Error writing file\n"},
  };
  for (const Case& c : cases) {
    ShellResult result = shell(c.command);
    EXPECT_EQ(result.status, 1) << c.command;
    EXPECT_EQ(result.output, "") << c.command;
    EXPECT_EQ(result.errors, c.message) << c.command;
  }
}

TEST_F(Streams, BinaryOutputToATerminalIsRefusedBeforeAnythingIsRead) {
  // A missing input would say "Error opening file" if it were tried first.
  const testing::TerminalRun run = testing::runOnTerminal(Tool, {"missing.mod", "-"}, "errors.txt");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "Refusing to write binary data to a terminal\n");
  EXPECT_FALSE(run.wroteToTerminal) << "something reached the terminal";
}

}  // namespace
}  // namespace tunepak
