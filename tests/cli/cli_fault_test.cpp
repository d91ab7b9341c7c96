// The command line under faults: inputs cut short at every length, outputs
// that cannot be written (a full device, a missing directory, a directory, a
// file size limit hit half-way), and a module converted onto itself. Whatever
// happens, the tool must not crash, must say the right thing with the right
// status, must leave whatever stood at the output as it was when it fails,
// and must never leave a temporary file behind.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/converted_file_check.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/mod_builder.h"
#include "tests/support/run_tool.h"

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

const std::string Tool = TUNEPAK_TOOL;
constexpr std::size_t ModHeaderBytes = 1084;  // a shorter input has no signature to detect

std::vector<std::string> entriesOf(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One pattern with notes and effects and three samples (looped, one-shot,
// short loop): every part of the file is present and small, so that cutting
// it at every length stays quick.
Bytes smallModule() {
  ModBuilder mod;
  mod.cell(0, 0, 0, ModCell{1, 428, 0xC, 0x30});
  mod.cell(0, 1, 0, ModCell{1, 428, 0xC, 0x30});
  mod.cell(0, 16, 1, ModCell{2, 214, 0x3, 0x04});
  mod.cell(0, 40, 3, ModCell{3, 1712, 0xF, 0x00});
  std::vector<std::int8_t> ramp;
  for (int i = 0; i < 24; ++i) ramp.push_back(static_cast<std::int8_t>(i * 5 - 60));
  mod.sample(0, ModSample{ramp, 0, 64, 2, 8, {}});
  mod.sample(1, ModSample{std::vector<std::int8_t>(10, -20), 3, 48, 0, 0, {}});
  mod.sample(2, ModSample{std::vector<std::int8_t>(6, 33), 0, 40, 1, 2, {}});
  return mod.build();
}

// A larger module whose converted file needs many writes.
Bytes largerModule() {
  ModBuilder mod;
  mod.orders({0, 1, 2, 3});
  for (int p = 0; p < 4; ++p) {
    for (int row = 0; row < 64; ++row) mod.cell(p, row, row % 4, ModCell{static_cast<std::uint8_t>(1 + p), 428, 0, 0});
  }
  mod.sample(0, ModSample{std::vector<std::int8_t>(20000, 5), 0, 64, 0, 0, {}});
  return mod.build();
}

class CliFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tunepak-cli-faults-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    previous = fs::current_path();
    fs::current_path(dir);  // a temporary for a relative output would land here
  }
  void TearDown() override {
    fs::current_path(previous);
    fs::remove_all(dir);
  }

  std::string at(const std::string& name) const { return (dir / name).string(); }

  fs::path dir, previous;
};

// Checks one cut of `module` converted in `work`; the work directory holds
// only the cut input when it starts and when it ends.
void checkCut(const Bytes& module, std::size_t length, const fs::path& work) {
  const Bytes cut(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(length));
  const fs::path input = work / "cut.mod", output = work / "cut.tpk";
  writeFile(input, cut);
  const auto result = runTool(Tool, {input.string(), output.string()});
  if (length < ModHeaderBytes) {
    EXPECT_EQ(result.output, "Unknown module format.\n") << "cut at " << length;
    EXPECT_EQ(result.status, 1) << "cut at " << length;
    EXPECT_EQ(entriesOf(work), std::vector<std::string>{"cut.mod"}) << "cut at " << length;
  } else {
    // Missing pattern bytes read as 0xFF and missing sample data does not fail.
    EXPECT_EQ(result.output, "") << "cut at " << length;
    EXPECT_EQ(result.status, 0) << "cut at " << length;
    EXPECT_EQ(fuzz::checkConvertedModule(cut, readFile(output)), "") << "cut at " << length;
    EXPECT_EQ(entriesOf(work), (std::vector<std::string>{"cut.mod", "cut.tpk"})) << "cut at " << length;
    fs::remove(output);
  }
  EXPECT_EQ(readFile(input), cut) << "the input changed, cut at " << length;
}

TEST_F(CliFaults, AModuleCutAtEveryLengthConvertsOrFailsWithTheRightMessage) {
  const Bytes module = smallModule();
  // The cuts are independent; each worker takes every n-th length in a
  // directory of its own.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    const fs::path work = dir / ("worker" + std::to_string(w));
    fs::create_directories(work);
    threads.emplace_back([&module, work, w, workers] {
      for (std::size_t length = w; length <= module.size(); length += workers) checkCut(module, length, work);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Sets a limit on the size of files that the tool may write, for as long as
// the object lives; a write past it fails (SIGXFSZ is ignored) instead of
// killing the tool.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST_F(CliFaults, AWriteThatFailsHalfWayLeavesTheOldOutputAndNoTemporary) {
  const Bytes module = largerModule();
  writeFile(at("song.mod"), module);
  const Bytes old = {'o', 'l', 'd'};
  // Limits that stop the write at its first byte, inside the header, inside
  // the tracks, and one byte short of the whole file.
  const std::size_t converted = [&] {
    runTool(Tool, {at("song.mod"), at("probe.tpk")});
    std::size_t size = fs::file_size(at("probe.tpk"));
    fs::remove(at("probe.tpk"));
    return size;
  }();
  ASSERT_GT(converted, 20000u);
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{600}, std::size_t{2000}, converted - 1}) {
    writeFile(at("song.tpk"), old);
    testing::ToolResult result;
    {
      FileSizeLimit guard(limit);
      result = runTool(Tool, {at("song.mod"), at("song.tpk")});
    }
    EXPECT_EQ(result.output, "Error writing file\n") << "limit " << limit;
    EXPECT_EQ(result.status, 1) << "limit " << limit;
    EXPECT_EQ(readFile(at("song.tpk")), old) << "limit " << limit;
    EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"song.mod", "song.tpk"})) << "limit " << limit;
  }
}

TEST_F(CliFaults, AFileSizeLimitHitWithSigxfszAtItsDefaultEndsTheToolByItAndLeavesNoTemporary) {
  writeFile(at("song.mod"), largerModule());
  const Bytes old = {'o', 'l', 'd'};
  for (std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{2000}}) {
    writeFile(at("song.tpk"), old);
    const auto result = testing::runChild({Tool, "song.mod", "song.tpk"}, dir, {}, testing::ChildLimits{0, limit});
    EXPECT_EQ(result.signal, SIGXFSZ) << "limit " << limit;
    EXPECT_EQ(readFile(at("song.tpk")), old) << "limit " << limit;
    EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"song.mod", "song.tpk"})) << "limit " << limit;
  }
}

TEST_F(CliFaults, AFailedWriteThroughASymbolicLinkLeavesLinkAndTargetAsTheyWere) {
  writeFile(at("song.mod"), largerModule());
  const Bytes old = {'o', 'l', 'd'};
  writeFile(at("target.tpk"), old);
  fs::create_symlink("target.tpk", dir / "link.tpk");
  testing::ToolResult result;
  {
    FileSizeLimit guard(1000);
    result = runTool(Tool, {at("song.mod"), at("link.tpk")});
  }
  EXPECT_EQ(result.output, "Error writing file\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(fs::is_symlink(dir / "link.tpk"));
  EXPECT_EQ(readFile(at("target.tpk")), old);
  EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"link.tpk", "song.mod", "target.tpk"}));
}

TEST_F(CliFaults, OutputsThatCannotBeWrittenFailWithoutCreatingAnything) {
  writeFile(at("song.mod"), smallModule());
  fs::create_directory(dir / "out");
  writeFile(dir / "out" / "inside", {1, 2, 3});
  struct Case {
    std::string output;
    const char* what;
  };
  const Case cases[] = {
      {"/dev/full", "a full device"},
      {at("missing/song.tpk"), "a missing directory"},
      {at("song.mod/song.tpk"), "a directory that is a file"},
      {at("out"), "a directory"},
      {at("out") + "/", "a directory, named with a slash"},
      {"", "an empty path"},
  };
  for (const Case& c : cases) {
    const auto result = runTool(Tool, {at("song.mod"), c.output});
    EXPECT_EQ(result.output, "Error writing file\n") << c.what;
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"out", "song.mod"})) << c.what;
    EXPECT_EQ(entriesOf(dir / "out"), std::vector<std::string>{"inside"}) << c.what;
    EXPECT_EQ(readFile(dir / "out" / "inside"), (Bytes{1, 2, 3})) << c.what;
    EXPECT_EQ(readFile(at("song.mod")), smallModule()) << c.what;
  }
}

TEST_F(CliFaults, AModuleConvertedOntoItselfUnderAnyNameBecomesItsConversion) {
  const Bytes module = smallModule();
  writeFile(at("copy.mod"), module);
  ASSERT_EQ(runTool(Tool, {at("copy.mod"), at("expected.tpk")}).status, 0);
  const Bytes expected = readFile(at("expected.tpk"));
  fs::remove(at("copy.mod"));
  fs::remove(at("expected.tpk"));
  struct Case {
    std::string input, output;
    const char* what;
  };
  const Case cases[] = {
      {at("song.mod"), at("song.mod"), "the same path"},
      {at("song.mod"), (dir / "." / "song.mod").string(), "another spelling of the path"},
      {at("link.mod"), at("song.mod"), "read through a link, written to the file"},
      {at("song.mod"), at("link.mod"), "read from the file, written through a link"},
  };
  for (const Case& c : cases) {
    writeFile(at("song.mod"), module);
    fs::create_symlink("song.mod", dir / "link.mod");
    const auto result = runTool(Tool, {c.input, c.output});
    EXPECT_EQ(result.output, "") << c.what;
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_EQ(readFile(at("song.mod")), expected) << c.what;
    EXPECT_TRUE(fs::is_symlink(dir / "link.mod")) << c.what;
    EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"link.mod", "song.mod"})) << c.what;
    fs::remove(dir / "link.mod");
  }
}

TEST_F(CliFaults, AModuleThatFailsToConvertOntoItselfStaysAsItWas) {
  Bytes notAModule(3000, 'x');
  writeFile(at("song.mod"), notAModule);
  auto result = runTool(Tool, {at("song.mod"), at("song.mod")});
  EXPECT_EQ(result.output, "Unknown module format.\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readFile(at("song.mod")), notAModule);

  const Bytes module = largerModule();
  writeFile(at("song.mod"), module);
  {
    FileSizeLimit guard(5000);
    result = runTool(Tool, {at("song.mod"), at("song.mod")});
  }
  EXPECT_EQ(result.output, "Error writing file\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readFile(at("song.mod")), module);
  EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"song.mod"});
}

}  // namespace
}  // namespace tunepak
