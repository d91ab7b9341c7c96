#include <tunepak/writer/file_replacement.h>

#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include <tunepak/writer/new_file.h>

namespace tunepak {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t WriteBufferSize = 64 * 1024;

// The name of a temporary beside `target`: ".tunepak-" and nine digits, then
// ".tmp". It is short whatever the target's length, so that a target name as
// long as the file system allows still has a temporary beside it, and it says
// what left it behind when a conversion was killed half-way.
fs::path temporaryNameBeside(const fs::path& target) {
  static std::mt19937_64 random{std::random_device{}()};
  return target.parent_path() / (".tunepak-" + std::to_string(random() % 1000000000ULL) + ".tmp");
}

// Creates a new temporary beside `target`, trying other names while the
// chosen one is taken.
std::FILE* createTemporaryBeside(const fs::path& target, const std::optional<fs::perms>& permissions,
                                 fs::path& temporary) {
  constexpr int Attempts = 100;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    temporary = temporaryNameBeside(target);
    std::FILE* file = nullptr;
    switch (createNewFile(temporary, permissions, file)) {
      case NewFileResult::Created:
        return file;
      case NewFileResult::NameTaken:
        continue;
      case NewFileResult::Failed:
        return nullptr;
    }
  }
  return nullptr;
}

bool replaceAtomically(const fs::path& target, const std::function<bool(std::FILE*)>& write) {
  // A file that is replaced keeps its permissions, as when it is rewritten;
  // the temporary has them from its creation, so that a private file's
  // contents are never readable by others in between.
  std::error_code error;
  const fs::file_status existing = fs::status(target, error);
  std::optional<fs::perms> permissions;
  if (fs::is_regular_file(existing)) permissions = existing.permissions();
  fs::path temporary;
  std::FILE* file = createTemporaryBeside(target, permissions, temporary);
  if (file == nullptr) return false;
  // A file often comes in many small pieces (a header, offsets, tracks): a
  // larger buffer hands them to the system in a few writes. It outlives the
  // stream, which is closed below.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[WriteBufferSize]);
  if (buffer) std::setvbuf(file, buffer.get(), _IOFBF, WriteBufferSize);
  bool ok = write(file);
  ok = (std::fclose(file) == 0) && ok;
  if (ok) fs::rename(temporary, target, error);
  if (!ok || error) {
    fs::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace

bool writeFileReplacing(const char* path, const std::function<bool(std::FILE*)>& write) {
  std::error_code error;
  fs::path target(path);
  fs::file_status status = fs::status(target, error);  // follows symbolic links
  if (fs::is_directory(status)) return false;
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // A device or a pipe: written in place, front to back.
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    bool ok = write(file);
    return (std::fclose(file) == 0) && ok;
  }
  if (fs::is_symlink(fs::symlink_status(target, error))) {
    fs::path resolved = fs::canonical(target, error);
    if (error) return false;
    target = resolved;
  }
  return replaceAtomically(target, write);
}

}  // namespace tunepak
