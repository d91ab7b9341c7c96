#include "loader/module_record.h"

#include <algorithm>

namespace tunepak {

namespace {

void put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void ModuleRecord::clear() {
  *this = ModuleRecord{};
  for (std::size_t i = 0; i < PanCount; ++i) channelPan[i] = defaultChannelPan(i);
}

std::array<std::uint8_t, RecordSize> serializeRecord(const ModuleRecord& record,
                                                     std::uint32_t sampleTableOffset) {
  namespace at = record_offset;
  std::array<std::uint8_t, RecordSize> out{};
  std::uint8_t* b = out.data();
  put16(b + at::songLength, record.songLength);
  put16(b + at::patternCount, record.patternCount);
  put16(b + at::trackCount, record.trackCount);
  put16(b + at::sampleCount, record.sampleCount);
  b[at::channelCount] = record.channelCount;
  b[at::initialSpeed] = record.initialSpeed;
  b[at::initialTempo] = record.initialTempo;
  std::copy(record.orders.begin(), record.orders.end(), b + at::orders);
  std::copy(record.channelPan.begin(), record.channelPan.end(), b + at::channelPan);
  for (std::size_t k = 0; k < DescriptorCount; ++k) {
    const SampleDescriptor& d = record.samples[k];
    std::uint8_t* s = b + at::samples + DescriptorSize * k;
    put32(s + 0, d.length);
    put32(s + 4, d.loopStart);
    put32(s + 8, d.loopEnd);
    put32(s + 12, d.dataOffset);
    put16(s + 16, d.baseRate);
    put16(s + 18, d.flags);
    put16(s + 20, d.slot);
    s[23] = d.volume;
  }
  put32(b + at::sampleTableOffset, sampleTableOffset);
  return out;
}

void releaseTracks(ModuleRecord& record) { record.tracks.reset(); }

void destroyModule(std::unique_ptr<ModuleRecord> record) {
  if (!record) return;
  releaseTracks(*record);
}

}  // namespace tunepak
