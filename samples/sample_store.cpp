#include "samples/sample_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/last_error.h"
#include "base/output_config.h"

namespace tunepak {

const SampleBlock* SampleStore::block(std::size_t slot) const {
  if (slot >= SlotCount || !slots[slot]) return nullptr;
  return &slots[slot];
}

void SampleStore::clear() {
  for (SampleBlock& slot : slots) slot = SampleBlock{};
}

SampleStore& sampleStore() {
  static SampleStore store;
  return store;
}

namespace {

constexpr std::size_t PieceSamples = 8000;
constexpr std::size_t RunSamples = 1024;

// The one reader of sample data, set up afresh for every sample.
struct SampleReader {
  InputStream* stream = nullptr;
  std::uint16_t sourceFlags = 0;   // form of the data in the stream
  std::uint16_t destFlags = 0;     // always signed 8-bit
  std::uint16_t deltaAccumulator = 0;
  std::uint16_t conversionBuffer[RunSamples] = {};
};

SampleReader reader;

void beginSampleRead(InputStream& stream, std::uint16_t sourceFlags, std::uint16_t destFlags) {
  reader.stream = &stream;
  reader.sourceFlags = sourceFlags;
  reader.destFlags = destFlags;
  reader.deltaAccumulator = 0;
}

// Reads `n` samples into the conversion buffer as words. Values past the end
// of the input read as 0, so that a cut-off sample ends in silence instead of
// in whatever the buffer held from before.
void readRun(std::size_t n) {
  std::uint16_t* words = reader.conversionBuffer;
  if ((reader.sourceFlags & Flag16Bit) != 0) {
    std::uint8_t bytes[2 * RunSamples];
    std::size_t got = reader.stream->read(bytes, 2 * n);
    std::memset(bytes + got, 0, 2 * n - got);
    bool swapped = (reader.sourceFlags & FlagSwapped) != 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t low = bytes[2 * i], high = bytes[2 * i + 1];
      if (swapped) std::swap(low, high);
      words[i] = static_cast<std::uint16_t>(low | (high << 8));
    }
  } else {
    std::uint8_t bytes[RunSamples];
    std::size_t got = reader.stream->read(bytes, n);
    std::memset(bytes + got, 0, n - got);
    for (std::size_t i = 0; i < n; ++i) words[i] = static_cast<std::uint16_t>(bytes[i] << 8);
  }
}

void convertSamplePiece(std::uint8_t* destination, std::size_t count) {
  while (count > 0) {
    std::size_t n = std::min(count, RunSamples);
    readRun(n);
    std::uint16_t* words = reader.conversionBuffer;
    if ((reader.sourceFlags & FlagDelta) != 0) {
      for (std::size_t i = 0; i < n; ++i) {
        words[i] = static_cast<std::uint16_t>(words[i] + reader.deltaAccumulator);
        reader.deltaAccumulator = words[i];
      }
    }
    if (((reader.sourceFlags ^ reader.destFlags) & FlagSigned) != 0) {
      for (std::size_t i = 0; i < n; ++i) words[i] ^= 0x8000;
    }
    for (std::size_t i = 0; i < n; ++i) destination[i] = static_cast<std::uint8_t>(words[i] >> 8);
    destination += n;
    count -= n;
  }
}

void readSampleData(std::uint8_t* block, std::size_t length) {
  for (std::size_t done = 0; done < length;) {
    std::size_t piece = std::min(length - done, PieceSamples);
    convertSamplePiece(block + done, piece);
    done += piece;
  }
}

// Writes the 16-byte guard. A loop whose guard would read or write outside
// the block (an end past the length, a forward loop starting past the length,
// a ping-pong loop ending below 16) gets the one-shot guard of 16 zeros after
// the data instead.
void writeGuard(std::uint8_t* block, std::size_t length, std::uint32_t loopStart,
                std::uint32_t loopEnd, std::uint16_t flags) {
  bool looped = (flags & FlagLooped) != 0;
  bool pingPong = (flags & FlagPingPong) != 0;
  if (looped && loopEnd > length) looped = false;
  if (looped && !pingPong && loopStart > length) looped = false;
  if (looped && pingPong && loopEnd < GuardSize) looped = false;
  if (!looped) {
    std::memset(block + length, 0, GuardSize);
    return;
  }
  // One byte at a time in rising order, so that a loop shorter than the guard
  // repeats itself across it.
  for (std::size_t j = 0; j < GuardSize; ++j) {
    block[loopEnd + j] = pingPong ? block[loopEnd - 1 - j] : block[loopStart + j];
  }
  // The stored values past the guard are kept; the block bytes that neither
  // the data nor the guard reach are 0.
  std::size_t reached = std::max<std::size_t>(length, std::size_t{loopEnd} + GuardSize);
  std::memset(block + reached, 0, length + GuardSize - reached);
}

}  // namespace

std::uint16_t loadSampleData(InputStream& stream, std::uint32_t length, std::uint32_t loopStart,
                             std::uint32_t loopEnd, std::uint16_t flags) {
  beginSampleRead(stream, flags, static_cast<std::uint16_t>((flags & ~Flag16Bit) | FlagSigned));
  SampleStore& store = sampleStore();
  auto empty = std::find_if(store.slots.begin(), store.slots.end(),
                            [](const SampleBlock& b) { return !b; });
  if (empty == store.slots.end()) {
    setLastError(MessageCode::TooManySamples);
    return LoadFailed;
  }
  // length + 16 must not wrap where size_t is 32 bits wide.
  SampleBlock block;
  if (std::uint64_t{length} + GuardSize <= std::numeric_limits<std::size_t>::max()) block = ByteBlock::allocate(std::size_t{length} + GuardSize);
  if (!block) {
    setLastError(MessageCode::SamplesTooBig);
    return LoadFailed;
  }
  readSampleData(block.data(), length);
  writeGuard(block.data(), length, loopStart, loopEnd, flags);
  *empty = std::move(block);
  return static_cast<std::uint16_t>(empty - store.slots.begin());
}

void freeSample(std::uint16_t slot) {
  if (slot < SlotCount) sampleStore().slots[slot] = SampleBlock{};
}

std::uint16_t loadSampleAndUpdate(InputStream& stream, std::uint32_t length,
                                  std::uint32_t loopStart, std::uint32_t loopEnd,
                                  std::uint16_t flags) {
  std::uint16_t slot = loadSampleData(stream, length, loopStart, loopEnd, flags);
  update();
  return slot;
}

}  // namespace tunepak
