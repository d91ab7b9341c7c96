// Input streams for loading: a buffered file or a block of memory, both with
// the end-of-file behaviour of a standard C stream; and opening an input by
// name, where "-" names standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include <tunepak/base/export.h>

namespace tunepak TUNEPAK_API {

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
  FileInputStream(std::FILE* file, bool owned, std::uint64_t origin)
      : file_(file), owned_(owned), origin_(origin) {}
  friend std::unique_ptr<InputStream> openInputStream(const char* path);

  std::FILE* file_;
  bool owned_;              // closed when the object goes (not so standard input)
  std::uint64_t origin_;    // the file position that is stream position 0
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

// Appends the rest of `file`, up to its end or up to `most` bytes, to
// `bytes`. False after a read error or when the heap refuses the bytes.
bool readWholeStream(std::FILE* file, std::vector<std::uint8_t>& bytes,
                     std::size_t most = std::numeric_limits<std::size_t>::max());

// The whole input named `path` ("-": standard input), or its first `most`
// bytes, into `bytes`. False when it cannot be opened (a directory cannot)
// or read.
bool readWholeInput(const char* path, std::vector<std::uint8_t>& bytes,
                    std::size_t most = std::numeric_limits<std::size_t>::max());

// The input named `path` for a load ("-": standard input). A file that can
// seek is read where it lies, from the position where it stands when opened;
// any other input (a pipe, a terminal, a socket) is read whole into memory
// first and served from there, since a load seeks. Null when it cannot be
// opened or read, with lastError() "Error opening file", or "Error allocating
// memory" when the heap refuses the bytes of a stream.
std::unique_ptr<InputStream> openInputStream(const char* path);

}  // namespace tunepak
