/*
 * Turns a path, standard input or bytes in memory into input that is read the same way.
 * openInputStream reads a seekable file in place, counting positions from where it stood when
 * opened; what cannot seek is drained first by readToEnd and then served from memory, so that it
 * can seek too. readWholeInput goes through the same readToEnd but reports the outcome as a
 * WholeInput, which describeInputFault puts into words. In both kinds of stream the end shows only
 * after a read has fallen short, and a seek that succeeds clears it.
 */
#include <tunepak/base/input_stream.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <tunepak/base/heap.h>
#include <tunepak/base/last_error.h>
#include <tunepak/base/standard_streams.h>

namespace tunepak {

namespace {

// A directory is no input: Windows refuses to open one, and so does this on
// every system, rather than reading nothing from it.
std::FILE* openPathForReading(const char* path) {
  // With an error code passed in, a path that cannot be examined does not throw: it counts as no
  // directory, and fopen then decides.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return nullptr;
  return std::fopen(path, "rb");
}

}  // namespace

std::size_t InputStream::readAppending(std::vector<std::uint8_t>& bytes, std::size_t count) {
  const std::size_t had = bytes.size();
  // Grows first and cuts back to what arrived: with 10 bytes held, a count of 100 and 30 read, the
  // size goes 10, 110, 40. The pointer for read is taken after the resize, which may move the
  // bytes.
  bytes.resize(had + count);
  const std::size_t got = read(bytes.data() + had, count);
  bytes.resize(had + got);
  return got;
}

std::unique_ptr<FileInputStream> FileInputStream::open(const char* path) {
  std::FILE* file = openPathForReading(path);
  if (file == nullptr) return nullptr;
  return std::unique_ptr<FileInputStream>(new FileInputStream(file, true, 0));
}

FileInputStream::~FileInputStream() {
  // A borrowed file, such as standard input from openInputStream, stays open.
  if (owned_) std::fclose(file_);
}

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
  constexpr auto Farthest = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
  // Compared by subtraction, since origin_ + position could wrap around. Where long has 32 bits
  // and origin_ is 100, position 2147483547 is the last one sought exactly.
  if (position > Farthest - origin_) {
    std::fseek(file_, 0, SEEK_END);
    return;
  }
  std::fseek(file_, static_cast<long>(origin_ + position), SEEK_SET);
}

int MemoryInputStream::readByte() {
  if (position_ >= bytes_.size()) {
    eof_ = true;
    return -1;
  }
  return bytes_[position_++];
}

std::size_t MemoryInputStream::read(std::uint8_t* buffer, std::size_t count) {
  // A seek may have left position_ past the end; the test keeps the unsigned subtraction from
  // wrapping to a huge count. With 10 bytes, position 8 and a count of 4, 2 bytes are copied and
  // eof_ is set.
  std::uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  if (n < count) eof_ = true;
  return n;
}

std::size_t MemoryInputStream::readAppending(std::vector<std::uint8_t>& bytes, std::size_t count) {
  std::uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
  // Only bytes that exist are appended, so a count far beyond the end does not first grow the
  // vector to that length.
  if (n > 0) bytes.insert(bytes.end(), bytes_.data() + position_, bytes_.data() + position_ + n);
  position_ += n;
  if (n < count) eof_ = true;
  return n;
}

void MemoryInputStream::seek(std::uint64_t position) {
  position_ = position;
  eof_ = false;
}

namespace {

// A memory stream over bytes that it holds itself.
class HeldBytesInputStream final : public InputStream {
 public:
  explicit HeldBytesInputStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)), memory_(bytes_) {}

  int readByte() override { return memory_.readByte(); }
  std::size_t read(std::uint8_t* buffer, std::size_t count) override { return memory_.read(buffer, count); }
  std::size_t readAppending(std::vector<std::uint8_t>& bytes, std::size_t count) override {
    return memory_.readAppending(bytes, count);
  }
  bool eof() const override { return memory_.eof(); }
  void seek(std::uint64_t position) override { memory_.seek(position); }

 private:
  // Must stay declared before memory_, which is constructed over this member and reads from it for
  // as long as the stream lives.
  std::vector<std::uint8_t> bytes_;
  MemoryInputStream memory_;
};

// The length of `file` when it is a regular file, else -1.
std::int64_t regularFileSize(std::FILE* file) {
#ifdef _WIN32
  struct _stat64 status;
  if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
  struct stat status;
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
#endif
  return status.st_size;
}

// Appends to `bytes` up to InputLimit bytes from where `file` stands, keeping what the vector
// already held. The file is left open for the caller to close.
WholeInput readToEnd(std::FILE* file, std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t Chunk = 1 << 16;
  WholeInput input;
  std::int64_t fileSize = regularFileSize(file);  // from where the file stands
  // What remains to be read: 800 for a 1000-byte file standing at 200, and 0 when it stands past
  // its end. A failed ftell counts as position 0.
  if (fileSize >= 0) fileSize = std::max<std::int64_t>(0, fileSize - std::max<long>(0, std::ftell(file)));
  const std::size_t had = bytes.size();
  try {
    // A file is read in one go; a stream a chunk at a time.
    if (fileSize >= 0) bytes.reserve(had + static_cast<std::size_t>(std::min<std::int64_t>(fileSize, InputLimit)));
    for (;;) {
      const std::size_t held = bytes.size() - had;
      if (held >= InputLimit) break;
      std::size_t want = std::min(InputLimit - held, Chunk);
      if (fileSize >= 0 && held >= static_cast<std::uint64_t>(fileSize)) {
        // The file's length is read: one more byte only if it has grown.
        errno = 0;
        // Some regular files, such as those under /proc on Linux, give their length as 0; they are
        // read whole through this branch, byte by byte.
        const int c = std::fgetc(file);
        if (c == EOF) break;
        bytes.push_back(static_cast<std::uint8_t>(c));
        continue;
      }
      // Stops at the known length: 100000 bytes come as 65536 and 34464, then the single-byte
      // probe finds the end.
      if (fileSize >= 0) want = std::min<std::size_t>(want, static_cast<std::size_t>(fileSize) - held);
      bytes.resize(had + held + want);
      errno = 0;
      const std::size_t got = std::fread(bytes.data() + had + held, 1, want, file);
      bytes.resize(had + held + got);
      // A short read is the end or an error; ferror tells them apart after the loop.
      if (got < want) break;
    }
  } catch (const std::bad_alloc&) {
    // The caller gets back exactly the bytes it came with, none of the partial input.
    bytes.resize(had);
    input.fault = WholeInput::Fault::NoMemory;
    return input;
  }
  const std::size_t held = bytes.size() - had;
  input.size = held;
  if (std::ferror(file) != 0) {
    input.fault = WholeInput::Fault::ReadFailed;
    // errno was cleared before each read, so a value here stems from the reading; EIO stands in
    // when none was set.
    input.error = errno != 0 ? errno : EIO;
  } else if (held == InputLimit && std::fgetc(file) != EOF) {
    // More follows: a file's length is known, a stream's is not.
    if (fileSize >= 0) {
      // No fault is set for a file that is too long: the caller sees it by a size above
      // InputLimit, while `bytes` holds just the first InputLimit bytes.
      input.size = static_cast<std::uint64_t>(std::max<std::int64_t>(fileSize, InputLimit + 1));
    } else {
      input.size = InputLimit + 1;
      input.fault = WholeInput::Fault::TooLong;
    }
  }
  return input;
}

// The position where an open file stands when it can seek, else -1: a pipe,
// a terminal or a socket cannot.
long seekableOrigin(std::FILE* file) {
#ifdef _WIN32
  // Seeking a pipe or a console is not refused there; only disk files seek.
  if (regularFileSize(file) < 0) return -1;
#endif
  return std::ftell(file);
}

std::FILE* openForReading(const char* path) {
  return namesStandardStream(path) ? binaryStandardInput() : openPathForReading(path);
}

void closeUnlessStandard(std::FILE* file) {
  if (file != stdin) std::fclose(file);
}

}  // namespace

WholeInput readWholeStream(std::FILE* file, std::vector<std::uint8_t>& bytes) { return readToEnd(file, bytes); }

WholeInput readWholeInput(const char* path, std::vector<std::uint8_t>& bytes) {
  WholeInput input;
  std::error_code error;
  // Asked before opening, because openPathForReading answers a directory with the same null as a
  // file it cannot open.
  if (!namesStandardStream(path) && std::filesystem::is_directory(path, error)) {
    input.fault = WholeInput::Fault::IsDirectory;
    return input;
  }
  errno = 0;
  std::FILE* file = openForReading(path);
  if (file == nullptr) {
    input.fault = WholeInput::Fault::CannotOpen;
    input.error = errno != 0 ? errno : ENOENT;
    return input;
  }
  input = readWholeStream(file, bytes);
  closeUnlessStandard(file);
  return input;
}

std::string describeInputFault(const WholeInput& input, std::string_view name) {
  const std::string shown(name);
  switch (input.fault) {
    case WholeInput::Fault::None:
      return {};
    case WholeInput::Fault::CannotOpen:
      return "cannot open " + shown + ": " + std::strerror(input.error);
    case WholeInput::Fault::IsDirectory:
      return shown + ": is a directory";
    case WholeInput::Fault::ReadFailed:
      return "cannot read " + shown + ": " + std::strerror(input.error);
    case WholeInput::Fault::NoMemory:
      return "not enough memory";
    case WholeInput::Fault::TooLong:
      return shown + ": goes on past " + std::to_string(InputLimit) + " bytes, longer than any module";
  }
  return {};
}

std::unique_ptr<InputStream> openInputStream(const char* path) {
  std::FILE* file = openForReading(path);
  if (file == nullptr) {
    setLastError(ErrorOpeningFile);
    return nullptr;
  }
  long origin = seekableOrigin(file);
  if (origin >= 0) {
    // The origin makes seek(0) return to where the file stood, for instance when standard input is
    // a file already read in part.
    return std::unique_ptr<InputStream>(
        new FileInputStream(file, file != stdin, static_cast<std::uint64_t>(origin)));
  }
  // A stream that goes on past InputLimit is taken as its first bytes: a
  // load reads no further.
  std::vector<std::uint8_t> bytes;
  // Starts as NoMemory so that a refused allocation takes the same way out as a real one, with the
  // file closed and the last error set.
  WholeInput::Fault fault = WholeInput::Fault::NoMemory;
  if (allocationAllowed()) fault = readToEnd(file, bytes).fault;
  closeUnlessStandard(file);
  if (fault != WholeInput::Fault::None && fault != WholeInput::Fault::TooLong) {
    setLastError(fault == WholeInput::Fault::NoMemory ? ErrorAllocatingMemory : ErrorOpeningFile);
    return nullptr;
  }
  return std::make_unique<HeldBytesInputStream>(std::move(bytes));
}

}  // namespace tunepak
