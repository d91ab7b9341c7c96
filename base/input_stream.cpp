#include <tunepak/base/input_stream.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#endif

#include <tunepak/base/heap.h>
#include <tunepak/base/last_error.h>
#include <tunepak/base/standard_streams.h>

namespace tunepak {

namespace {

// A directory is no input: Windows refuses to open one, and so does this on
// every system, rather than reading nothing from it.
std::FILE* openPathForReading(const char* path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return nullptr;
  return std::fopen(path, "rb");
}

}  // namespace

std::unique_ptr<FileInputStream> FileInputStream::open(const char* path) {
  std::FILE* file = openPathForReading(path);
  if (file == nullptr) return nullptr;
  return std::unique_ptr<FileInputStream>(new FileInputStream(file, true, 0));
}

FileInputStream::~FileInputStream() {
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

namespace {

// A memory stream over bytes that it holds itself.
class HeldBytesInputStream final : public InputStream {
 public:
  explicit HeldBytesInputStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)), memory_(bytes_) {}

  int readByte() override { return memory_.readByte(); }
  std::size_t read(std::uint8_t* buffer, std::size_t count) override { return memory_.read(buffer, count); }
  bool eof() const override { return memory_.eof(); }
  void seek(std::uint64_t position) override { memory_.seek(position); }

 private:
  std::vector<std::uint8_t> bytes_;
  MemoryInputStream memory_;
};

enum class WholeRead { Read, ReadFailed, HeapRefused };

// Appends what `file` holds up to its end, or up to `most` bytes.
WholeRead readToEnd(std::FILE* file, std::vector<std::uint8_t>& bytes,
                    std::size_t most = std::numeric_limits<std::size_t>::max()) {
  constexpr std::size_t Chunk = 1 << 16;
  try {
    for (std::size_t left = most; left > 0;) {
      const std::size_t want = std::min(Chunk, left);
      std::size_t had = bytes.size();
      bytes.resize(had + want);
      std::size_t got = std::fread(bytes.data() + had, 1, want, file);
      bytes.resize(had + got);
      if (got < want) break;
      left -= got;
    }
  } catch (const std::bad_alloc&) {
    return WholeRead::HeapRefused;
  }
  return std::ferror(file) != 0 ? WholeRead::ReadFailed : WholeRead::Read;
}

// The position where an open file stands when it can seek, else -1: a pipe,
// a terminal or a socket cannot.
long seekableOrigin(std::FILE* file) {
#ifdef _WIN32
  // Seeking a pipe or a console is not refused there; only disk files seek.
  struct _stat64 status;
  if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return -1;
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

bool readWholeStream(std::FILE* file, std::vector<std::uint8_t>& bytes, std::size_t most) {
  return readToEnd(file, bytes, most) == WholeRead::Read;
}

bool readWholeInput(const char* path, std::vector<std::uint8_t>& bytes, std::size_t most) {
  std::FILE* file = openForReading(path);
  if (file == nullptr) return false;
  bool read = readWholeStream(file, bytes, most);
  closeUnlessStandard(file);
  return read;
}

std::unique_ptr<InputStream> openInputStream(const char* path) {
  std::FILE* file = openForReading(path);
  if (file == nullptr) {
    setLastError(ErrorOpeningFile);
    return nullptr;
  }
  long origin = seekableOrigin(file);
  if (origin >= 0) {
    return std::unique_ptr<InputStream>(
        new FileInputStream(file, file != stdin, static_cast<std::uint64_t>(origin)));
  }
  std::vector<std::uint8_t> bytes;
  WholeRead result = allocationAllowed() ? readToEnd(file, bytes) : WholeRead::HeapRefused;
  closeUnlessStandard(file);
  if (result != WholeRead::Read) {
    setLastError(result == WholeRead::HeapRefused ? ErrorAllocatingMemory : ErrorOpeningFile);
    return nullptr;
  }
  return std::make_unique<HeldBytesInputStream>(std::move(bytes));
}

}  // namespace tunepak
