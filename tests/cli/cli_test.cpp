// The command line as a user meets it: arguments, messages, exit statuses and
// what happens to the output file.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include "tests/support/files.h"
#include "tests/support/global_state.h"
#include "tests/support/mod_builder.h"
#include "tests/support/run_tool.h"
#include <tunepak/writer/converted_module_writer.h>

namespace tunepak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ModBuilder;
using testing::ModCell;
using testing::ModSample;
using testing::readFile;
using testing::runTool;
using testing::writeFile;

// The fixture changes the working directory before the tool runs, so a relative path here would be
// looked up from the scratch directory.
const std::string Tool = TUNEPAK_TOOL;

// Two patterns played as 0, 1, 0, with one note in each, and two samples. Tests call this once for
// the input and again for the expected bytes, so it must build the same module each time.
Bytes sampleModule() {
  ModBuilder mod;
  mod.orders({0, 1, 0});
  mod.cell(0, 0, 0, ModCell{1, 428, 0xC, 0x30});
  mod.cell(1, 8, 2, ModCell{2, 214, 0x3, 0x04});
  mod.sample(0, ModSample{std::vector<std::int8_t>(400, 20), 0, 64, 50, 100, {}});
  mod.sample(1, ModSample{std::vector<std::int8_t>(64, -20), 3, 48, 0, 0, {}});
  return mod.build();
}

// What the library itself makes of a module.
Bytes convertInProcess(const Bytes& mod) {
  // The load works on state shared by the whole process, so that is cleared before the handler is
  // registered and again once the bytes are made.
  testing::resetGlobalState();
  registerFormatHandler(&modFormatHandler());
  MemoryInputStream stream(mod);
  auto record = loadModuleStream(stream);
  // A failed load gives no bytes, which cannot match a converted file with content, so the
  // comparing test fails instead of passing by accident.
  Bytes file = record ? convertedModuleBytes(*record) : Bytes{};
  testing::resetGlobalState();
  return file;
}

// Tests name their files relatively, which works because SetUp enters the scratch directory.
// TearDown steps out again before the scratch member is destroyed.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = fs::current_path();
    fs::current_path(scratch.path());  // anything the tool creates lands here
  }
  void TearDown() override { fs::current_path(previous); }
  // Compares the whole listing in order, so the names must come sorted; a leftover temporary file
  // fails it just as a missing file does.
  bool directoryHoldsOnly(const std::vector<std::string>& sortedNames) { return scratch.entries() == sortedNames; }
  testing::ScratchDirectory scratch{"tunepak-cli"};
  fs::path previous;
};

TEST_F(CommandLine, FewerThanTwoArgumentsPrintTheUsageLineAndTouchNothing) {
  // No arguments, then one. Status 2 sets wrong usage apart from the 1 of a failed conversion.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"in.mod"}}) {
    auto result = runTool(Tool, args);
    EXPECT_EQ(result.output, "Usage: tunepak infile outfile\n");
    EXPECT_EQ(result.status, 2);
  }
  EXPECT_TRUE(directoryHoldsOnly({}));
}

TEST_F(CommandLine, AValidModuleConvertsSilently) {
  writeFile("song.mod", sampleModule());
  auto result = runTool(Tool, {"song.mod", "song.tpk", "ignored third argument"});
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile("song.tpk"), convertInProcess(sampleModule()));
  EXPECT_TRUE(directoryHoldsOnly({"song.mod", "song.tpk"}));
}

TEST_F(CommandLine, AFailedLoadPrintsItsReasonAndCreatesNoOutput) {
  // 2000 bytes could hold the 1084-byte header but carry no known signature; the 500 bytes of
  // short.mod end before the signature. Both get the same message.
  writeFile("text.mod", Bytes(2000, 'x'));
  Bytes truncated = sampleModule();
  truncated.resize(500);
  writeFile("short.mod", truncated);
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {{"missing.mod", "Error opening file\n"},
                        {"text.mod", "Unknown module format.\n"},
                        {"short.mod", "Unknown module format.\n"}};
  for (const Case& c : cases) {
    auto result = runTool(Tool, {c.input, "out.tpk"});
    EXPECT_EQ(result.output, c.message) << c.input;
    EXPECT_EQ(result.status, 1) << c.input;
    EXPECT_FALSE(fs::exists("out.tpk")) << c.input;
  }
}

TEST_F(CommandLine, AFailedLoadLeavesAnExistingOutputAsItWas) {
  writeFile("old.tpk", Bytes(7, 7));
  auto result = runTool(Tool, {"missing.mod", "old.tpk"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readFile("old.tpk"), Bytes(7, 7));
}

// The input has to be read before the file is replaced: truncating it first would leave nothing to
// load.
TEST_F(CommandLine, ConvertsAFileOntoItself) {
  writeFile("song.mod", sampleModule());
  auto result = runTool(Tool, {"song.mod", "song.mod"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile("song.mod"), convertInProcess(sampleModule()));
}

TEST_F(CommandLine, AWriteFailureIsReported) {
  writeFile("song.mod", sampleModule());
  fs::create_directory("out");
  for (const char* output : {"out", "no/such/dir/song.tpk"}) {
    auto result = runTool(Tool, {"song.mod", output});
    EXPECT_EQ(result.output, "Error writing file\n") << output;
    EXPECT_EQ(result.status, 1) << output;
  }
  // The directory named as output must not gain a file either, such as a temporary from the failed
  // write.
  EXPECT_TRUE(fs::is_empty("out"));
}

#if !defined(_WIN32)
TEST_F(CommandLine, WritesToStandardOutputTheSameBytesAsToAFile) {
  writeFile("song.mod", sampleModule());
  auto result = runTool(Tool, {"song.mod", "/dev/stdout"});
  EXPECT_EQ(result.status, 0);
  Bytes expected = convertInProcess(sampleModule());
  // Built from the captured raw bytes, so zero bytes count in the comparison and any message mixed
  // into standard output would break it.
  EXPECT_EQ(Bytes(result.rawOutput.begin(), result.rawOutput.end()), expected);
}

// On Linux this device opens normally and then refuses the data for lack of space, so the failure
// comes from the write itself and not from the path.
TEST_F(CommandLine, AFullDeviceIsAWriteFailure) {
  writeFile("song.mod", sampleModule());
  auto result = runTool(Tool, {"song.mod", "/dev/full"});
  EXPECT_EQ(result.output, "Error writing file\n");
  EXPECT_EQ(result.status, 1);
}
#endif

}  // namespace
}  // namespace tunepak
