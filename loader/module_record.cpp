/*
 * Resets a song record, flattens it into its fixed-size byte form and gives back the tracks and
 * sample slots it owns. Both serializing overloads end in one writer, which takes the slot numbers
 * as a separate array so that they can differ from the record's own. Serializing only reads the
 * record, while the release functions change it in place.
 */
#include <tunepak/loader/module_record.h>

#include <algorithm>

#include <tunepak/base/little_endian.h>

namespace tunepak {

void ModuleRecord::clear() {
  *this = ModuleRecord{};
  // The fresh record has every pan at 0, so this must follow the assignment; channels 0 to 3 get
  // 0, 255, 255, 0.
  for (std::size_t i = 0; i < PanCount; ++i) channelPan[i] = defaultChannelPan(i);
}

std::array<std::uint8_t, RecordSize> serializeRecord(const ModuleRecord& record,
                                                     std::uint32_t sampleTableOffset) {
  std::array<std::uint16_t, DescriptorCount> slots;
  for (std::size_t k = 0; k < DescriptorCount; ++k) slots[k] = record.samples[k].slot;
  return serializeRecord(record, sampleTableOffset, slots);
}

std::array<std::uint8_t, RecordSize> serializeRecord(const ModuleRecord& record, std::uint32_t sampleTableOffset,
                                                     const std::array<std::uint16_t, DescriptorCount>& slots) {
  namespace at = record_offset;
  // Zero-filled because the writes below leave gaps, such as bytes 141 to 268 after the 128 orders
  // and byte 22 of each descriptor.
  std::array<std::uint8_t, RecordSize> out{};
  std::uint8_t* b = out.data();
  putLittleEndian16(b + at::songLength, record.songLength);
  putLittleEndian16(b + at::patternCount, record.patternCount);
  putLittleEndian16(b + at::trackCount, record.trackCount);
  putLittleEndian16(b + at::sampleCount, record.sampleCount);
  b[at::channelCount] = record.channelCount;
  b[at::initialSpeed] = record.initialSpeed;
  b[at::initialTempo] = record.initialTempo;
  std::copy(record.orders.begin(), record.orders.end(), b + at::orders);
  std::copy(record.channelPan.begin(), record.channelPan.end(), b + at::channelPan);
  for (std::size_t k = 0; k < DescriptorCount; ++k) {
    const SampleDescriptor& d = record.samples[k];
    // Descriptor 30 starts at 304 + 28 * 30 = 1144 and ends at 1172, just where the table offset
    // goes.
    std::uint8_t* s = b + at::samples + DescriptorSize * k;
    putLittleEndian32(s + 0, d.length);
    putLittleEndian32(s + 4, d.loopStart);
    putLittleEndian32(s + 8, d.loopEnd);
    putLittleEndian32(s + 12, d.dataOffset);
    putLittleEndian16(s + 16, d.baseRate);
    putLittleEndian16(s + 18, d.flags);
    putLittleEndian16(s + 20, slots[k]);
    s[23] = d.volume;
  }
  putLittleEndian32(b + at::sampleTableOffset, sampleTableOffset);
  return out;
}

void releaseTracks(ModuleRecord& record) { record.tracks.reset(); }

void releaseSamples(ModuleRecord& record) {
  for (SampleDescriptor& d : record.samples) {
    // Asked before freeAll, while the record still holds its slots; a slot number it does not hold
    // stays as it is.
    if (record.sampleSlots.holds(d.slot)) d.slot = NoSlot;
  }
  record.sampleSlots.freeAll();
}

// Taking the pointer by value ends the caller's ownership, and the record itself is freed when the
// parameter goes away.
void destroyModule(std::unique_ptr<ModuleRecord> record) {
  if (!record) return;
  releaseTracks(*record);
  releaseSamples(*record);
}

}  // namespace tunepak
