// The song record's serialized layout and the release of its tracks.
#include <gtest/gtest.h>

#include <tunepak/loader/module_record.h>

namespace tunepak {
namespace {

// The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted by
// 24 as an int would reach the sign bit.
std::uint32_t le32(const std::uint8_t* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (std::uint32_t{at[3]} << 24);
}

TEST(ModuleRecord, ClearedRecordIsZeroButTheDefaultPans) {
  ModuleRecord record;
  // Dirty one plain field and one descriptor, so the zeros below must come from clear().
  record.songLength = 9;
  record.samples[4].slot = 3;
  record.clear();
  // The second argument fills the last four bytes, at 1172; passing 0 lets them pass the same zero
  // check.
  auto bytes = serializeRecord(record, 0);
  for (std::size_t i = 0; i < RecordSize; ++i) {
    if (i >= 269 && i < 301) {
      const std::uint8_t group[4] = {0, 255, 255, 0};
      EXPECT_EQ(bytes[i], group[(i - 269) % 4]) << "pan byte " << i;
    } else {
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
  }
}

TEST(ModuleRecord, SerializesEveryFieldLittleEndianAtItsOffset) {
  ModuleRecord record;
  record.clear();
  record.songLength = 0x0102;
  record.patternCount = 0x0304;
  record.trackCount = 0x0506;
  record.sampleCount = 31;
  record.channelCount = 4;
  record.initialSpeed = 6;
  record.initialTempo = 125;
  record.orders[0] = 7;
  record.orders[127] = 9;
  // Nearly every byte of the four 32-bit values is distinct, so a swapped order or a wrong offset
  // shows. Descriptors are 28 bytes each and start at 304: 304 + 30 * 28 = 1144.
  record.samples[30] = SampleDescriptor{0x11223344, 0x55667788, 0x99AABBCC, 0x01020304, 8363, 0x0012, 0xFFFF, 64};
  auto b = serializeRecord(record, 0xDEADBEEF);

  EXPECT_EQ(b[0], 0x02);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(b[4] | (b[5] << 8), 0x0304);
  EXPECT_EQ(b[6] | (b[7] << 8), 0x0506);
  EXPECT_EQ(b[8], 31);
  EXPECT_EQ(b[10], 4);
  EXPECT_EQ(b[11], 6);
  EXPECT_EQ(b[12], 125);
  EXPECT_EQ(b[13], 7);
  // The orders start at byte 13, one byte each, so entry 127 sits at 13 + 127 = 140.
  EXPECT_EQ(b[140], 9);
  // Descriptor 30 occupies bytes 1144 to 1171.
  const std::uint8_t* d = b.data() + 1144;
  EXPECT_EQ(le32(d + 0), 0x11223344u);
  EXPECT_EQ(le32(d + 4), 0x55667788u);
  EXPECT_EQ(le32(d + 8), 0x99AABBCCu);
  EXPECT_EQ(le32(d + 12), 0x01020304u);
  EXPECT_EQ(d[16] | (d[17] << 8), 8363);
  EXPECT_EQ(d[18] | (d[19] << 8), 0x0012);
  EXPECT_EQ(d[20] | (d[21] << 8), 0xFFFF);
  EXPECT_EQ(d[22], 0);
  EXPECT_EQ(d[23], 64);
  EXPECT_EQ(le32(d + 24), 0u);
  EXPECT_EQ(le32(b.data() + 1172), 0xDEADBEEFu);
  for (std::size_t i : {2, 3, 141, 200, 268, 301, 302, 303}) EXPECT_EQ(b[i], 0) << "reserved byte " << i;
}

TEST(ModuleRecord, ReleaseTracksSkipsEmptyEntriesAndKeepsTheCounts) {
  ModuleRecord record;
  record.clear();
  record.trackCount = 4;
  record.tracks = std::make_unique<TrackTable>(4);
  (*record.tracks)[0] = ByteBlock::allocate(9);  // a table a failed load left half filled
  releaseTracks(record);
  EXPECT_EQ(record.tracks, nullptr);
  // The count outlives the table, so trackCount alone doesn't tell whether there are tracks to
  // read; check the pointer.
  EXPECT_EQ(record.trackCount, 4);
  releaseTracks(record);  // no table: nothing to do

  // These calls have no expectations: the test passes if a null module and a table with an empty
  // entry are both destroyed without a crash. The caller gives up ownership by moving the record
  // in.
  destroyModule(nullptr);
  auto owned = std::make_unique<ModuleRecord>();
  owned->tracks = std::make_unique<TrackTable>(1);
  destroyModule(std::move(owned));
}

}  // namespace
}  // namespace tunepak
