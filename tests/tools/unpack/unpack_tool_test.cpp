// tunepak-unpack as a user meets it: a converted file back to its MOD and on
// through tunepak to the same file, tunepak's messages and statuses, the
// output left as it was after a failure, and the standard streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <tunepak/base/little_endian.h>
#include <tunepak/writer/converted_module_reader.h>
#include <tunepak/writer/mod_writer.h>
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#if !defined(_WIN32)
#include "tests/support/terminal_run.h"
#endif

namespace tunepak {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::readFile;
using testing::runTool;
using testing::writeFile;

// Runs the tunepak-unpack and tunepak programs as child processes in a scratch directory and
// judges them by exit status, printed text and the files left behind. The fixture converts the
// demo module first, and the tests unpack that file, damage copies of it or pipe it through a
// shell. Expected texts are compared in full except for usage, help and version, where only the
// start counts. The shell and terminal tests are left out on Windows.
const std::string Unpack = TUNEPAK_UNPACK;
const std::string Convert = TUNEPAK_TOOL;

class UnpackTool : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the short file names here mean the same
  // files to the test and to the programs it starts. The old directory is saved before anything
  // can fail, because TearDown runs even after a failed assertion here.
  void SetUp() override {
    previous = fs::current_path();
    fs::current_path(scratch.path());
    writeFile("demo.mod", readFile(fs::path(TUNEPAK_SOURCE_DIR) / "demo" / "demo.mod"));
    ASSERT_EQ(runTool(Convert, {"demo.mod", "demo.tpk"}).status, 0);
    // Kept in memory as the reference for the round trip and as the source of the damaged copies.
    converted = readFile("demo.tpk");
  }
  void TearDown() override { fs::current_path(previous); }

  testing::ScratchDirectory scratch{"tunepak-unpack"};
  fs::path previous;
  Bytes converted;  // demo.tpk
};

TEST_F(UnpackTool, ItsUsageHelpAndVersionAreTunepaks) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string start;
  } cases[] = {
      {{}, 2, "Usage: tunepak-unpack infile outfile\n"},
      {{"demo.tpk"}, 2, "Usage: tunepak-unpack infile outfile\n"},
      {{"--help"}, 0, "Usage: tunepak-unpack infile outfile\nWrites the converted module file"},
      {{"--version"}, 0, std::string("tunepak-unpack ") + TUNEPAK_VERSION + "\n"},
  };
  for (const auto& c : cases) {
    const testing::ToolResult result = runTool(Unpack, c.arguments);
    EXPECT_EQ(result.status, c.status) << c.start;
    EXPECT_EQ(result.output.substr(0, c.start.size()), c.start);
  }
  // Neither a usage error nor a question for help may create a file.
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"demo.mod", "demo.tpk"}));
}

TEST_F(UnpackTool, AConvertedFileUnpacksSilentlyAndConvertsBackByteForByte) {
  writeFile("back.mod", Bytes(5, 5));  // replaced whole
  const testing::ToolResult unpacked = runTool(Unpack, {"demo.tpk", "back.mod"});
  EXPECT_EQ(unpacked.status, 0);
  EXPECT_EQ(unpacked.output, "");
  ASSERT_EQ(runTool(Convert, {"back.mod", "again.tpk"}).status, 0);
  // The converted files are compared, not the MODs: back.mod only has to convert to the same
  // bytes. A plain == keeps a failure from printing both files.
  EXPECT_TRUE(readFile("again.tpk") == converted);
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"again.tpk", "back.mod", "demo.mod", "demo.tpk"}));
}

TEST_F(UnpackTool, EveryFailureNamesItsReasonAndLeavesTheOutputAsItWas) {
  writeFile("cut.tpk", Bytes(converted.begin(), converted.begin() + 1200));
  // The reason is taken from the reader itself, so the program must pass it on word for word.
  const std::string cutFault = readConvertedModule(readFile("cut.tpk")).fault.describe();
  Bytes rate = converted;
  // Stored low byte first, 8000 becomes 40 1F in hex. Nothing else changes, so the file still
  // reads as a converted module and is refused for its rate; descriptor 0 is sample 1 in the
  // message.
  putLittleEndian16(rate.data() + record_offset::samples + 16, 8000);  // descriptor 0's base rate
  writeFile("rate.tpk", rate);
  // One byte over the limit. The content is all zeros, yet the message speaks of length, so the
  // length has to be judged before the content.
  writeFile("long.tpk", Bytes(LargestModConversion + 1, 0));
  fs::create_directory("folder");
  const struct {
    const char* input;
    const char* output;
    std::string message;
  } cases[] = {
      {"missing.tpk", "out.mod", "Error opening file"},
      {"demo.mod", "out.mod", "Not a converted module file, but a MOD module"},
      {"cut.tpk", "out.mod", "Not a converted module file: " + cutFault},
      {"rate.tpk", "out.mod", "No MOD converts to this file: sample 1 plays at 8000 Hz, which is no finetune's rate"},
      {"long.tpk", "out.mod",
       "No MOD converts to this file: it is longer than " + std::to_string(LargestModConversion) +
           " bytes, the most a MOD's conversion takes"},
      {"demo.tpk", "folder", "Error writing file"},
      {"demo.tpk", "no/such/folder/out.mod", "Error writing file"},
  };
  for (const auto& c : cases) {
    // Written anew for each case, so damage done by one case cannot carry over to the next.
    writeFile("out.mod", Bytes(7, 7));
    const testing::ToolResult result = runTool(Unpack, {c.input, c.output});
    EXPECT_EQ(result.output, c.message + "\n") << c.input;
    EXPECT_EQ(result.status, 1) << c.input;
    EXPECT_EQ(readFile("out.mod"), Bytes(7, 7)) << c.input;
  }
  EXPECT_TRUE(fs::is_empty("folder"));
  // The full list also catches temporary files left behind and a folder created for the output
  // path that does not exist.
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"cut.tpk", "demo.mod", "demo.tpk", "folder", "long.tpk",
                                                         "out.mod", "rate.tpk"}));
}

#if !defined(_WIN32)
struct ShellResult {
  int status;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `command` with sh, where UNPACK stands for tunepak-unpack.
ShellResult shell(std::string command) {
  // The quotes keep a path with spaces in one piece. The search starts over after each
  // replacement, so the loop ends only if the program's own path does not contain UNPACK.
  for (std::size_t at; (at = command.find("UNPACK")) != std::string::npos;) command.replace(at, 6, "'" + Unpack + "'");
  // The redirection goes at the end of the command, so in a pipeline it applies to the last
  // program. It empties errors.txt on each run, so no earlier message remains.
  const testing::ToolResult result = runTool("/bin/sh", {"-c", command + " 2>errors.txt"});
  const Bytes errors = readFile("errors.txt");
  return {result.status, result.rawOutput, std::string(errors.begin(), errors.end())};
}

TEST_F(UnpackTool, TheStandardStreamsCarryTheModAndMessagesGoToStandardErrorThen) {
  ASSERT_EQ(runTool(Unpack, {"demo.tpk", "file.mod"}).status, 0);
  const Bytes mod = readFile("file.mod");
  for (const char* command : {"cat demo.tpk | UNPACK - out.mod", "UNPACK demo.tpk - > out.mod",
                              "cat demo.tpk | UNPACK - - | cat > out.mod"}) {
    // Without this, a command that wrote nothing could pass on the file of the one before.
    fs::remove("out.mod");
    const ShellResult result = shell(command);
    EXPECT_EQ(result.status, 0) << command;
    EXPECT_EQ(result.output + result.errors, "") << command;
    // The third command's status is that of its last cat, so there it is this comparison that
    // shows the unpacking worked.
    EXPECT_TRUE(readFile("out.mod") == mod) << command;
  }
  const struct {
    const char* command;
    std::string message;
  } failures[] = {
      {"UNPACK missing.tpk -", "Error opening file\n"},
      {"UNPACK demo.tpk - > /dev/full", "Error writing file\n"},
      // An endless input is read no further than the longest conversion.
      {"UNPACK /dev/zero -", "No MOD converts to this file: it is longer than " + std::to_string(LargestModConversion) +
                                 " bytes, the most a MOD's conversion takes\n"},
  };
  for (const auto& f : failures) {
    const ShellResult result = shell(f.command);
    EXPECT_EQ(result.status, 1) << f.command;
    EXPECT_EQ(result.output, "") << f.command;
    EXPECT_EQ(result.errors, f.message) << f.command;
  }
}

TEST_F(UnpackTool, AModToATerminalIsRefusedBeforeAnythingIsRead) {
  // The input does not exist. Had the program opened it first, the message would be the one for
  // opening a file, so the refusal shows that the terminal is checked before the input.
  const testing::TerminalRun run = testing::runOnTerminal(Unpack, {"missing.tpk", "-"}, "errors.txt");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "Refusing to write binary data to a terminal\n");
  EXPECT_FALSE(run.wroteToTerminal);
}
#endif

}  // namespace
}  // namespace tunepak
