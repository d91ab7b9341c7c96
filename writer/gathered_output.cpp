#include <tunepak/writer/gathered_output.h>

#include <cerrno>
#include <cstring>
#include <new>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace tunepak {

#if defined(_WIN32)

// The C runtime has no gathered write: every piece goes through the stream.
struct GatheredOutput::Pending {};

GatheredOutput::GatheredOutput(std::FILE* file) : file_(file) {}
GatheredOutput::~GatheredOutput() = default;

void GatheredOutput::add(const std::uint8_t* bytes, std::size_t count) {
  if (count > 0 && std::fwrite(bytes, 1, count, file_) != count) ok_ = false;
}

bool GatheredOutput::flush() { return ok_; }

#else

namespace {

constexpr std::size_t BufferSize = 64 * 1024;
constexpr int MaxPieces = 64;
// Bytes handed over in one write; once a file has that many, the system is
// asked after every write to start putting them on the disk.
constexpr std::size_t WritebackChunk = 1 << 20;

// Asks the system to start writing the file's changed pages to the disk,
// without waiting for it. The disk then works while the next piece is
// copied, instead of after the last one. Where a file system discards freed
// blocks at once (ext4 mounted with "discard"), a rename over an old file
// waits for the disk to discard the old file's blocks, behind every write
// queued before it: without this, behind the whole new file. Only a
// request: it fails harmlessly on a pipe or a device.
void startWriteback([[maybe_unused]] int fd) {
#if defined(__linux__)
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

// Writes every byte of `pieces`, carrying on after short writes and
// interruptions. False after a failed write.
bool writeAll(int fd, iovec* pieces, int count) {
  while (count > 0) {
    ssize_t written = ::writev(fd, pieces, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(written);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<std::uint8_t*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

struct GatheredOutput::Pending {
  std::uint8_t buffer[BufferSize];
  std::size_t buffered = 0;
  iovec pieces[MaxPieces];
  int count = 0;
  std::size_t bytes = 0;    // in the pieces
  std::size_t written = 0;  // by every write so far
};

GatheredOutput::GatheredOutput(std::FILE* file) : file_(file), pending_(new (std::nothrow) Pending) {
  if (std::fflush(file_) != 0) ok_ = false;
}

GatheredOutput::~GatheredOutput() = default;

void GatheredOutput::add(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  if (!pending_) {
    // Without room for the list, every piece goes through the stream.
    if (std::fwrite(bytes, 1, count, file_) != count || std::fflush(file_) != 0) ok_ = false;
    return;
  }
  Pending& p = *pending_;
  const bool large = count >= LargePiece;
  if ((!large && p.buffered + count > BufferSize) || p.count == MaxPieces) flush();
  p.bytes += count;
  if (large) {
    p.pieces[p.count++] = {const_cast<std::uint8_t*>(bytes), count};
    if (p.bytes >= WritebackChunk) flush();
    return;
  }
  std::uint8_t* at = p.buffer + p.buffered;
  std::memcpy(at, bytes, count);
  p.buffered += count;
  iovec* last = p.count > 0 ? &p.pieces[p.count - 1] : nullptr;
  if (last != nullptr && static_cast<std::uint8_t*>(last->iov_base) + last->iov_len == at) {
    last->iov_len += count;
  } else {
    p.pieces[p.count++] = {at, count};
  }
}

bool GatheredOutput::flush() {
  if (pending_ && pending_->count > 0) {
    Pending& p = *pending_;
    const int fd = fileno(file_);
    if (ok_ && !writeAll(fd, p.pieces, p.count)) ok_ = false;
    p.written += p.bytes;
    // A small file is left to the system, whose rename has little to wait for.
    if (ok_ && p.written >= WritebackChunk) startWriteback(fd);
    p.count = 0;
    p.buffered = 0;
    p.bytes = 0;
  }
  return ok_;
}

#endif

}  // namespace tunepak
