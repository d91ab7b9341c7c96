// Input streams for loading: a buffered file or a block of memory, both with
// the end-of-file behaviour of a standard C stream; and opening an input by
// name, where "-" names standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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
  // Reads up to `count` bytes as read does, appending them to `bytes`;
  // returns how many were read. Throws std::bad_alloc when `bytes` cannot
  // grow, having read nothing.
  virtual std::size_t readAppending(std::vector<std::uint8_t>& bytes, std::size_t count);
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
  // Copies straight from the bytes into `bytes`.
  std::size_t readAppending(std::vector<std::uint8_t>& bytes, std::size_t count) override;
  bool eof() const override { return eof_; }
  void seek(std::uint64_t position) override;

  std::uint64_t position() const { return position_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
  bool eof_ = false;
};

// The most bytes of an input that anything here reads into memory: all that
// a load or an inspection can use. It is the size of the longest converted
// module file that a MOD converts to (1024 tracks of 449 bytes, 31 samples
// of 131070 bytes and their guards), which is longer than the largest MOD
// (4326398 bytes); the writer and the MOD reader check it against their
// formats. An endless stream is never read past it.
inline constexpr std::size_t InputLimit = 4528838;

// How reading a whole input went.
struct WholeInput {
  enum class Fault {
    None,
    CannotOpen,   // the input cannot be opened (`error` says why)
    IsDirectory,  // a directory is no input
    ReadFailed,   // a read failed (`error` says why)
    NoMemory,     // the heap refused the bytes
    TooLong,      // a stream that goes on past InputLimit: read no further
  };
  Fault fault = Fault::None;
  int error = 0;          // the system's error number of CannotOpen and ReadFailed
  std::uint64_t size = 0; // the input's length: the bytes read, and for a file
                          // longer than InputLimit its whole length

  explicit operator bool() const { return fault == Fault::None; }
  // The bytes of a file that lie past InputLimit, not read.
  std::uint64_t unread(std::size_t held) const { return size > held ? size - held : 0; }
};

// Appends the rest of `file`, up to its end but at most InputLimit bytes, to
// `bytes`. A regular file longer than that is read to InputLimit bytes and
// its whole length told; any other stream that goes on past InputLimit is
// TooLong, its first InputLimit bytes in `bytes`.
WholeInput readWholeStream(std::FILE* file, std::vector<std::uint8_t>& bytes);

// The whole input named `path` ("-": standard input) into `bytes`, as
// readWholeStream reads it.
WholeInput readWholeInput(const char* path, std::vector<std::uint8_t>& bytes);

// One line for a person on why the input shown as `name` was not read,
// without a newline: "cannot open NAME: No such file or directory",
// "NAME: is a directory", "cannot read NAME: Input/output error",
// "not enough memory", "NAME: goes on past 4528838 bytes, longer than any
// module". Empty when it was read.
std::string describeInputFault(const WholeInput& input, std::string_view name);

// The input named `path` for a load ("-": standard input). A file that can
// seek is read where it lies, from the position where it stands when opened;
// any other input (a pipe, a terminal, a socket) is read into memory first,
// up to InputLimit bytes (all that a load can use), and served from there,
// since a load seeks. Null when it cannot be opened or read, with
// lastError() "Error opening file", or "Error allocating memory" when the
// heap refuses the bytes of a stream.
std::unique_ptr<InputStream> openInputStream(const char* path);

}  // namespace tunepak
