// The load sequence's rules, driven by format handlers of the tests' own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tunepak/base/last_error.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/track_encoder.h>
#include <tunepak/samples/sample_store.h>
#include "tests/support/global_state.h"

namespace tunepak {
namespace {

using testing::FreshState;

// What the test handlers saw and how they answer.
struct Script {
  std::vector<std::string> calls;   // "A.detect@0", "B.load@0", ...
  // The answers of the two detect functions. Both default to false, so a test has to name the
  // handler that is to recognise the stream.
  bool aDetects = false, bDetects = false;
  bool initSucceeds = true, loadSucceeds = true;
  int tracksBuilt = 0;              // tracks B's load puts into the table
  std::vector<SampleDescriptor> samples;  // descriptors B's load sets up
};

// Handlers are plain function pointers without a context argument, so script and log have to be
// global. The fixture's SetUp replaces the object before each test.
Script script;

// The cast is unchecked: it holds because the tests that reach a handler load from a
// MemoryInputStream. A test that loads through another kind of stream must not use these handlers.
std::string at() {
  std::string text("@");
  return text.append(std::to_string(static_cast<MemoryInputStream&>(currentStream()).position()));
}

int aDetect() {
  script.calls.push_back("A.detect" + at());
  currentStream().seek(77);  // a detect that moves the stream must not disturb the next step
  return script.aDetects;
}
// Reads one byte and so leaves the stream at 1. Without a rewind after a successful detect, the
// log would show "load@1" in place of "load@0".
int bDetect() {
  script.calls.push_back("B.detect" + at());
  currentStream().readByte();
  return script.bDetects;
}
// Logs no position, as it does not touch the stream. On failure it sets the error itself, and the
// tests expect that text to come through the load sequence unchanged.
int handlerInit() {
  script.calls.push_back("init");
  if (!script.initSucceeds) setLastError(ErrorAllocatingMemory);
  return script.initSucceeds;
}
// Plays the part of a format's loader: it fills the working record, then the track table, and
// leaves sample data to the load sequence, which reads it from the descriptors after this returns.
int handlerLoad() {
  script.calls.push_back("load" + at());
  ModuleRecord& record = workingRecord();
  record.channelCount = 4;
  // Set before the table is allocated, which ends up with these 8 entries. A script's tracksBuilt
  // must therefore not exceed 8, or the loop below would write past the table.
  record.trackCount = 8;
  record.sampleCount = static_cast<std::uint16_t>(script.samples.size());
  for (std::size_t k = 0; k < script.samples.size(); ++k) record.samples[k] = script.samples[k];
  // A refused table ends the load at once, because the loop below dereferences it.
  if (allocateTrackTable() == 0) return 0;
  for (int t = 0; t < script.tracksBuilt; ++t) (*record.tracks)[t] = ByteBlock::allocate(9);
  // Comes after the tracks are built, so that a scripted failure leaves something for the load
  // sequence to free.
  if (!script.loadSucceeds) setLastError(MessageCode::ModDataTruncated);
  return script.loadSucceeds;
}
void handlerCleanup() { script.calls.push_back("cleanup"); }

// The two handlers differ in their detect alone. "init", "load" and "cleanup" in the log do not
// say whose they are; the detect entries before them do.
FormatHandler handlerA{nullptr, " ", " ", handlerInit, aDetect, handlerLoad, handlerCleanup};
FormatHandler handlerB{nullptr, " ", " ", handlerInit, bDetect, handlerLoad, handlerCleanup};

// The handlers outlive each test and are chained through their next pointers, so the links are
// cleared along with the script. Otherwise a test that registers one handler could still carry a
// link to the other.
class LoadSequence : public FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    script = Script{};
    handlerA.next = handlerB.next = nullptr;
  }
  std::vector<std::uint8_t> input = std::vector<std::uint8_t>(4096, 0x11);
};

TEST_F(LoadSequence, WithNoHandlerEveryLoadFailsAsUnknownFormat) {
  MemoryInputStream stream(input);
  EXPECT_EQ(loadModuleStream(stream), nullptr);
  // This text ends in a full stop, while the message table's entry for an unknown format, checked
  // at the end of the file, has none.
  EXPECT_STREQ(lastError(), "Unknown module format.");
  EXPECT_EQ(stream.position(), 0u);
}

TEST_F(LoadSequence, TriesTheLastRegisteredFirstAndRewindsBeforeEveryStep) {
  registerFormatHandler(&handlerB);
  registerFormatHandler(&handlerA);
  script.aDetects = false;
  script.bDetects = true;
  MemoryInputStream stream(input);
  auto record = loadModuleStream(stream);
  ASSERT_NE(record, nullptr);
  // A's detect leaves the stream at 77 and B's leaves it at 1, yet B's detect and the load both
  // start at 0. A's refusal leaves no error behind either.
  EXPECT_EQ(script.calls, (std::vector<std::string>{"A.detect@0", "B.detect@0", "init", "load@0", "cleanup"}));
  EXPECT_EQ(lastError(), nullptr);
}

TEST_F(LoadSequence, OfTwoHandlersThatBothRecogniseTheStreamTheLastRegisteredRuns) {
  registerFormatHandler(&handlerB);
  registerFormatHandler(&handlerA);
  script.aDetects = script.bDetects = true;
  MemoryInputStream stream(input);
  ASSERT_NE(loadModuleStream(stream), nullptr);
  EXPECT_EQ(script.calls.front(), "A.detect@0");
  // The four are A's detect, init, load and cleanup.
  EXPECT_EQ(script.calls.size(), 4u);  // B is never asked
}

// Cleanup follows even a failed init, so a handler's cleanup must cope with an init that stopped
// part of the way.
TEST_F(LoadSequence, AFailedInitStillGetsCleanupAndNeverLoad) {
  registerFormatHandler(&handlerA);
  script.aDetects = true;
  script.initSucceeds = false;
  MemoryInputStream stream(input);
  EXPECT_EQ(loadModuleStream(stream), nullptr);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"A.detect@0", "init", "cleanup"}));
  EXPECT_STREQ(lastError(), "Error allocating memory");
}

TEST_F(LoadSequence, AFailedOpenOfTheTrackEncoderSkipsInitAndCleanup) {
  registerFormatHandler(&handlerA);
  script.aDetects = true;
  // With 0 the very first allocation is refused. That is the track encoder's, made after detection
  // and before init, so the handler has nothing to clean up yet.
  failAllocationsAfter(0);
  MemoryInputStream stream(input);
  EXPECT_EQ(loadModuleStream(stream), nullptr);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"A.detect@0"}));
  EXPECT_STREQ(lastError(), "Error allocating memory");
}

TEST_F(LoadSequence, AFailedLoadFreesTheTracksBuiltSoFar) {
  registerFormatHandler(&handlerA);
  script.aDetects = true;
  script.loadSucceeds = false;
  // Three of the table's eight entries are filled, so freeing it also has to pass over empty ones.
  script.tracksBuilt = 3;
  MemoryInputStream stream(input);
  EXPECT_EQ(loadModuleStream(stream), nullptr);
  EXPECT_EQ(workingRecord().tracks, nullptr);
  EXPECT_STREQ(lastError(), "Error loading mod data");
  EXPECT_EQ(script.calls.back(), "cleanup");
}

TEST_F(LoadSequence, ASuccessfulLoadHandsBackTheWorkingRecord) {
  registerFormatHandler(&handlerA);
  script.aDetects = true;
  script.tracksBuilt = 8;
  // The first number is the length in bytes and the fourth the offset in the stream. The second
  // sample has length 0 and so gets no slot.
  script.samples = {SampleDescriptor{4, 0, 4, 0, 8363, FlagSigned, NoSlot, 64},
                    SampleDescriptor{0, 0, 0, 0, 8363, FlagSigned, NoSlot, 64}};
  MemoryInputStream stream(input);
  auto record = loadModuleStream(stream);
  ASSERT_NE(record, nullptr);
  // Compares the contents of the two records: the slots given out during the load must show in the
  // working record as well as in the returned one.
  EXPECT_EQ(serializeRecord(*record, 0), serializeRecord(workingRecord(), 0));
  ASSERT_NE(record->tracks, nullptr);
  EXPECT_EQ(record->tracks->size(), 8u);
  EXPECT_EQ(record->samples[0].slot, 0);
  EXPECT_EQ(record->samples[1].slot, NoSlot);  // no data, no slot
  EXPECT_EQ(lastError(), nullptr);
}

TEST_F(LoadSequence, SamplesReadFromTheirOffsetOrFromWhereThePreviousEnded) {
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i);
  registerFormatHandler(&handlerA);
  script.aDetects = true;
  // The first sample takes bytes 100 to 103. An offset of 0 means "go on from here" and not "start
  // of the stream", so the second takes 104 and 105. Each input byte equals its position, which
  // makes the values show where they were read.
  script.samples = {SampleDescriptor{4, 0, 0, 100, 8363, FlagSigned, NoSlot, 64},
                    SampleDescriptor{2, 0, 0, 0, 8363, FlagSigned, NoSlot, 64}};
  MemoryInputStream stream(input);
  auto record = loadModuleStream(stream);
  ASSERT_NE(record, nullptr);
  const SampleBlock* first = sampleStore().block(0);
  const SampleBlock* second = sampleStore().block(1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bytes()[0], 100);
  EXPECT_EQ(first->bytes()[3], 103);
  EXPECT_EQ(second->bytes()[0], 104);
  EXPECT_EQ(second->bytes()[1], 105);
}

TEST_F(LoadSequence, AFailingSampleFreesTheSamplesReadBeforeIt) {
  registerFormatHandler(&handlerA);
  script.aDetects = true;
  script.tracksBuilt = 8;
  script.samples = {SampleDescriptor{4, 0, 0, 0, 8363, FlagSigned, NoSlot, 64},
                    SampleDescriptor{4, 0, 0, 0, 8363, FlagSigned, NoSlot, 64}};
  // Eleven allocations succeed and the twelfth, for the second sample, is refused. A refusal at
  // this stage is reported as "Samples too big" and not as an allocation error.
  failAllocationsAfter(1 + 1 + 8 + 1);  // encoder, table, eight tracks, first sample
  MemoryInputStream stream(input);
  EXPECT_EQ(loadModuleStream(stream), nullptr);
  EXPECT_STREQ(lastError(), "Samples too big");
  EXPECT_EQ(workingRecord().samples[0].slot, NoSlot);
  EXPECT_EQ(workingRecord().samples[1].slot, NoSlot);
  EXPECT_EQ(workingRecord().tracks, nullptr);
  // A negative count switches the refusals off; the load further down needs its allocations to
  // succeed.
  failAllocationsAfter(-1);
  EXPECT_EQ(sampleStore().block(0), nullptr);

  // The next load takes the same slots again.
  MemoryInputStream again(input);
  auto record = loadModuleStream(again);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->samples[0].slot, 0);
  EXPECT_EQ(record->samples[1].slot, 1);
}

TEST_F(LoadSequence, ALoadedRecordHoldsItsSlotsUntilItGoes) {
  registerFormatHandler(&handlerA);
  script.aDetects = true;
  script.samples = {SampleDescriptor{4, 0, 0, 0, 8363, FlagSigned, NoSlot, 64},
                    SampleDescriptor{0, 0, 0, 0, 8363, FlagSigned, NoSlot, 64},
                    SampleDescriptor{6, 0, 0, 0, 8363, FlagSigned, NoSlot, 64}};
  // Slot 0 is another owner's: the load takes the lowest free ones after it.
  MemoryInputStream other(input);
  // Loaded straight into the store, so no record owns this slot and no record may free it.
  ASSERT_EQ(loadSampleData(other, 2, 0, 0, FlagSigned), 0);
  MemoryInputStream stream(input);
  auto record = loadModuleStream(stream);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->samples[0].slot, 1);
  EXPECT_EQ(record->samples[2].slot, 2);
  EXPECT_EQ(record->sampleSlots.count(), 2u);

  // Moved, the slots go with the record; released, they are free again and
  // named by no descriptor.
  ModuleRecord moved = std::move(*record);
  // The source must give up its slots when moved from. If it still listed them, the reset below
  // would free samples that now belong to the moved record.
  EXPECT_EQ(record->sampleSlots.count(), 0u);
  record.reset();
  EXPECT_NE(sampleStore().block(2), nullptr);
  releaseSamples(moved);
  EXPECT_EQ(moved.samples[0].slot, NoSlot);
  EXPECT_EQ(moved.samples[2].slot, NoSlot);
  EXPECT_EQ(sampleStore().block(1), nullptr);
  EXPECT_EQ(sampleStore().block(2), nullptr);
  EXPECT_NE(sampleStore().block(0), nullptr);  // the other owner's stays

  // Dropped or destroyed, a record frees its slots too.
  for (bool destroy : {false, true}) {
    // Slot 0 is still taken, so both passes get slots 1 and 2 again. That works in the second pass
    // because the first one freed them.
    MemoryInputStream next(input);
    auto loaded = loadModuleStream(next);
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(sampleStore().block(1), nullptr);
    if (destroy) {
      destroyModule(std::move(loaded));
    } else {
      loaded.reset();
    }
    EXPECT_EQ(sampleStore().block(1), nullptr);
    EXPECT_EQ(sampleStore().block(2), nullptr);
  }
}

TEST_F(LoadSequence, TheFinalRecordCopyFailingIsAnAllocationError) {
  registerFormatHandler(&handlerA);
  script.aDetects = true;
  script.tracksBuilt = 8;
  // No samples are scripted, so the eleventh allocation is the returned record's own. The load
  // itself has succeeded by then, and its tracks must still be freed.
  failAllocationsAfter(1 + 1 + 8);  // encoder, table, eight tracks; then the record
  MemoryInputStream stream(input);
  EXPECT_EQ(loadModuleStream(stream), nullptr);
  EXPECT_STREQ(lastError(), "Error allocating memory");
  EXPECT_EQ(workingRecord().tracks, nullptr);
}

// No handler is registered here, so a file that did open would fail as an unknown format. The
// message shows that the failed open is reported before detection.
TEST_F(LoadSequence, AMissingFileCannotBeOpened) {
  EXPECT_EQ(loadModuleFile("/nonexistent/dir/song.mod"), nullptr);
  EXPECT_STREQ(lastError(), "Error opening file");
}

TEST(MessageTable, HoldsTheTextsOfEveryCode) {
  // Indexed by code, so the order matters. Codes 1, 2, 3 and 5 share one text, which means a
  // message does not identify its code. If MessageCount grows, the new entry here is null and the
  // comparison fails until its text is added.
  const char* expected[MessageCount] = {"Error allocating memory", "Error loading mod data", "Error loading mod data",
                                        "Error loading mod data",  "Unknown module format",  "Error loading mod data",
                                        "Too many samples",        "Samples too big"};
  for (int code = 0; code < MessageCount; ++code) {
    EXPECT_STREQ(messageText(static_cast<MessageCode>(code)), expected[code]) << "code " << code;
  }
}

}  // namespace
}  // namespace tunepak
