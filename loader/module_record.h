// The song record: counts, order list, channel pans, sample descriptors and
// the table of encoded tracks. Its serialized form is the 1176-byte header of
// the converted module file.
//
// A record owns its tracks and the sample store slots its load filled: both
// are freed with the record, so a host that loads song after song keeps
// nothing of the earlier ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <tunepak/base/export.h>
#include <tunepak/base/heap.h>
#include <tunepak/samples/sample_store.h>

namespace tunepak TUNEPAK_API {

inline constexpr std::size_t RecordSize = 1176;
inline constexpr std::size_t DescriptorSize = 28;
inline constexpr std::size_t DescriptorCount = 31;
inline constexpr std::size_t OrderCount = 128;
inline constexpr std::size_t PanCount = 32;
inline constexpr std::uint16_t NoSlot = 0xFFFF;

// Byte offsets of the serialized record.
namespace record_offset {
inline constexpr std::size_t songLength = 0;
inline constexpr std::size_t patternCount = 4;
inline constexpr std::size_t trackCount = 6;
inline constexpr std::size_t sampleCount = 8;
inline constexpr std::size_t channelCount = 10;
inline constexpr std::size_t initialSpeed = 11;
inline constexpr std::size_t initialTempo = 12;
inline constexpr std::size_t orders = 13;
inline constexpr std::size_t channelPan = 269;
inline constexpr std::size_t samples = 304;
inline constexpr std::size_t sampleTableOffset = 1172;
}  // namespace record_offset

// One sample as the format describes it; the data lives in the sample store,
// in the slot that `slot` names.
struct SampleDescriptor {
  std::uint32_t length = 0;      // samples (one byte each once stored)
  std::uint32_t loopStart = 0;   // first sample of the loop
  std::uint32_t loopEnd = 0;     // first sample after the loop, <= length
  std::uint32_t dataOffset = 0;  // absolute input position; 0 = where the last read ended
  std::uint16_t baseRate = 0;    // Hz at the reference pitch (8363 without finetune)
  std::uint16_t flags = 0;       // SampleFlags of the data as it lies in the input
  std::uint16_t slot = 0;        // sample store slot; NoSlot while there is none
  std::uint8_t volume = 0;       // default volume, 0..64 in MOD

  bool operator==(const SampleDescriptor&) const = default;
};

// One encoded channel of one pattern (a TrackStream), exactly as long as the stream.
using TrackBlock = ByteBlock;

// Entry p * channelCount + k is the track of channel k in pattern p; an empty
// block is an empty entry.
using TrackTable = std::vector<TrackBlock>;

struct ModuleRecord {
  std::uint16_t songLength = 0;    // song positions in use
  std::uint16_t patternCount = 0;  // patterns 0..patternCount-1
  std::uint16_t trackCount = 0;    // channelCount * patternCount
  std::uint16_t sampleCount = 0;   // leading descriptors in use, <= 31
  std::uint8_t channelCount = 0;   // channels (tracks) per pattern
  std::uint8_t initialSpeed = 0;   // ticks per row
  std::uint8_t initialTempo = 0;   // beats per minute
  std::array<std::uint8_t, OrderCount> orders{};     // pattern of each song position
  std::array<std::uint8_t, PanCount> channelPan{};   // 0 left .. 255 right
  std::array<SampleDescriptor, DescriptorCount> samples{};
  std::unique_ptr<TrackTable> tracks;  // none until the format reader allocates it
  // The slots the load put the samples' data into (those the descriptors
  // name); freed with the record, or earlier by releaseSamples. A record
  // filled by hand holds none.
  SampleSlots sampleSlots;

  // Every field 0 (descriptor slots included, as in the cleared byte form),
  // no track table, no sample slots held (those held are freed), then the
  // default channel pans.
  void clear();
};

// Default pan of channel i: 255 when bit 1 of i + 1 is set, else 0.
constexpr std::uint8_t defaultChannelPan(std::size_t channel) {
  return ((channel + 1) & 2) != 0 ? 255 : 0;
}

// The 1176-byte little-endian form, with `sampleTableOffset` at 1172.
std::array<std::uint8_t, RecordSize> serializeRecord(const ModuleRecord& record,
                                                     std::uint32_t sampleTableOffset);
// The same with descriptor k's slot written as `slots[k]`.
std::array<std::uint8_t, RecordSize> serializeRecord(const ModuleRecord& record, std::uint32_t sampleTableOffset,
                                                     const std::array<std::uint16_t, DescriptorCount>& slots);

// Frees every track and the table; counts and descriptors stay.
void releaseTracks(ModuleRecord& record);

// Frees the sample slots the record holds; the descriptors that named them
// name no slot (NoSlot) from then on.
void releaseSamples(ModuleRecord& record);

// Releases the tracks and the sample slots and frees the record; does
// nothing without a record. Dropping the record does the same.
void destroyModule(std::unique_ptr<ModuleRecord> record);

}  // namespace tunepak
