// The converted module file's layout, and how the writer replaces its output.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/samples/sample_store.h>
#include "tests/support/files.h"
#include "tests/support/global_state.h"
#include "tests/support/mod_builder.h"
#include <tunepak/base/last_error.h>
#include <tunepak/writer/converted_module_writer.h>
#include <tunepak/writer/mod_conversion.h>

namespace tunepak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ModBuilder;
using testing::ModCell;
using testing::ModSample;
using testing::readFile;
using testing::writeFile;

// Reads four bytes, lowest first: 0C 05 00 00 gives 0x050C, 1292. The top byte is widened to
// unsigned before its shift, since a plain byte promotes to int and a value of 0x80 or more would
// reach the sign bit. The caller must know that `at + 3` lies inside `b`.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

class Writer : public testing::FreshState {
 protected:
  // The base set-up comes first, so that the MOD handler is registered on the fresh state that the
  // loads in these tests then use.
  void SetUp() override {
    FreshState::SetUp();
    registerFormatHandler(&modFormatHandler());
  }
  std::unique_ptr<ModuleRecord> load(const Bytes& mod) {
    MemoryInputStream stream(mod);
    auto record = loadModuleStream(stream);
    // EXPECT and not ASSERT: gtest's fatal checks return without a value, which a function with a
    // result cannot do.
    EXPECT_NE(record, nullptr);
    return record;
  }
  // A record of one track of `length` bytes, no samples.
  static ModuleRecord recordWithOneTrack(std::size_t length) {
    ModuleRecord record;
    record.clear();
    // The count must agree with the size of the table made below.
    record.trackCount = 1;
    record.tracks = std::make_unique<TrackTable>(1);
    (*record.tracks)[0] = ByteBlock::allocate(length);
    return record;
  }
  // Declared before `dir`, which refers to its path: members are initialised in the order of
  // declaration.
  testing::ScratchDirectory scratch{"tunepak-writer"};
  const fs::path& dir = scratch.path();
};

// Two patterns of four channels make 8 tracks, so their offset table takes 32 bytes from 1176 and
// track 0 starts at 1208. That track takes 20 bytes and the seven empty ones 9 each, ending at
// 1291; one padding byte brings the sample offset table to 1292. Its 31 entries of 4 bytes end at
// 1416, where the sample data begins.
TEST_F(Writer, LaysOutTheWorkedExample) {
  ModBuilder mod;
  mod.orders({0, 1});
  mod.rawCell(0, 0, 0, {0x01, 0xAC, 0x1C, 0x40});
  mod.rawCell(0, 3, 0, {0x01, 0xAC, 0x00, 0x00});
  mod.rawCell(0, 4, 0, {0x01, 0xAC, 0x00, 0x00});
  mod.sample(0, ModSample{std::vector<std::int8_t>(1000, 3), 0, 64, 0, 0, {}});
  mod.sample(2, ModSample{std::vector<std::int8_t>(2048, -3), 0, 64, 0, 0, {}});
  auto record = load(mod.build());
  Bytes file = convertedModuleBytes(*record);

  // 1416 + (1000 + 16) + (2048 + 16) = 4496: each of the two samples is followed by 16 guard
  // bytes.
  ASSERT_EQ(file.size(), 4496u);
  EXPECT_EQ(le32(file, 1172), 1292u);
  const std::uint32_t trackOffsets[] = {1208, 1228, 1237, 1246, 1255, 1264, 1273, 1282};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(le32(file, 1176 + 4 * i), trackOffsets[i]) << "track " << i;
  EXPECT_EQ(file[1208], 0x07);
  // The last byte of track 0, as track 1 starts at 1228.
  EXPECT_EQ(file[1227], 0x00);
  EXPECT_EQ(file[1291], 0x00);  // padding
  EXPECT_EQ(le32(file, 1292), 1416u);
  EXPECT_EQ(le32(file, 1296), 2432u);
  // The table goes by slot in the file, not by sample number: samples 0 and 2 fill entries 0 and
  // 1, and an offset of 0 marks an entry without data.
  for (int k = 2; k < 31; ++k) EXPECT_EQ(le32(file, 1292 + 4 * k), 0u) << "slot " << k;
  EXPECT_EQ(file[1416], 3);
  // 1416 + 999, the last of the 1000 data bytes.
  EXPECT_EQ(file[2415], 3);
  EXPECT_EQ(file[2416], 0);  // guard of slot 0
  // -3 as an unsigned byte; the second sample starts right after the guard of the first, at 1416 +
  // 1016.
  EXPECT_EQ(file[2432], 0xFD);
  // The header is the record with its sample table offset.
  auto header = serializeRecord(*record, 1292);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
  // Descriptors are 28 bytes long and start at 304, with the slot at byte 20. The one of sample 2
  // is therefore at 304 + 56, and the 31 of them end at 1172, where the sample table offset
  // stands.
  EXPECT_EQ(file[304 + 20], 0);     // descriptor 0 in slot 0
  EXPECT_EQ(file[304 + 56 + 20], 1);  // descriptor 2 in slot 1
}

TEST_F(Writer, TheFileHoldsTheRecordsOwnSamplesWhateverElseTheStoreHolds) {
  ModBuilder mod;
  mod.sample(0, ModSample{std::vector<std::int8_t>(100, 5), 0, 64, 0, 0, {}});
  mod.sample(2, ModSample{std::vector<std::int8_t>(60, -5), 0, 64, 10, 20, {}});
  mod.rawCell(0, 0, 0, {0x01, 0xAC, 0x30, 0x00});
  // The record is a temporary that dies with this statement and gives its slots back; the loop
  // below relies on that when it expects slots 0, 1 and 2.
  const Bytes alone = convertedModuleBytes(*load(mod.build()));

  // Another owner's blocks in slots 0 and 2: the record's go to 1 and 3.
  const Bytes data(64, 1);
  for (int i = 0; i < 3; ++i) {
    MemoryInputStream stream(data);
    ASSERT_EQ(loadSampleData(stream, 8, 0, 0, FlagSigned), i);
  }
  // Leaves a hole between two taken slots, so the record's slots are neither consecutive nor start
  // at 0, while the file must still number them 0 and 1.
  freeSample(1);
  auto record = load(mod.build());
  ASSERT_EQ(record->samples[0].slot, 1);
  ASSERT_EQ(record->samples[2].slot, 3);
  EXPECT_EQ(convertedModuleBytes(*record), alone);
}

// In memory the samples go from the module's bytes into the file's without
// the store: the file is that of the module loaded with its samples, the
// store is left as it is, however full, and a failed allocation anywhere
// is "Error allocating memory" and leaves it so too.
TEST_F(Writer, AConversionInMemoryIsTheFileOfTheLoadedModuleAndTakesNoSlot) {
  ModBuilder busy;
  busy.orders({0, 1});
  busy.rawCell(0, 0, 0, {0x01, 0xAC, 0x1C, 0x40});
  busy.rawCell(1, 5, 3, {0x10, 0xD6, 0x20, 0x37});
  busy.sample(0, ModSample{std::vector<std::int8_t>(1000, 3), 0, 64, 0, 0, {}});
  busy.sample(2, ModSample{std::vector<std::int8_t>(96, -3), 0, 64, 4, 40, {}});   // looped
  // The header claims 300 bytes but 10 follow. It has to be the last sample, or the data of the
  // next one would fill the gap.
  busy.sample(3, ModSample{std::vector<std::int8_t>(10, 1), 0, 64, 2, 3, 300});  // cut short by the end
  ModBuilder header;
  header.sample(1, ModSample{{}, 0, 64, 0, 8, 64});  // all its data past the end
  Bytes headerOnly = header.build();
  // 1084 bytes are a MOD's header alone, so neither pattern nor sample data is left.
  headerOnly.resize(1084);  // the patterns read as 0xFF
  for (const Bytes& mod : {busy.build(), headerOnly}) {
    const Bytes expected = convertedModuleBytes(*load(mod));
    // The record loaded for `expected` is gone and has freed its slots, so the count below starts
    // from an empty store.
    ASSERT_EQ(sampleStore().block(0), nullptr);
    // Others hold every slot but one.
    const Bytes data(4, 1);
    // Slots 0 to 126 are taken, which leaves 127 as the one a conversion could use; it is checked
    // to be still empty afterwards.
    for (int i = 0; i < 127; ++i) {
      MemoryInputStream stream(data);
      ASSERT_NE(loadSampleData(stream, 4, 0, 0, FlagSigned), LoadFailed);
    }
    // Old content that must be replaced, not added to.
    Bytes file{1, 2, 3};
    std::string error;
    ASSERT_TRUE(convertModBytes(mod, file, error)) << error;
    EXPECT_EQ(file, expected);
    EXPECT_EQ(sampleStore().block(127), nullptr);
    // Emptied so that a block left behind by a failed conversion would show up in slot 0.
    sampleStore().clear();
    // Each round lets one more allocation succeed than the last, so the failure moves through the
    // conversion step by step until none is hit. The bound of 100 ends the test should that never
    // happen.
    for (long allowed = 0;; ++allowed) {
      ASSERT_LT(allowed, 100);
      failAllocationsAfter(allowed);
      const bool converted = convertModBytes(mod, file, error);
      // Lifted before the checks, which may allocate themselves.
      failAllocationsAfter(-1);
      EXPECT_EQ(sampleStore().block(0), nullptr) << allowed;
      if (converted) {
        EXPECT_EQ(file, expected) << allowed;
        break;
      }
      EXPECT_EQ(error, ErrorAllocatingMemory) << allowed;
    }
  }
}

// Four track offsets take 16 bytes from 1176, so the tracks start at 1192; four empty tracks of 9
// bytes end at 1228, already a multiple of 4.
TEST_F(Writer, OnePatternOfEmptyChannelsNeedsNoPadding) {
  auto record = load(ModBuilder().build());
  Bytes file = convertedModuleBytes(*record);
  const std::uint32_t offsets[] = {1192, 1201, 1210, 1219};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(le32(file, 1176 + 4 * i), offsets[i]);
  EXPECT_EQ(le32(file, 1172), 1228u);
  EXPECT_EQ(file.size(), 1228u + 124);  // no sample data: the file ends with the sample offset table
  for (int k = 0; k < 31; ++k) EXPECT_EQ(le32(file, 1228 + 4 * k), 0u);
}

TEST_F(Writer, PadsTheTrackAreaToAMultipleOfFour) {
  struct Case {
    std::size_t trackLength;
    std::uint32_t areaEnd, sampleTable;
  };
  // With a single offset the track area starts at 1180. Length 111 ends at 1291 and needs one zero
  // byte, 110 two, 109 three, and 108 ends at 1288 and needs none.
  const Case cases[] = {{111, 1291, 1292}, {110, 1290, 1292}, {109, 1289, 1292}, {108, 1288, 1288}};
  for (const Case& c : cases) {
    ModuleRecord record = recordWithOneTrack(c.trackLength);
    // A nonzero last byte tells the end of the track from the zeros of the padding.
    record.tracks->at(0).bytes()[c.trackLength - 1] = 0xAA;
    Bytes file = convertedModuleBytes(record);
    EXPECT_EQ(le32(file, 1172), c.sampleTable) << c.trackLength;
    EXPECT_EQ(file.size(), c.sampleTable + 124u) << c.trackLength;
    EXPECT_EQ(file[c.areaEnd - 1], 0xAA);
    for (std::uint32_t i = c.areaEnd; i < c.sampleTable; ++i) EXPECT_EQ(file[i], 0) << "padding at " << i;
  }
}

TEST_F(Writer, ReplacesAnExistingFileAndLeavesNoTemporary) {
  auto record = load(ModBuilder().build());
  fs::path out = dir / "song.tpk";
  // Longer than the 1352 bytes that replace it, so a tail of the old file would show in the
  // comparison.
  writeFile(out, Bytes(10000, 0x5A));
  ASSERT_TRUE(writeConvertedModule(out.string().c_str(), *record));
  EXPECT_EQ(readFile(out), convertedModuleBytes(*record));
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"song.tpk"});  // no temporary left
}

#if !defined(_WIN32)
TEST_F(Writer, FollowsASymbolicLinkAndReplacesTheFileItPointsTo) {
  auto record = load(ModBuilder().build());
  fs::path target = dir / "real.tpk";
  fs::path link = dir / "link.tpk";
  writeFile(target, Bytes(3, 1));
  fs::create_symlink(target, link);
  ASSERT_TRUE(writeConvertedModule(link.string().c_str(), *record));
  // Renaming a new file onto the link's own path would have turned the link into a regular file.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(target), convertedModuleBytes(*record));
}

#endif

TEST_F(Writer, FailuresLeaveWhatStoodAtTheOutputUntouched) {
  auto record = load(ModBuilder().build());
  fs::path subdir = dir / "sub";
  fs::create_directory(subdir);
  EXPECT_FALSE(writeConvertedModule(subdir.string().c_str(), *record));  // a directory
  EXPECT_TRUE(fs::is_directory(subdir));
  // A temporary put inside the directory would show here.
  EXPECT_TRUE(fs::is_empty(subdir));
  EXPECT_FALSE(writeConvertedModule((dir / "missing" / "out.tpk").string().c_str(), *record));
#if !defined(_WIN32)
  if (::geteuid() != 0) {  // root may write anywhere
    fs::path locked = dir / "locked";
    fs::create_directory(locked);
    writeFile(locked / "old.tpk", Bytes(5, 9));
    // The directory loses its write permission, not the file in it: no temporary can be created
    // beside old.tpk or renamed over it, and the writer must then fail rather than overwrite the
    // file in place.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(writeConvertedModule((locked / "old.tpk").string().c_str(), *record));
    // Write permission is needed again to remove what the directory holds.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(readFile(locked / "old.tpk"), Bytes(5, 9));
  }
#endif
  for (const std::string& name : scratch.entries()) {
    EXPECT_TRUE(name == "sub" || name == "locked") << "left behind: " << name;
  }
}

#if !defined(_WIN32)
TEST_F(Writer, AFullDeviceIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // /dev/full refuses writes as a full disk does. 70000 bytes are more than a usual stdio buffer
  // holds, so the error can arise in the middle of writing and not just at the final flush.
  auto record = load(ModBuilder().sample(0, ModSample{std::vector<std::int8_t>(70000, 1), 0, 64, 0, 0, {}}).build());
  EXPECT_FALSE(writeConvertedModule("/dev/full", *record));
}

// A pipe cannot seek, and a rename would put a regular file in its place, so the writer has to
// send the bytes in order to the pipe itself.
TEST_F(Writer, WritesAPipeFrontToBackWithoutSeeking) {
  auto record = load(ModBuilder().orders({2}).sample(1, ModSample{std::vector<std::int8_t>(5000, 2), 0, 64, 0, 0, {}}).build());
  fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.string().c_str(), 0600), 0);
  Bytes received;
  std::thread drain([&] { received = readFile(fifo); });  // opening blocks until the writer opens
  bool ok = writeConvertedModule(fifo.string().c_str(), *record);
  // Joined before `received` is looked at: the thread fills it until the writer closes its end.
  drain.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(received, convertedModuleBytes(*record));
}

#endif

}  // namespace
}  // namespace tunepak
