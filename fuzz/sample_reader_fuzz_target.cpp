// Fuzz target for the sample store and the sample data reader.
//
// Input layout (all little-endian):
//   0   u16  flags: any SampleFlags, unknown bits included
//   2   u24  length, taken modulo MaxLength + 1
//   5   u32  loopStart } bit 31 clear: taken modulo length + 33, so that most
//   9   u32  loopEnd   } loops lie in or near the sample; set: used as it is
//   13  u8   slots taken before the load (modulo 130: 128 and 129 fill all)
//   14  u8   slot freed before the load (128 and above: nothing is freed)
//   15  u8   bit 0: the heap refuses the sample block
//   16  ...  the sample data stream
//
// The load must pick the lowest empty slot, consume exactly the data that
// the sample needs (or what the stream has), and give a block of exactly
// length + 16 bytes whose content equals a plain sample-by-sample conversion
// with the guard that the flags and loop bounds call for. A full store and a
// refused block fail with their messages and read nothing. Every other slot
// keeps its block.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <tunepak/base/heap.h>
#include <tunepak/base/input_stream.h>
#include <tunepak/base/last_error.h>
#include <tunepak/samples/sample_store.h>

namespace {

using namespace tunepak;

constexpr std::uint32_t MaxLength = 20000;  // above two pieces of 8000 samples
constexpr std::size_t ControlBytes = 16;
constexpr std::size_t PrefillBlockSize = GuardSize;  // a 0-length sample

void require(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "sample reader fuzz target: %s\n", what.c_str());
  std::abort();
}

std::uint32_t littleEndian(const std::uint8_t* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

std::uint32_t loopBound(std::uint32_t raw, std::uint32_t length) {
  return (raw & 0x80000000u) != 0 ? raw : raw % (length + 33);
}

// The stored sample, converted one sample at a time; input bytes past the
// end of the stream read as 0.
std::vector<std::uint8_t> referenceConversion(std::span<const std::uint8_t> stream, std::uint32_t length,
                                              std::uint16_t flags) {
  auto byteAt = [&](std::size_t i) -> std::uint8_t { return i < stream.size() ? stream[i] : 0; };
  std::vector<std::uint8_t> out(length);
  std::uint16_t accumulator = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    std::uint16_t word;
    if ((flags & Flag16Bit) != 0) {
      std::uint8_t low = byteAt(2 * std::size_t{i}), high = byteAt(2 * std::size_t{i} + 1);
      if ((flags & FlagSwapped) != 0) std::swap(low, high);
      word = static_cast<std::uint16_t>(low | (high << 8));
    } else {
      word = static_cast<std::uint16_t>(byteAt(i) << 8);
    }
    if ((flags & FlagDelta) != 0) {
      word = static_cast<std::uint16_t>(word + accumulator);
      accumulator = word;
    }
    if ((flags & FlagSigned) == 0) word ^= 0x8000;
    out[i] = static_cast<std::uint8_t>(word >> 8);
  }
  return out;
}

// The whole block: the data, then the guard. A loop whose guard would reach
// outside the block gets the one-shot guard; a looped block keeps nothing of
// every stored value past its guard; the block bytes that neither the data
// nor the guard reach read 0.
std::vector<std::uint8_t> referenceBlock(std::vector<std::uint8_t> data, std::uint32_t loopStart,
                                         std::uint32_t loopEnd, std::uint16_t flags) {
  const std::size_t length = data.size();
  data.resize(length + GuardSize, 0);
  bool looped = (flags & FlagLooped) != 0;
  const bool pingPong = (flags & FlagPingPong) != 0;
  if (loopEnd > length || (!pingPong && loopStart > length) || (pingPong && loopEnd < GuardSize)) looped = false;
  if (!looped) {
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(length), data.end(), 0);
    return data;
  }
  for (std::size_t j = 0; j < GuardSize; ++j) {
    data[loopEnd + j] = pingPong ? data[loopEnd - 1 - j] : data[loopStart + j];
  }
  return data;
}

bool errorIs(MessageCode code) { return lastError() != nullptr && std::strcmp(lastError(), messageText(code)) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < ControlBytes) return -1;  // not kept in the corpus
  const std::uint16_t flags = static_cast<std::uint16_t>(littleEndian(data, 2));
  const std::uint32_t length = littleEndian(data + 2, 3) % (MaxLength + 1);
  const std::uint32_t loopStart = loopBound(littleEndian(data + 5, 4), length);
  const std::uint32_t loopEnd = loopBound(littleEndian(data + 9, 4), length);
  const std::size_t prefill = data[13] % 130;
  const std::uint8_t freed = data[14];
  const bool heapRefuses = (data[15] & 1) != 0;
  const std::span<const std::uint8_t> sampleData(data + ControlBytes, size - ControlBytes);

  // The store before the load: `prefill` slots of 0-length samples, one freed.
  failAllocationsAfter(-1);
  sampleStore().clear();
  const std::span<const std::uint8_t> nothing;
  for (std::size_t s = 0; s < std::min<std::size_t>(prefill, SlotCount); ++s) {
    MemoryInputStream empty(nothing);
    require(loadSampleData(empty, 0, 0, 0, 0) == s, "a prefill load did not take the next slot");
  }
  freeSample(freed);
  std::size_t expectedSlot = SlotCount;
  for (std::size_t s = 0; s < SlotCount; ++s) {
    if (sampleStore().block(s) == nullptr) {
      expectedSlot = s;
      break;
    }
  }

  MemoryInputStream stream(sampleData);
  clearLastError();
  if (heapRefuses) failAllocationsAfter(0);
  const std::uint16_t result = loadSampleData(stream, length, loopStart, loopEnd, flags);
  failAllocationsAfter(-1);

  if (expectedSlot == SlotCount) {
    require(result == LoadFailed && errorIs(MessageCode::TooManySamples), "a full store took a sample");
    require(stream.position() == 0, "a load into a full store read from the stream");
  } else if (heapRefuses) {
    require(result == LoadFailed && errorIs(MessageCode::SamplesTooBig), "a refused block was not reported");
    require(stream.position() == 0, "a load without a block read from the stream");
    require(sampleStore().block(expectedSlot) == nullptr, "a refused block left its slot taken");
  } else {
    require(result == expectedSlot, "the load took slot " + std::to_string(result) + ", not the lowest empty " +
                                        std::to_string(expectedSlot));
    const SampleBlock* block = sampleStore().block(result);
    require(block != nullptr, "the slot of a loaded sample is empty");
    require(block->size() == std::size_t{length} + GuardSize, "the block is not length + 16 bytes");
    const std::size_t wanted = std::size_t{length} * ((flags & Flag16Bit) != 0 ? 2 : 1);
    require(stream.position() == std::min(wanted, sampleData.size()),
            "the load consumed " + std::to_string(stream.position()) + " bytes, not " + std::to_string(wanted));
    const std::vector<std::uint8_t> expected =
        referenceBlock(referenceConversion(sampleData, length, flags), loopStart, loopEnd, flags);
    const auto bytes = block->bytes();
    const auto difference = std::mismatch(bytes.begin(), bytes.end(), expected.begin());
    require(difference.first == bytes.end(),
            "block byte " + std::to_string(difference.first - bytes.begin()) + " differs from the reference");
  }

  for (std::size_t s = 0; s < SlotCount; ++s) {
    const SampleBlock* other = sampleStore().block(s);
    if (s == result || other == nullptr) continue;
    require(other->size() == PrefillBlockSize, "another slot's block changed size");
    const auto bytes = other->bytes();
    require(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }),
            "another slot's block changed");
  }
  sampleStore().clear();
  return 0;
}
