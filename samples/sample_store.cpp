#include <tunepak/samples/sample_store.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include <tunepak/base/last_error.h>
#include <tunepak/base/output_config.h>

namespace tunepak {

const SampleBlock* SampleStore::block(std::size_t slot) const {
  if (slot >= SlotCount || !slots[slot]) return nullptr;
  return &slots[slot];
}

SampleShape SampleStore::shape(std::size_t slot) const {
  if (block(slot) == nullptr) return SampleShape{};
  return shapes[slot];
}

void SampleStore::clear() {
  for (SampleBlock& slot : slots) slot = SampleBlock{};
  shapes.fill(SampleShape{});
}

SampleSlots::SampleSlots(SampleSlots&& other) noexcept : held_(other.held_) { other.held_.reset(); }

SampleSlots& SampleSlots::operator=(SampleSlots&& other) noexcept {
  if (this != &other) {
    freeAll();
    held_ = other.held_;
    other.held_.reset();
  }
  return *this;
}

SampleSlots::~SampleSlots() { freeAll(); }

void SampleSlots::take(std::uint16_t slot) noexcept {
  if (slot < SlotCount) held_.set(slot);
}

void SampleSlots::freeAll() noexcept {
  if (held_.none()) return;
  for (std::size_t slot = 0; slot < SlotCount; ++slot) {
    if (held_.test(slot)) freeSample(static_cast<std::uint16_t>(slot));
  }
  held_.reset();
}

SampleStore& sampleStore() {
  // Never destroyed: a sound thread may still mix from the blocks while the
  // process ends, and the system takes their memory back at once, much
  // faster than freeing them block by block.
  static SampleStore& store = *new SampleStore;
  return store;
}

namespace {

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

bool flipsSign() { return ((reader.sourceFlags ^ reader.destFlags) & FlagSigned) != 0; }

// Reads `count` bytes into `bytes`. Bytes past the end of the input read as
// 0, so that a cut-off sample ends in silence instead of in whatever the
// memory held from before.
void readBytes(std::uint8_t* bytes, std::size_t count) {
  std::size_t got = reader.stream->read(bytes, count);
  std::memset(bytes + got, 0, count - got);
}

// A run of `n` 16-bit samples, read into the conversion buffer as words
// (low byte first, or high byte first when swapped), then delta-decoded,
// sign-converted and narrowed to their high bytes into `destination`.
void convertWordRun(std::uint8_t* destination, std::size_t n) {
  std::uint8_t bytes[2 * RunSamples];
  readBytes(bytes, 2 * n);
  std::uint16_t* words = reader.conversionBuffer;
  const bool swapped = (reader.sourceFlags & FlagSwapped) != 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t low = bytes[2 * i], high = bytes[2 * i + 1];
    if (swapped) std::swap(low, high);
    words[i] = static_cast<std::uint16_t>(low | (high << 8));
  }
  if ((reader.sourceFlags & FlagDelta) != 0) {
    for (std::size_t i = 0; i < n; ++i) {
      words[i] = static_cast<std::uint16_t>(words[i] + reader.deltaAccumulator);
      reader.deltaAccumulator = words[i];
    }
  }
  if (flipsSign()) {
    for (std::size_t i = 0; i < n; ++i) words[i] ^= 0x8000;
  }
  for (std::size_t i = 0; i < n; ++i) destination[i] = static_cast<std::uint8_t>(words[i] >> 8);
}

// `n` 8-bit samples, converted where they lie. Taken as words (the byte in
// the high half), their low halves are 0 and stay 0 through the delta sum, so
// each step acts on the high byte alone and narrowing gives that byte: the
// delta sum is a sum of bytes, the sign change flips bit 7, and signed data
// without delta coding stays as it was read.
void convertBytesInPlace(std::uint8_t* bytes, std::size_t n) {
  const std::uint8_t flip = flipsSign() ? 0x80 : 0x00;
  if ((reader.sourceFlags & FlagDelta) != 0) {
    auto sum = static_cast<std::uint8_t>(reader.deltaAccumulator >> 8);
    for (std::size_t i = 0; i < n; ++i) {
      sum = static_cast<std::uint8_t>(sum + bytes[i]);
      bytes[i] = static_cast<std::uint8_t>(sum ^ flip);
    }
    reader.deltaAccumulator = static_cast<std::uint16_t>(sum << 8);
  } else if (flip != 0) {
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ flip);
  }
}

// Fills the first `length` bytes of the block: 8-bit data is read straight
// into the block in one read and converted there; 16-bit data passes through
// the conversion buffer in runs of at most 1024 samples.
void readSampleData(std::uint8_t* block, std::size_t length) {
  if ((reader.sourceFlags & Flag16Bit) == 0) {
    readBytes(block, length);
    convertBytesInPlace(block, length);
    return;
  }
  for (std::size_t done = 0; done < length;) {
    std::size_t n = std::min(length - done, RunSamples);
    convertWordRun(block + done, n);
    done += n;
  }
}

// Whether the guard follows the loop: a loop whose guard would read or write
// outside the block (an end past the length, a forward loop starting past the
// length, a ping-pong loop ending below 16) is played as no loop.
bool guardFollowsLoop(std::size_t length, std::uint32_t loopStart, std::uint32_t loopEnd,
                      std::uint16_t flags) {
  const bool looped = (flags & FlagLooped) != 0;
  const bool pingPong = (flags & FlagPingPong) != 0;
  if (!looped || loopEnd > length) return false;
  if (!pingPong && loopStart > length) return false;
  return !(pingPong && loopEnd < GuardSize);
}

// Writes the 16-byte guard: the loop's continuation when `looped`, else the
// one-shot guard of 16 zeros after the data.
void writeGuard(std::uint8_t* block, std::size_t length, std::uint32_t loopStart,
                std::uint32_t loopEnd, std::uint16_t flags, bool looped) {
  const bool pingPong = (flags & FlagPingPong) != 0;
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

void writeSampleGuard(std::uint8_t* block, std::size_t length, std::uint32_t loopStart, std::uint32_t loopEnd,
                      std::uint16_t flags) {
  writeGuard(block, length, loopStart, loopEnd, flags, guardFollowsLoop(length, loopStart, loopEnd, flags));
}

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
  if (std::uint64_t{length} + GuardSize <= std::numeric_limits<std::size_t>::max()) block = ByteBlock::allocateToFill(std::size_t{length} + GuardSize);
  if (!block) {
    setLastError(MessageCode::SamplesTooBig);
    return LoadFailed;
  }
  // The data's bytes are all written; the guard's place reads as 0 until the
  // guard is written, since a loop that starts past its end copies from it.
  std::memset(block.data() + length, 0, GuardSize);
  readSampleData(block.data(), length);
  const bool looped = guardFollowsLoop(length, loopStart, loopEnd, flags);
  writeGuard(block.data(), length, loopStart, loopEnd, flags, looped);
  *empty = std::move(block);
  const auto slot = static_cast<std::uint16_t>(empty - store.slots.begin());
  store.shapes[slot] = looped ? SampleShape{length, loopStart, loopEnd, true} : SampleShape{length, 0, 0, false};
  return slot;
}

bool appendSampleBlock(InputStream& stream, std::uint32_t length, std::uint32_t loopStart, std::uint32_t loopEnd,
                       std::uint16_t flags, std::vector<std::uint8_t>& out) {
  beginSampleRead(stream, flags, static_cast<std::uint16_t>((flags & ~Flag16Bit) | FlagSigned));
  const std::size_t start = out.size();
  if (std::uint64_t{length} + GuardSize > out.max_size() - start) return false;
  try {
    // 8-bit data goes straight from the stream to its place and is converted
    // there; as in a stored block, what the input lacks and the guard's
    // place read as 0 until the guard is written.
    if ((flags & Flag16Bit) == 0) {
      const std::size_t got = stream.readAppending(out, length);
      out.insert(out.end(), length - got + GuardSize, 0);
      convertBytesInPlace(out.data() + start, length);
    } else {
      out.resize(start + length + GuardSize);
      readSampleData(out.data() + start, length);
    }
  } catch (const std::bad_alloc&) {
    out.resize(start);
    return false;
  }
  writeSampleGuard(out.data() + start, length, loopStart, loopEnd, flags);
  return true;
}

void freeSample(std::uint16_t slot) {
  if (slot >= SlotCount) return;
  sampleStore().slots[slot] = SampleBlock{};
  sampleStore().shapes[slot] = SampleShape{};
}

std::uint16_t loadSampleAndUpdate(InputStream& stream, std::uint32_t length,
                                  std::uint32_t loopStart, std::uint32_t loopEnd,
                                  std::uint16_t flags) {
  std::uint16_t slot = loadSampleData(stream, length, loopStart, loopEnd, flags);
  update();
  return slot;
}

}  // namespace tunepak
