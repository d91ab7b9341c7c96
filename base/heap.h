// Heap blocks that know their length, and allocation that reports failure
// instead of throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <tunepak/base/export.h>

namespace tunepak TUNEPAK_API {

// One owned heap block of bytes, zero-filled unless asked for to be filled
// (allocateToFill); its length travels with it. A default-constructed block
// is empty (no bytes, no allocation).
class ByteBlock {
 public:
  ByteBlock() = default;

  // A zero-filled block of `size` bytes, or an empty block when the heap
  // refuses (or the allocation fault seam says so).
  static ByteBlock allocate(std::size_t size) noexcept;
  // As allocate, for a caller that writes every byte of the block before it
  // reads any: the bytes are not zero-filled first (they may hold anything),
  // which spares a pass over memory that the heap hands out again.
  static ByteBlock allocateToFill(std::size_t size) noexcept;

  std::uint8_t* data() noexcept { return bytes_.get(); }
  const std::uint8_t* data() const noexcept { return bytes_.get(); }
  std::size_t size() const noexcept { return size_; }
  std::span<std::uint8_t> bytes() noexcept { return {bytes_.get(), size_}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {bytes_.get(), size_}; }
  explicit operator bool() const noexcept { return bytes_ != nullptr; }

 private:
  struct Release {
    void operator()(std::uint8_t* bytes) const noexcept;
  };
  static ByteBlock take(std::size_t size, bool zeroed) noexcept;
  std::unique_ptr<std::uint8_t[], Release> bytes_;
  std::size_t size_ = 0;
};

// For a process that loads one song, writes it and ends, such as the
// tunepak tool: from now on, blocks come from regions of the address space
// that are never given back, one after the other, with no bookkeeping of the
// heap's for each. Blocks of 64 KiB and more come from a region backed by
// huge pages where the system offers them, so that their memory costs a few
// page faults instead of one for every 4 KiB. Freeing such a block releases
// nothing. Hosts that load and free samples while they play keep the
// default, where each block is an allocation of its own. Where there are no
// such regions (other systems, the sanitizers, an address-space limit below
// four times their 80 MiB, against which their reservation would count), or
// once one is full, blocks are allocations of their own.
void keepBlocksUntilExit() noexcept;

// True when the next allocation may go ahead. Every allocation of the loader,
// the sample store and the writer asks this first, so that tests can make an
// allocation fail on purpose.
bool allocationAllowed() noexcept;

// Test seam: let `count` more allocations succeed, then fail every one until
// the seam is reset with a negative count (the default: never fail).
void failAllocationsAfter(long count) noexcept;

}  // namespace tunepak
