// Creating the writer's temporary: only ever a new file, never whatever
// stands at the name already.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/files.h"
#include <tunepak/writer/new_file.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace tunepak {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::readFile;
using testing::writeFile;

// GoogleTest builds a new fixture object for every test, so the tests can reuse names such as
// "new" without meeting each other's files.
class NewFile : public ::testing::Test {
 protected:
  testing::ScratchDirectory scratch{"tunepak-new-file"};
  // Initialized from scratch, so it has to stay declared after it: members are built in
  // declaration order.
  const fs::path& dir = scratch.path();
};

TEST_F(NewFile, CreatesAFileAndOpensItForWriting) {
  std::FILE* file = nullptr;
  ASSERT_EQ(createNewFile(dir / "new", std::nullopt, file), NewFileResult::Created);
  ASSERT_NE(file, nullptr);
  const unsigned char bytes[] = {1, 0, 10, 13, 255};  // no text-mode translation
  EXPECT_EQ(std::fwrite(bytes, 1, sizeof bytes, file), sizeof bytes);
  EXPECT_EQ(std::fclose(file), 0);
  // A text-mode stream on Windows would write byte 10 as 13 10, which makes six bytes and fails
  // this comparison.
  EXPECT_EQ(readFile(dir / "new"), (Bytes{1, 0, 10, 13, 255}));
}

// Whatever already has the name stays exactly as it was, and nothing it
// points to is opened or created.
TEST_F(NewFile, NeverOpensOrFollowsWhatAlreadyStandsAtTheName) {
  const Bytes victim = {'m', 'i', 'n', 'e'};
  writeFile(dir / "victim", victim);
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the directory is passed in
    // as a parameter.
    void (*make)(const fs::path& at, const fs::path& dir);
  };
  const Case cases[] = {
      {"a file", [](const fs::path& at, const fs::path&) { writeFile(at, {'o', 'l', 'd'}); }},
      {"a directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
#if !defined(_WIN32)
      {"a link to a file", [](const fs::path& at, const fs::path& dir) { fs::create_symlink(dir / "victim", at); }},
      {"a link to nothing", [](const fs::path& at, const fs::path& dir) { fs::create_symlink(dir / "absent", at); }},
      {"a link to a directory", [](const fs::path& at, const fs::path& dir) { fs::create_directory_symlink(dir, at); }},
#endif
  };
  for (const Case& c : cases) {
    const fs::path at = dir / "taken";
    c.make(at, dir);
    // symlink_status describes the link itself, where status would follow it and report the link
    // to nothing as not found.
    const auto before = fs::symlink_status(at).type();
    // A non-null start value, never dereferenced, so that the null check below proves the call
    // itself cleared the pointer.
    std::FILE* file = reinterpret_cast<std::FILE*>(1);
    EXPECT_EQ(createNewFile(at, fs::perms::owner_read | fs::perms::owner_write, file), NewFileResult::NameTaken)
        << c.what;
    EXPECT_EQ(file, nullptr) << c.what;
    EXPECT_EQ(fs::symlink_status(at).type(), before) << c.what;
    // Holds for the plain file alone, since links show up here as symlinks.
    if (before == fs::file_type::regular) {
      EXPECT_EQ(readFile(at), (Bytes{'o', 'l', 'd'})) << c.what;
    }
    EXPECT_EQ(readFile(dir / "victim"), victim) << c.what;
    // Creating through the link to nothing would make its target, "absent", appear.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "absent"))) << c.what;
    // Removes a link and not its target, so victim outlives each round and the name is free for
    // the next.
    fs::remove(at);
  }
}

TEST_F(NewFile, AMissingDirectoryIsAFailureAndCreatesNothing) {
  std::FILE* file = nullptr;
  EXPECT_EQ(createNewFile(dir / "missing" / "new", std::nullopt, file), NewFileResult::Failed);
  EXPECT_EQ(file, nullptr);
  EXPECT_TRUE(scratch.entries().empty());
}

#if !defined(_WIN32)
// Sets the process's umask for as long as the object lives.
class Umask {
 public:
  // umask returns the mask it replaces, which the destructor puts back; the mask belongs to the
  // whole process.
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t saved_;
};

TEST_F(NewFile, GetsExactlyThePermissionsAskedForWhateverTheUmask) {
  // Masks out write for group and others: a mode of 0777 merely passed to open would end up as
  // 0755.
  Umask mask(022);
  const fs::perms cases[] = {fs::perms::owner_read | fs::perms::owner_write,
                             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                             fs::perms::all, fs::perms::owner_read};
  for (fs::perms mode : cases) {
    std::FILE* file = nullptr;
    ASSERT_EQ(createNewFile(dir / "new", mode, file), NewFileResult::Created);
    EXPECT_EQ(std::fwrite("ok", 1, 2, file), 2u);  // writable even when the permissions deny it
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(readFile(dir / "new"), (Bytes{'o', 'k'}));
    EXPECT_EQ(fs::status(dir / "new").permissions(), mode) << static_cast<int>(mode);
    // A file left here would make the next round's call return NameTaken.
    fs::remove(dir / "new");
  }
  std::FILE* file = nullptr;
  ASSERT_EQ(createNewFile(dir / "new", std::nullopt, file), NewFileResult::Created);
  std::fclose(file);
  EXPECT_EQ(fs::status(dir / "new").permissions(), fs::perms{0644});  // 0666 less the umask
}
#endif

}  // namespace
}  // namespace tunepak
