#include "base/input_stream.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

namespace tunepak {

std::unique_ptr<FileInputStream> FileInputStream::open(const char* path) {
  // A directory is no input: Windows refuses to open one, and so does this on
  // every system, rather than reading nothing from it.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return nullptr;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  return std::unique_ptr<FileInputStream>(new FileInputStream(file));
}

FileInputStream::~FileInputStream() { std::fclose(file_); }

int FileInputStream::readByte() {
  int c = std::fgetc(file_);
  return c == EOF ? -1 : c;
}

std::size_t FileInputStream::read(std::uint8_t* buffer, std::size_t count) {
  return std::fread(buffer, 1, count, file_);
}

bool FileInputStream::eof() const { return std::feof(file_) != 0; }

void FileInputStream::seek(std::uint64_t position) {
  // A position beyond what fseek can express lands at the end of the file.
  if (position > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) {
    std::fseek(file_, 0, SEEK_END);
    return;
  }
  std::fseek(file_, static_cast<long>(position), SEEK_SET);
}

int MemoryInputStream::readByte() {
  if (position_ >= bytes_.size()) {
    eof_ = true;
    return -1;
  }
  return bytes_[position_++];
}

std::size_t MemoryInputStream::read(std::uint8_t* buffer, std::size_t count) {
  std::uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  if (n < count) eof_ = true;
  return n;
}

void MemoryInputStream::seek(std::uint64_t position) {
  position_ = position;
  eof_ = false;
}

}  // namespace tunepak
