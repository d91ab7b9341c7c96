// Input streams for loading: a buffered file or a block of memory, both with
// the end-of-file behaviour of a standard C stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

namespace tunepak {

// A readable, seekable byte stream. Its end-of-file indicator is set by a
// read that wanted more bytes than were left, and cleared by a seek; reading
// exactly up to the end does not set it.
class InputStream {
 public:
  virtual ~InputStream() = default;

  // One byte as 0..255, or -1 (and the end-of-file indicator set) at the end.
  virtual int readByte() = 0;
  // Reads up to `count` bytes into `buffer`; returns how many were read.
  virtual std::size_t read(std::uint8_t* buffer, std::size_t count) = 0;
  // The end-of-file indicator.
  virtual bool eof() const = 0;
  // Moves to an absolute position from the start and clears end-of-file.
  virtual void seek(std::uint64_t position) = 0;
};

// A file opened for binary reading, closed when the object goes.
class FileInputStream final : public InputStream {
 public:
  // The opened file, or null when it cannot be opened for reading.
  static std::unique_ptr<FileInputStream> open(const char* path);
  ~FileInputStream() override;

  int readByte() override;
  std::size_t read(std::uint8_t* buffer, std::size_t count) override;
  bool eof() const override;
  void seek(std::uint64_t position) override;

 private:
  explicit FileInputStream(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

// A stream over bytes that the caller keeps alive.
class MemoryInputStream final : public InputStream {
 public:
  explicit MemoryInputStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  int readByte() override;
  std::size_t read(std::uint8_t* buffer, std::size_t count) override;
  bool eof() const override { return eof_; }
  void seek(std::uint64_t position) override;

  std::uint64_t position() const { return position_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
  bool eof_ = false;
};

}  // namespace tunepak
