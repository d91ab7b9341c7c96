#include "base/heap.h"

#include <cstdlib>

namespace tunepak {

namespace {
long allocationsBeforeFailure = -1;  // negative: no planned failure
}

bool allocationAllowed() noexcept {
  if (allocationsBeforeFailure < 0) return true;
  if (allocationsBeforeFailure == 0) return false;
  --allocationsBeforeFailure;
  return true;
}

void failAllocationsAfter(long count) noexcept { allocationsBeforeFailure = count; }

ByteBlock ByteBlock::allocate(std::size_t size) noexcept {
  ByteBlock block;
  if (!allocationAllowed()) return block;
  // Always allocate at least one byte so that a zero-length block is still a
  // block. calloc does not write over memory that comes from the system
  // already zero, so a large block costs nothing until its bytes are written.
  block.bytes_.reset(static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1)));
  if (block.bytes_) block.size_ = size;
  return block;
}

void ByteBlock::Release::operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }

}  // namespace tunepak
