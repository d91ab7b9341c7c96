#include "base/heap.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tunepak {

namespace {

long allocationsBeforeFailure = -1;  // negative: no planned failure

// A block is allocated to be filled at once. The pages of a large one come
// fresh from the system, and taking them in one request instead of one
// fault per 4 KiB page as they are first written halves what they cost.
// Where the request is not known (an older kernel), the pages are faulted
// in one by one as before.
void prepareForFilling([[maybe_unused]] std::uint8_t* bytes, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::size_t Large = 64 * 1024;
  if (size < Large) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(bytes) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(bytes) + size) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#endif
}

}  // namespace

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
  if (block.bytes_) {
    block.size_ = size;
    prepareForFilling(block.bytes_.get(), size);
  }
  return block;
}

void ByteBlock::Release::operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }

}  // namespace tunepak
