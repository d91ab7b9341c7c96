#include "base/heap.h"

#include <new>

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
  // Always allocate at least one byte so that a zero-length block is still a block.
  block.bytes_.reset(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]());
  if (block.bytes_) block.size_ = size;
  return block;
}

}  // namespace tunepak
