// The 128 slots of loaded sample blocks, and the reader that converts raw
// sample data of any supported form into signed 8-bit blocks with a guard.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tunepak/base/export.h>
#include <tunepak/base/heap.h>
#include <tunepak/base/input_stream.h>

namespace tunepak TUNEPAK_API {

// SampleFlags: the form of sample data as it lies in the input.
inline constexpr std::uint16_t Flag16Bit = 0x01;     // 16-bit words, else bytes
inline constexpr std::uint16_t FlagSigned = 0x02;    // two's complement, else unsigned
inline constexpr std::uint16_t FlagDelta = 0x04;     // differences to the previous value
inline constexpr std::uint16_t FlagSwapped = 0x08;   // 16-bit words high byte first
inline constexpr std::uint16_t FlagLooped = 0x10;    // loops from loopStart to loopEnd
inline constexpr std::uint16_t FlagPingPong = 0x20;  // loop runs forwards and backwards

inline constexpr std::size_t SlotCount = 128;
inline constexpr std::size_t GuardSize = 16;
inline constexpr std::uint16_t LoadFailed = 0xFFFF;  // bit 15 set: no slot

// `length` signed 8-bit values followed by the 16-byte guard.
using SampleBlock = ByteBlock;

// How a stored sample plays: its length and the loop its guard was written
// for. A loop that the guard could not follow (an end past the length, a
// forward loop starting past it, a ping-pong loop ending below 16) is
// stored as no loop.
struct SampleShape {
  std::uint32_t length = 0;     // samples
  std::uint32_t loopStart = 0;  // first sample of the loop
  std::uint32_t loopEnd = 0;    // first sample after the loop, <= length
  bool looped = false;
};

// The process-wide table of slots; the slot number is the sample's handle.
class SampleStore {
 public:
  // The block in `slot`, or null for an empty slot or a number outside 0..127.
  const SampleBlock* block(std::size_t slot) const;
  // The shape of the sample in `slot`; all zero for an empty slot or a
  // number outside 0..127.
  SampleShape shape(std::size_t slot) const;
  // Frees every block, whoever owns it (for tests and hosts that start
  // over, when no owner is left).
  void clear();

  std::array<SampleBlock, SlotCount> slots;
  std::array<SampleShape, SlotCount> shapes;  // of the samples in `slots`
};

SampleStore& sampleStore();

// Reads `length` samples of form `flags` from the stream's current position
// into the lowest empty slot and writes the guard. The slot number, or
// LoadFailed with lastError() "Too many samples" / "Samples too big"; nothing
// is read on failure. The slot is the caller's until it frees it
// (freeSample): every slot has one owner, which frees it (a module record,
// the loaded song, or a host that loads samples of its own).
std::uint16_t loadSampleData(InputStream& stream, std::uint32_t length, std::uint32_t loopStart,
                             std::uint32_t loopEnd, std::uint16_t flags);

// Reads the sample as loadSampleData does and appends the block it would
// store (the `length` signed 8-bit values and the guard) to `out`, taking no
// slot. False, with `out` as it was, when `out` cannot grow.
bool appendSampleBlock(InputStream& stream, std::uint32_t length, std::uint32_t loopStart, std::uint32_t loopEnd,
                       std::uint16_t flags, std::vector<std::uint8_t>& out);

// Writes the 16-byte guard into `block`, which holds `length` samples and
// room for the guard after them: for a looped sample the loop's continuation
// at `loopEnd` (the loop from `loopStart` repeated, or for a ping-pong loop
// the bytes before `loopEnd` backwards), the block bytes past both the data
// and the guard 0; for any other sample 16 zeros after the data. A loop whose
// guard would read or write outside the block (an end past the length, a
// forward loop starting past the length, a ping-pong loop ending below 16)
// gets the zeros instead. loadSampleData writes every block's guard so.
void writeSampleGuard(std::uint8_t* block, std::size_t length, std::uint32_t loopStart, std::uint32_t loopEnd,
                      std::uint16_t flags);

// Frees the block in `slot` and empties it; an empty slot stays empty.
// While sound output runs, load and free through the SoundDriver table
// instead, whose operations wait for the block being rendered.
void freeSample(std::uint16_t slot);

// loadSampleData, then update(), whatever the result.
std::uint16_t loadSampleAndUpdate(InputStream& stream, std::uint32_t length,
                                  std::uint32_t loopStart, std::uint32_t loopEnd,
                                  std::uint16_t flags);

// The slots that one owner has taken (a loaded module record): each is freed
// with freeSample when the owner lets them go, or when it is destroyed.
// Moving hands the slots over; the one moved from holds none.
class SampleSlots {
 public:
  SampleSlots() = default;
  SampleSlots(SampleSlots&& other) noexcept;
  SampleSlots& operator=(SampleSlots&& other) noexcept;
  ~SampleSlots();

  // Takes `slot` (0..127) into this owner's keeping; others are ignored.
  void take(std::uint16_t slot) noexcept;
  // Frees every slot held.
  void freeAll() noexcept;
  bool holds(std::uint16_t slot) const noexcept { return slot < SlotCount && held_.test(slot); }
  std::size_t count() const noexcept { return held_.count(); }

 private:
  std::bitset<SlotCount> held_;
};

}  // namespace tunepak
