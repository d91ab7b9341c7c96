// Writing a file's bytes to an open stream in few system calls: small pieces
// are copied into a buffer, large ones are handed to the system where they
// lie, and both go out together in one gathered write whenever the buffer or
// the list of pieces is full, and at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace tunepak {

class GatheredOutput {
 public:
  // Pieces of this size and more are not copied.
  static constexpr std::size_t LargePiece = 16 * 1024;

  // Writes to `file`, past what the stream holds already (it is flushed first).
  explicit GatheredOutput(std::FILE* file);
  ~GatheredOutput();
  GatheredOutput(const GatheredOutput&) = delete;
  GatheredOutput& operator=(const GatheredOutput&) = delete;

  // Adds `count` bytes. A large piece is written from where it lies: its bytes
  // must stay as they are until the next flush().
  void add(const std::uint8_t* bytes, std::size_t count);
  // Writes everything added so far. False when this or any earlier write
  // failed; a failure is kept.
  bool flush();

 private:
  struct Pending;
  std::FILE* file_;
  std::unique_ptr<Pending> pending_;
  bool ok_ = true;
};

}  // namespace tunepak
