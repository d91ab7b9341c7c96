/*
 * Reads a MOD through the FormatHandler calls: modInit allocates the header buffer, modLoad fills
 * it with readHeader, turns it into the working record and has readPatterns encode the patterns
 * into tracks, and modCleanup drops the buffers. modLoad only reads forwards, so it must start at
 * byte 0, and on success it leaves the stream just after the patterns, where the sample data
 * follows. The functions at the end examine bytes in memory and need no load in progress.
 */
#include <tunepak/loader/mod_reader.h>

#include <algorithm>
#include <cstring>

#include <tunepak/base/last_error.h>
#include <tunepak/loader/track_encoder.h>
#include <tunepak/samples/sample_store.h>

namespace tunepak {

// Indexed by the low four bits of the finetune byte, a signed nibble: 0 gives 8363, and 8 to 15
// stand for -8 to -1, so 15 gives 8280, just below the untuned rate.
const std::array<std::uint16_t, 16> FinetuneTable = {
    8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757,
    7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280,
};

int readByte(InputStream& stream) { return stream.readByte(); }

std::uint16_t readBigEndian16(InputStream& stream) {
  // Separate statements fix the order of the two reads, which the operands of one expression would
  // not. Bytes 01 02 give 1 * 256 + 2 = 258.
  int high = readByte(stream);
  int low = readByte(stream);
  return static_cast<std::uint16_t>((high & 0xFF) * 256 + (low & 0xFF));
}

int readBlock(std::uint8_t* buffer, std::size_t count, InputStream& stream) {
  stream.read(buffer, count);
  return !stream.eof();
}

int readBytes(std::uint8_t* buffer, long count, InputStream& stream) {
  for (long i = 0; i < count; ++i) buffer[i] = static_cast<std::uint8_t>(readByte(stream));
  return !stream.eof();
}

namespace {

constexpr int PatternRows = 64;
constexpr std::size_t CellSize = 4;

struct Signature {
  std::array<std::uint8_t, 4> bytes;
  std::uint8_t channelCount;
};

constexpr std::array<Signature, 5> SignatureTable = {{
    {{'M', '.', 'K', '.'}, 4},
    {{'M', '!', 'K', '!'}, 4},
    {{'F', 'L', 'T', '4'}, 4},
    {{'4', 'C', 'H', 'N'}, 4},
    {{' ', ' ', ' ', ' '}, 4},
}};

// A sample header as decoded into the header buffer.
struct ModSampleHeader {
  std::uint16_t lengthWords;
  std::uint8_t finetune;
  std::uint8_t volume;
  std::uint16_t loopStartWords;
  std::uint16_t loopLengthWords;
};

// The reader's work buffers, alive from init (header) and pattern reading
// (pattern) until cleanup. The header buffer keeps the file's offsets, with
// the 16-bit sample header fields in host order.
ByteBlock headerBuffer;
ByteBlock patternBuffer;

const Signature* findSignature(const std::uint8_t* bytes) {
  for (const Signature& row : SignatureTable) {
    if (std::memcmp(row.bytes.data(), bytes, 4) == 0) return &row;
  }
  return nullptr;
}

// memcpy works at any address, so the fields need no alignment in the buffer. What is written here
// must be read back with loadHost16, since the bytes may no longer be in the file's order.
void storeHost16(std::uint8_t* at, std::uint16_t value) { std::memcpy(at, &value, 2); }

std::uint16_t loadHost16(const std::uint8_t* at) {
  std::uint16_t value;
  std::memcpy(&value, at, 2);
  return value;
}

ModSampleHeader sampleHeader(int index) {
  namespace at = mod_sample_offset;
  const std::uint8_t* h = headerBuffer.data() + ModSampleHeadersOffset + ModSampleHeaderSize * index;
  // Filled by position, so this order has to follow the fields of ModSampleHeader.
  return {loadHost16(h + at::lengthWords), h[at::finetune], h[at::volume], loadHost16(h + at::loopStartWords),
          loadHost16(h + at::loopLengthWords)};
}

SampleDescriptor describeSample(const ModSampleHeader& h) {
  SampleDescriptor d;
  // The file counts in words of two bytes, the descriptor in bytes; 65535 words make 131070, which
  // needs the wider type.
  d.length = std::uint32_t{h.lengthWords} * 2;
  d.loopStart = std::uint32_t{h.loopStartWords} * 2;
  d.loopEnd = (std::uint32_t{h.loopStartWords} + h.loopLengthWords) * 2;
  // 0 makes the load read this sample's data where the previous one's ended.
  d.dataOffset = 0;
  d.baseRate = FinetuneTable[h.finetune & 0x0F];
  // A loop length of 0 or 1 word means no loop.
  d.flags = h.loopLengthWords > 1 ? (FlagSigned | FlagLooped) : FlagSigned;
  d.slot = NoSlot;
  d.volume = h.volume;
  // Loop start 400 and length 700 words give bytes 800 to 2200; in a sample of 2000 bytes the end
  // becomes 2000.
  d.loopEnd = std::min(d.loopEnd, d.length);
  // A loop that starts at or past its (lowered) end cannot play: such a
  // sample is taken as not looped, and the store gives it the silent guard.
  if (d.length > 0 && (d.flags & FlagLooped) != 0 && d.loopStart >= d.loopEnd) d.flags = FlagSigned;
  return d;
}

void readHeader(InputStream& stream) {
  namespace at = mod_sample_offset;
  std::uint8_t* b = headerBuffer.data();
  readBlock(b, ModTitleSize, stream);
  for (int i = 0; i < static_cast<int>(DescriptorCount); ++i) {
    std::uint8_t* h = b + ModSampleHeadersOffset + ModSampleHeaderSize * i;
    readBlock(h, ModSampleNameSize, stream);
    storeHost16(h + at::lengthWords, readBigEndian16(stream));
    h[at::finetune] = static_cast<std::uint8_t>(readByte(stream));
    h[at::volume] = static_cast<std::uint8_t>(readByte(stream));
    storeHost16(h + at::loopStartWords, readBigEndian16(stream));
    storeHost16(h + at::loopLengthWords, readBigEndian16(stream));
  }
  b[ModSongLengthOffset] = static_cast<std::uint8_t>(readByte(stream));
  b[ModRestartOffset] = static_cast<std::uint8_t>(readByte(stream));
  readBytes(b + ModOrdersOffset, 128, stream);
  readBytes(b + ModSignatureOffset, 4, stream);
}

int readPatterns(InputStream& stream, ModuleRecord& record) {
  // The table is sized from record.trackCount, which modLoad must have set before this.
  if (allocateTrackTable() == 0) return 0;
  const std::size_t channels = record.channelCount;
  patternBuffer = allocateZeroed(channels * PatternRows, CellSize);
  if (!patternBuffer) return 0;
  TrackTable& tracks = *record.tracks;
  std::size_t t = 0;
  for (int p = 0; p < record.patternCount; ++p) {
    // One block read; bytes past the end of the input read as 0xFF (what a
    // byte-by-byte read gives there) and are encoded like any others.
    std::size_t got = stream.read(patternBuffer.data(), patternBuffer.size());
    std::fill(patternBuffer.data() + got, patternBuffer.data() + patternBuffer.size(), 0xFF);
    if (!encodePattern(patternBuffer.data(), tracks.data() + t)) return 0;
    // Pattern p's tracks start at p * channels, so with four channels pattern 2 starts at track 8.
    t += channels;
  }
  return 1;
}

int modInit() {
  patternBuffer = ByteBlock{};
  headerBuffer = allocateZeroed(ModHeaderSize, 1);
  return headerBuffer ? 1 : 0;
}

int modDetect() {
  InputStream& stream = currentStream();
  seekInput(stream, ModSignatureOffset);
  std::uint8_t signature[4];
  // An input too short to hold a signature is simply not detected, and no error is set.
  if (stream.read(signature, 4) < 4) return 0;
  return findSignature(signature) != nullptr ? 1 : 0;
}

int modLoad() {
  InputStream& stream = currentStream();
  ModuleRecord& record = workingRecord();
  readHeader(stream);
  // readHeader ignores the results of its reads, so this one test stands for all of them.
  if (stream.eof()) {
    setLastError(MessageCode::ModDataTruncated);
    return 0;
  }
  const std::uint8_t* b = headerBuffer.data();
  const Signature* signature = findSignature(b + ModSignatureOffset);
  if (signature == nullptr) {
    setLastError(MessageCode::UnknownSignature);
    return 0;
  }
  record.channelCount = signature->channelCount;
  record.initialSpeed = ModInitialSpeed;
  record.initialTempo = ModInitialTempo;
  record.songLength = b[ModSongLengthOffset];
  std::copy_n(b + ModOrdersOffset, OrderCount, record.orders.begin());
  // Takes the maximum over the whole order list, entries past songLength included: a highest entry
  // of 5 gives 6 patterns. Counting too few would leave the stream inside the pattern data, and
  // the samples would be read from there.
  record.patternCount = static_cast<std::uint16_t>(1 + *std::max_element(record.orders.begin(), record.orders.end()));
  record.sampleCount = DescriptorCount;
  record.trackCount = static_cast<std::uint16_t>(record.channelCount * record.patternCount);
  for (int i = 0; i < static_cast<int>(DescriptorCount); ++i) record.samples[i] = describeSample(sampleHeader(i));
  return readPatterns(stream, record);
}

void modCleanup() {
  headerBuffer = ByteBlock{};
  patternBuffer = ByteBlock{};
}

const char oneSpace[] = " ";

// Listed in FormatHandler's field order, where init stands before detect. It can't be const,
// because registering it writes its next pointer.
FormatHandler modHandler{nullptr, oneSpace, oneSpace, modInit, modDetect, modLoad, modCleanup};

}  // namespace

FormatHandler& modFormatHandler() { return modHandler; }

bool hasModSignature(std::span<const std::uint8_t> bytes) {
  // The size is tested first because findSignature reads four bytes.
  return bytes.size() >= ModSignatureOffset + 4 && findSignature(bytes.data() + ModSignatureOffset) != nullptr;
}

std::string describeOtherModFormat(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < ModSignatureOffset + 4) return {};
  const auto tag = bytes.subspan(ModSignatureOffset, 4);
  auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9' ? c - '0' : -1; };
  auto is = [&tag](const char* text) { return std::equal(tag.begin(), tag.end(), text); };
  // Stays 0 when no branch matches. 6CHN gives 6, 12CH gives 12 and TDZ3 gives 3.
  int channels = 0;
  if (is("CD81") || is("OKTA") || is("OCTA") || is("FLT8")) {
    channels = 8;
  } else if (digit(tag[0]) > 0 && tag[1] == 'C' && tag[2] == 'H' && tag[3] == 'N') {
    channels = digit(tag[0]);  // 2CHN .. 9CHN
  } else if (digit(tag[0]) >= 0 && digit(tag[1]) >= 0 && tag[2] == 'C' && tag[3] == 'H') {
    channels = digit(tag[0]) * 10 + digit(tag[1]);  // 10CH .. 32CH
  } else if (tag[0] == 'T' && tag[1] == 'D' && tag[2] == 'Z' && digit(tag[3]) > 0) {
    channels = digit(tag[3]);
  }
  // Unknown tags, 00CH and tags for ModChannels channels give an empty string, so a caller gets
  // text only for a recognised MOD with another channel count.
  if (channels == 0 || channels == static_cast<int>(ModChannels)) return {};
  return "a MOD with " + std::to_string(channels) + " channels (" + std::string(tag.begin(), tag.end()) +
         "); only four-channel MODs convert";
}

}  // namespace tunepak
