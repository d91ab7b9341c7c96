// Faults found in the writer by fault testing, each pinned by the input that
// showed it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <tunepak/base/input_stream.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include "tests/support/files.h"
#include "tests/support/global_state.h"
#include "tests/support/mod_builder.h"
#include <tunepak/writer/converted_module_writer.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace tunepak {
namespace {

using testing::Bytes;
using testing::ModBuilder;
using testing::ModCell;
using testing::ModSample;
using testing::ScratchDirectory;

class WriterRegression : public testing::FreshState {
 protected:
  std::unique_ptr<ModuleRecord> load(const Bytes& module) {
    registerFormatHandler(&modFormatHandler());
    MemoryInputStream stream(module);
    return loadModuleStream(stream);
  }
};

#if !defined(_WIN32)
// The temporary file that the replacement goes through was named after the
// output with ".tmp-" and nine digits appended, so an output name within 14
// characters of the longest name the file system takes could not be written
// ("Error writing file" for a path that a plain write would have taken).
TEST_F(WriterRegression, AnOutputNameOfTheLongestLengthTheFileSystemTakesIsWritten) {
  ModBuilder mod;
  mod.cell(0, 0, 0, ModCell{1, 428, 0, 0});
  mod.sample(0, ModSample{std::vector<std::int8_t>(32, 9), 0, 64, 0, 0, {}});
  auto record = load(mod.build());
  ASSERT_NE(record, nullptr);
  const Bytes expected = convertedModuleBytes(*record);

  ScratchDirectory dir("tunepak-writer-regression");
  const long nameMax = pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 20);
  for (std::size_t length : {static_cast<std::size_t>(nameMax), static_cast<std::size_t>(nameMax) - 10}) {
    const std::string name(length, 'n');
    // A new file, then the same file replaced.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(writeConvertedModule((dir / name).string().c_str(), *record)) << length << " round " << round;
      EXPECT_EQ(testing::readFile(dir / name), expected) << length;
      EXPECT_EQ(dir.entries(), std::vector<std::string>{name}) << length;
    }
    std::filesystem::remove(dir / name);
  }
}

// The replacement went through a new file, which the rename put in the old
// one's place with the new file's default permissions: an output that was
// private (0600) came out readable by everyone, one that was 0640 lost its
// group's access.
TEST_F(WriterRegression, AReplacedOutputKeepsItsPermissions) {
  ModBuilder mod;
  auto record = load(mod.build());
  ASSERT_NE(record, nullptr);
  const Bytes expected = convertedModuleBytes(*record);

  namespace fs = std::filesystem;
  ScratchDirectory dir("tunepak-writer-regression");
  const fs::perms cases[] = {fs::perms::owner_read | fs::perms::owner_write,
                             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                             fs::perms::all};
  for (fs::perms mode : cases) {
    const fs::path out = dir / "song.tpk";
    testing::writeFile(out, {1, 2, 3});
    fs::permissions(out, mode);
    ASSERT_TRUE(writeConvertedModule(out.string().c_str(), *record));
    EXPECT_EQ(testing::readFile(out), expected);
    EXPECT_EQ(fs::status(out).permissions(), mode) << static_cast<int>(mode);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.tpk"});
    fs::remove(out);
  }
}
#endif

}  // namespace
}  // namespace tunepak
