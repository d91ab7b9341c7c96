/*
 * Moves whole files between disk and byte vectors in binary mode, and names scratch directories by
 * random number until one is new.
 */
#include "tests/support/files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

namespace tunepak::testing {

namespace fs = std::filesystem;

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, just as an empty file does.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ScratchDirectory::ScratchDirectory(const std::string& prefix) {
  std::random_device random;
  // create_directories returns false when the directory already exists, so a taken name leads to
  // another draw.
  do {
    path_ = fs::temp_directory_path() / (prefix + "-" + std::to_string(random()));
  } while (!fs::create_directories(path_));
}

ScratchDirectory::~ScratchDirectory() {
  // Given an error code, remove_all reports file errors there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tunepak::testing
