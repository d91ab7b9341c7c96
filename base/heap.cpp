#include <tunepak/base/heap.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tunepak {

namespace {

long allocationsBeforeFailure = -1;  // negative: no planned failure

[[maybe_unused]] constexpr std::size_t LargeBlock = 64 * 1024;  // unused where neither regions nor page requests exist (the web)

// The regions of keepBlocksUntilExit: address space only, until used;
// blocks are taken from them front to back and never returned. Fresh
// anonymous memory reads as 0, and none of it is handed out twice. Large
// blocks come from one region backed by huge pages, the rest from one of
// ordinary pages, so that a small module's few blocks do not cost a whole
// huge page.
struct BlockRegion {
  std::uint8_t* start = nullptr;
  std::uint8_t* next = nullptr;
  std::uint8_t* end = nullptr;

  bool holds(const std::uint8_t* bytes) const { return bytes >= start && bytes < end; }
};
bool regionsWanted = false;
BlockRegion largeBlocks;
BlockRegion smallBlocks;

#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define TUNEPAK_BLOCK_REGIONS 1
constexpr std::size_t LargeRegionSize = 64 << 20;  // sixteen times the largest MOD's sample data
constexpr std::size_t SmallRegionSize = 16 << 20;  // far more than the tracks of 256 patterns take
constexpr std::size_t HugePage = 2 << 20;

// Reserves `size` bytes of address space aligned to `alignment`, with pages
// of `advice`; an empty region when the system refuses.
BlockRegion reserveRegion(std::size_t size, std::size_t alignment, int advice) {
  void* mapped = mmap(nullptr, size + alignment, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return {};
  auto aligned = (reinterpret_cast<std::uintptr_t>(mapped) + alignment - 1) & ~std::uintptr_t{alignment - 1};
  BlockRegion region;
  region.start = region.next = reinterpret_cast<std::uint8_t*>(aligned);
  region.end = region.start + size;
  madvise(region.start, size, advice);
  return region;
}

// True when an address-space limit (ulimit -v) is tight enough that the
// regions, counted against it from their reservation on, could leave too
// little for the blocks themselves.
bool addressSpaceTight() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         limit.rlim_cur < 4 * (LargeRegionSize + SmallRegionSize);
}

void reserveRegions() {
  regionsWanted = false;  // one attempt
  if (addressSpaceTight()) return;  // blocks are allocations of their own
  // Huge pages need huge-page alignment.
  largeBlocks = reserveRegion(LargeRegionSize, HugePage, MADV_HUGEPAGE);
  smallBlocks = reserveRegion(SmallRegionSize, 64, MADV_NOHUGEPAGE);
}
#endif

// A zero-filled block of `size` bytes from a region, or null when the
// regions are not in use, not there or full.
std::uint8_t* takeFromRegion([[maybe_unused]] std::size_t size) {
#if defined(TUNEPAK_BLOCK_REGIONS)
  if (regionsWanted) reserveRegions();
  BlockRegion& region = size < LargeBlock ? smallBlocks : largeBlocks;
  // Every block has bytes of its own, a zero-length one too.
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + 63) & ~std::size_t{63};
  if (region.start == nullptr || rounded > static_cast<std::size_t>(region.end - region.next)) return nullptr;
  std::uint8_t* bytes = region.next;
  region.next += rounded;
  return bytes;
#else
  return nullptr;
#endif
}

bool inRegion(const std::uint8_t* bytes) { return largeBlocks.holds(bytes) || smallBlocks.holds(bytes); }

// A block is allocated to be filled at once. The pages of a large one come
// fresh from the system, and taking them in one request instead of one
// fault per 4 KiB page as they are first written halves what they cost.
// Where the request is not known (an older kernel), the pages are faulted
// in one by one as before.
void prepareForFilling([[maybe_unused]] std::uint8_t* bytes, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  if (size < LargeBlock) return;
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

ByteBlock ByteBlock::allocate(std::size_t size) noexcept { return take(size, true); }

ByteBlock ByteBlock::allocateToFill(std::size_t size) noexcept { return take(size, false); }

ByteBlock ByteBlock::take(std::size_t size, bool zeroed) noexcept {
  ByteBlock block;
  if (!allocationAllowed()) return block;
  // A region's memory is fresh from the system, zero and not yet in memory:
  // its pages are asked for at once. Memory of the heap may have been used
  // before, its pages there already; calloc does not write over what comes
  // from the system already zero. Always at least one byte, so that a
  // zero-length block is still a block.
  std::uint8_t* bytes = takeFromRegion(size);
  if (bytes != nullptr) {
    prepareForFilling(bytes, size);
  } else {
    const std::size_t bytesToTake = size == 0 ? 1 : size;
    bytes = static_cast<std::uint8_t*>(zeroed ? std::calloc(bytesToTake, 1) : std::malloc(bytesToTake));
  }
  block.bytes_.reset(bytes);
  if (block.bytes_) block.size_ = size;
  return block;
}

void ByteBlock::Release::operator()(std::uint8_t* bytes) const noexcept {
  if (!inRegion(bytes)) std::free(bytes);
}

void keepBlocksUntilExit() noexcept { regionsWanted = largeBlocks.start == nullptr && smallBlocks.start == nullptr; }

}  // namespace tunepak
