// The wave-output device on the simulated platform, its timer ticked by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <tunepak/sound/waveout/wave_output.h>
#include "tests/sound/wave_fixture.h"

namespace tunepak::testing {
namespace {

// Counts rendered blocks while countHookCall is the hook. The fixture puts the hook back but not
// this count, so a test sets it to 0 before relying on it.
int hookCalls = 0;
void countHookCall() { ++hookCalls; }

// Returns a copy, so that later refills don't change what a test compares. It needs an open
// device, because ringData is null without one.
std::vector<std::uint8_t> ringContent() {
  const std::uint8_t* ring = waveOutputState().ringData;
  return std::vector<std::uint8_t>(ring, ring + RingBytes);
}

TEST(WaveOutputFreshProcess, DeviceNameIsEmptyBeforeTheFirstOpen) {
  // Run in a process of its own, so that no other test has opened a device.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test program again for the child, where a plain fork would
  // inherit a deviceName set by earlier tests. The child reports a null name as exit code 0.
  EXPECT_EXIT(std::exit(soundDriver().deviceName == nullptr ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(WaveOutputTest, DetectDeviceTellsWhetherAnyDeviceIsPresent) {
  for (std::size_t count : {0u, 1u, 2u, 3u, 5u}) {
    device.devices.assign(count, SimulatedWavePlatform::caps("d", 2, 0));
    // The answer is 1 for five devices as well: it is a yes or no, not a count.
    EXPECT_EQ(detectDevice(), count == 0 ? 0 : 1) << count << " devices";
  }
}

TEST_F(WaveOutputTest, TheBlockBehindThePlayedPosition) {
  struct Case {
    std::uint32_t playedBytes;
    std::uint16_t block;
  };
  // The result is the block before the one being played, counted round the ring of ten: byte 863
  // is in block 0, so 9 is behind it, and byte 1728 is in block 2, so 1 is. The last case is
  // 4,294,081,000, just below the 32-bit limit, and must not be taken as negative.
  const Case cases[] = {{0, 9},        {863, 9},           {864, 0},
                        {1727, 0},     {1728, 1},          {8639, 8},
                        {8640, 9},     {8640 + 1000, 0},   {8640 * 5 + 1000, 0},
                        {8640u * 497000 + 1000, 0}};
  for (const Case& c : cases) EXPECT_EQ(blockBehind(c.playedBytes), c.block) << c.playedBytes;
}

TEST_F(WaveOutputTest, OpenTakesDeviceTwoAndPointsDeviceNameAtItsName) {
  ASSERT_EQ(openDevice(), 1);
  EXPECT_EQ(device.capsQueries, std::vector<std::uint32_t>{2});
  ASSERT_EQ(device.opens.size(), 1u);
  EXPECT_EQ(device.opens[0].device, 2u);
  // The pointers are compared, not just the text: the name lives in the output's state and not in
  // the ring's memory, which is why it can outlast closing.
  EXPECT_EQ(soundDriver().deviceName, waveOutputState().deviceCaps.szPname);
  EXPECT_STREQ(soundDriver().deviceName, "Device two");
  EXPECT_EQ(device.liveMemoryBlocks(), 1u);
  EXPECT_EQ(device.lockedMemoryBlocks(), 1u);
  closeDevice();
  EXPECT_STREQ(soundDriver().deviceName, "Device two") << "the name stays after closing";
  EXPECT_EQ(device.liveMemoryBlocks(), 0u);
}

TEST_F(WaveOutputTest, WithFewerThanThreeDevicesTheDefaultDeviceIsOpened) {
  for (std::size_t count : {1u, 2u}) {
    device.devices.resize(count);
    device.capsQueries.clear();
    device.opens.clear();
    // One channel here against two on the listed devices: the stereo flag can only be cleared
    // below if the mapper's own capabilities were used.
    device.mapperCaps = SimulatedWavePlatform::caps("The default", 1, 0);
    ASSERT_EQ(openDevice(), 1) << count << " devices";
    EXPECT_EQ(device.capsQueries, std::vector<std::uint32_t>{WaveMapper});
    ASSERT_EQ(device.opens.size(), 1u);
    EXPECT_EQ(device.opens[0].device, WaveMapper);
    EXPECT_STREQ(soundDriver().deviceName, "The default");
    EXPECT_EQ(outputConfig().outputFlags, 0) << "the default device's capabilities count";
    closeDevice();
    // openDevice wrote the reduced flags back into the settings. Without this line the second
    // round would start at 0 and its flag check would prove nothing.
    outputConfig().outputFlags = OutputStereo;
  }
}

TEST_F(WaveOutputTest, AProductNameOfThirtyTwoCharactersIsCutToThirtyOne) {
  WaveOutCaps caps = SimulatedWavePlatform::caps("", 2, 0);
  // Filling all 32 characters leaves strlen no end to find unless openDevice puts a zero in the
  // last one.
  std::memset(caps.szPname, 'x', sizeof caps.szPname);  // no terminating zero
  device.devices[2] = caps;
  ASSERT_EQ(openDevice(), 1);
  EXPECT_EQ(std::strlen(soundDriver().deviceName), 31u);
}

// The first four fields are what is asked for and what the device offers; the last two are the
// flags left in the settings and the format passed to the open call.
struct Negotiation {
  std::uint16_t flags;
  std::uint16_t channels;
  std::uint32_t formats;
  std::uint16_t mixRate;
  std::uint16_t flagsAfter;
  PcmWaveFormat opened;
};

TEST_F(WaveOutputTest, OpenClearsTheFlagsTheDeviceCannotDoAndOpensThatFormat) {
  // Bit 0 of the flags asks for stereo and needs two channels; bit 1 asks for 16 bits and needs a
  // 16-bit format among those offered. 0x333 has only 8-bit ones, so bit 1 goes. Any 16-bit format
  // will do, whatever its rate or channels: 0x080 keeps bit 1 for mono at 8000. The sizes follow
  // from the result: stereo at 16 bits is 4 bytes a frame, and 44100 * 4 = 176400 bytes a second.
  const Negotiation cases[] = {
      {3, 1, 0x333, 22050, 0, {1, 1, 22050, 22050, 1, 8}},
      {1, 2, 0, 21600, 1, {1, 2, 21600, 43200, 2, 8}},
      {3, 2, 0x800, 44100, 3, {1, 2, 44100, 176400, 4, 16}},
      {2, 1, 0x004, 11025, 2, {1, 1, 11025, 22050, 2, 16}},
      {2, 2, 0x333, 11025, 0, {1, 1, 11025, 11025, 1, 8}},
      {3, 1, 0x080, 8000, 2, {1, 1, 8000, 16000, 2, 16}},
      {0x0103, 1, 0, 21600, 0x0100, {1, 1, 21600, 21600, 1, 8}},  // other bits stay
  };
  for (const Negotiation& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flags " << c.flags << ", " << c.channels << " channels, formats " << c.formats);
    device.devices[2] = SimulatedWavePlatform::caps("Device two", c.channels, c.formats);
    device.opens.clear();
    outputConfig().outputFlags = c.flags;
    outputConfig().mixRate = c.mixRate;
    ASSERT_EQ(openDevice(), 1);
    EXPECT_EQ(outputConfig().outputFlags, c.flagsAfter);
    ASSERT_EQ(device.opens.size(), 1u);
    const PcmWaveFormat& f = device.opens[0].format;
    EXPECT_EQ(f.wFormatTag, c.opened.wFormatTag);
    EXPECT_EQ(f.nChannels, c.opened.nChannels);
    EXPECT_EQ(f.nSamplesPerSec, c.opened.nSamplesPerSec);
    EXPECT_EQ(f.nAvgBytesPerSec, c.opened.nAvgBytesPerSec);
    EXPECT_EQ(f.nBlockAlign, c.opened.nBlockAlign);
    EXPECT_EQ(f.wBitsPerSample, c.opened.wBitsPerSample);
    // Closing here lets each case open from the closed state, so that just one open is logged for
    // it.
    closeDevice();
  }
}

TEST_F(WaveOutputTest, OpenResetsTheVoicesInUse) {
  outputConfig().voiceCount = 2;
  voices[0].volume = 99;
  // With two voices in use, voice 2 is the first that opening must leave alone.
  voices[2].volume = 99;
  ASSERT_EQ(openDevice(), 1);
  EXPECT_EQ(voices[0].volume, 0);
  EXPECT_EQ(voices[0].panning, 255);
  EXPECT_EQ(voices[1].frequency, 10000u);
  EXPECT_EQ(voices[2].volume, 99);
}

TEST_F(WaveOutputTest, ADeviceThatDoesNotOpenIsAFailureAndFreesTheRing) {
  for (bool noDevices : {false, true}) {
    SCOPED_TRACE(noDevices ? "no devices at all" : "the open refused");
    if (noDevices) {
      device.devices.clear();
      // Without a scripted answer, the simulated platform itself has to turn down the open, as it
      // has no devices.
      device.openAnswer.reset();
    } else {
      device.openAnswer = 4;  // allocated to another program
    }
    voices[0].volume = 99;
    outputConfig().outputFlags = 3;
    EXPECT_EQ(openDevice(), 0);
    // The ring is allocated before the device is asked for, so a failed open has to give it back.
    EXPECT_EQ(device.liveMemoryBlocks(), 0u);
    EXPECT_EQ(waveOutputState().ringData, nullptr);
    EXPECT_EQ(voices[0].volume, 99) << "the voices are not reset";
    // startOutput has to give up before it sets the volume, which is why no volume call is logged.
    EXPECT_EQ(startOutput(), 0u) << "nothing to start without a device";
    EXPECT_TRUE(device.volumes.empty());
  }
}

TEST_F(WaveOutputTest, NoMemoryForTheRingTouchesNothing) {
  ASSERT_EQ(openDevice(), 1);
  closeDevice();
  const char* name = soundDriver().deviceName;
  // A different name and a mono device: had the failed open got as far as the capabilities, the
  // name and the flags would both have changed.
  device.devices[2] = SimulatedWavePlatform::caps("Another name", 1, 0);
  device.capsQueries.clear();
  device.opens.clear();
  device.refuseMemory = true;
  outputConfig().outputFlags = 3;
  voices[0].volume = 99;

  // The memory comes first, so a refusal ends openDevice before any query, and the name, flags and
  // voices stay as they were.
  EXPECT_EQ(openDevice(), 0);
  EXPECT_TRUE(device.capsQueries.empty());
  EXPECT_TRUE(device.opens.empty());
  EXPECT_EQ(soundDriver().deviceName, name);
  EXPECT_STREQ(name, "Device two");
  EXPECT_EQ(outputConfig().outputFlags, 3);
  EXPECT_EQ(voices[0].volume, 99);
}

TEST_F(WaveOutputTest, StartOutputPrefillsTheRingAndQueuesItAsOneEndlessLoop) {
  hookCalls = 0;
  MixTickHook = &countHookCall;
  ASSERT_EQ(openDevice(), 1);
  startTone();
  const TimerId timer = startOutput();
  EXPECT_NE(timer, 0u);
  // One hook call for each of the ten blocks, all made before the device gets the ring.
  EXPECT_EQ(hookCalls, 10);

  ASSERT_EQ(device.volumes.size(), 1u);
  EXPECT_EQ(device.volumes[0].device, 0u);
  // Both 16-bit halves, left and right, are at their maximum.
  EXPECT_EQ(device.volumes[0].volume, 0xFFFFFFFFu);

  const WaveOutputState& state = waveOutputState();
  EXPECT_EQ(state.ringHeader.lpData, state.ringData);
  EXPECT_EQ(state.ringHeader.dwBufferLength, 8640u);
  // These two bits mark the header as both the start and the end of a loop, so the single buffer
  // repeats. The mask leaves out the bits that the platform sets itself, such as the prepared one.
  EXPECT_EQ(state.ringHeader.dwFlags & 0x0C, 0x0Cu);
  EXPECT_EQ(state.ringHeader.dwLoops, 0xFFFFFFFFu);
  EXPECT_EQ(state.ringHeader.dwUser, 0u);
  EXPECT_TRUE(device.headerQueued());
  EXPECT_EQ(state.refillBase, state.ringData);
  // The prefill ends with block 9, which is also the block behind position 0, so the first ticks
  // find nothing to do.
  EXPECT_EQ(state.lastFilledBlock, 9);
  EXPECT_EQ(device.periodsBegun, std::vector<std::uint32_t>{20});
  ASSERT_EQ(device.timers.size(), 1u);
  EXPECT_EQ(device.timers[0].delay, 10u);
  EXPECT_EQ(device.timers[0].resolution, 10u);
  EXPECT_EQ(device.timers[0].user, 0u);
  EXPECT_EQ(state.timerId, timer);

  // The ring is copied first; then the sound state is taken back to its start and the same tone
  // set up again, so that both renderings begin from equal voices.
  const std::vector<std::uint8_t> ring = ringContent();
  resetSoundState();
  outputConfig().voiceCount = 1;
  resetVoices();
  startTone();
  EXPECT_EQ(ring, renderBlocks(10)) << "the ring holds the first ten blocks in order";
}

TEST_F(WaveOutputTest, ARefusedTimerIsReportedAsZero) {
  // The device opens and only the timer fails, so this 0 is not the one returned when no device is
  // open.
  device.refuseTimer = true;
  ASSERT_EQ(openDevice(), 1);
  EXPECT_EQ(startOutput(), 0u);
}

TEST_F(WaveOutputTest, NothingIsRenderedUntilTheDevicePlaysBlockOne) {
  ASSERT_EQ(openDevice(), 1);
  startTone();
  startOutput();
  // Set after startOutput, so that the ten prefilled blocks are not counted.
  hookCalls = 0;
  MixTickHook = &countHookCall;
  const std::vector<std::uint8_t> before = ringContent();
  // At all these positions the device is still in block 0, and the block behind it is 9, the last
  // one filled.
  for (std::uint32_t played : {0u, 16u, 432u, 863u}) {
    device.setPlayedBytes(played);
    device.tick();
    EXPECT_EQ(hookCalls, 0) << "at byte " << played;
  }
  EXPECT_EQ(ringContent(), before);
  // At byte 864 the device enters block 1, which leaves block 0 behind it and free to refill.
  device.setPlayedBytes(864);
  device.tick();
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(waveOutputState().lastFilledBlock, 0);
  device.tick();
  EXPECT_EQ(hookCalls, 1) << "the same block is not rendered twice";
}

TEST_F(WaveOutputTest, EachBlockIsRefilledOnceInRingOrderAsTheDevicePassesIt) {
  ASSERT_EQ(openDevice(), 1);
  startTone();
  startOutput();
  hookCalls = 0;
  MixTickHook = &countHookCall;
  std::vector<std::uint16_t> refilled;
  const int periods = 75;  // 3.75 times round the ring, half a block each
  for (int i = 0; i < periods; ++i) {
    const int before = hookCalls;
    device.playPeriodAndTick();
    ASSERT_LE(hookCalls - before, 1);
    // lastFilledBlock is read straight after the tick, when it names the block just rendered.
    if (hookCalls != before) refilled.push_back(waveOutputState().lastFilledBlock);
  }
  // A block is finished every second period, so 75 periods give 37 refills, and the last half
  // block is still being played.
  ASSERT_EQ(refilled.size(), static_cast<std::size_t>(periods / 2));
  for (std::size_t i = 0; i < refilled.size(); ++i) EXPECT_EQ(refilled[i], i % 10) << i;

  // What the device played is the sound rendered in one go, block after block.
  const std::vector<std::uint8_t> played = device.played();
  ASSERT_EQ(played.size(), periods * 432u);
  MixTickHook = &ignoreMixTick;
  resetSoundState();
  outputConfig().voiceCount = 1;
  resetVoices();
  startTone();
  // 75 periods of 432 bytes are 32400 bytes, or 37.5 blocks. The division gives 37, so one more is
  // rendered and the surplus is cut off.
  std::vector<std::uint8_t> expected = renderBlocks(played.size() / BlockBytes + 1);
  expected.resize(played.size());
  EXPECT_TRUE(played == expected);
}

TEST_F(WaveOutputTest, ABlockSkippedByALateTickPlaysItsOldContentAgain) {
  ASSERT_EQ(openDevice(), 1);
  startTone();
  startOutput();
  const std::vector<std::uint8_t> before = ringContent();
  // Byte 2592 is the start of block 3, so block 2 is behind it. A tick refills only that one and
  // does not catch up on those it missed.
  device.setPlayedBytes(3 * 864);  // blocks 0 and 1 played, no tick seen them
  device.tick();
  const std::vector<std::uint8_t> after = ringContent();
  EXPECT_EQ(waveOutputState().lastFilledBlock, 2);
  auto block = [](const std::vector<std::uint8_t>& ring, std::size_t b) {
    return std::vector<std::uint8_t>(ring.begin() + b * BlockBytes, ring.begin() + (b + 1) * BlockBytes);
  };
  EXPECT_EQ(block(after, 0), block(before, 0));
  EXPECT_EQ(block(after, 1), block(before, 1));
  EXPECT_NE(block(after, 2), block(before, 2));
}

TEST_F(WaveOutputTest, ATickThatComesDuringARefillDoesNothing) {
  ASSERT_EQ(openDevice(), 1);
  startOutput();
  // The hook is a plain function pointer, so its lambda can't capture anything and reaches the
  // device through this static.
  static SimulatedWavePlatform* platform = nullptr;
  platform = &device;
  hookCalls = 0;
  MixTickHook = [] {
    ++hookCalls;
    // The depth is already 1 when the hook runs, and that is what makes the nested tick below
    // return without rendering.
    EXPECT_EQ(waveOutputState().refillDepth.load(), 1);
    platform->setPlayedBytes(5 * 864);  // the device moves on meanwhile
    platform->tick();                    // and the timer comes again
  };
  device.setPlayedBytes(864);
  device.tick();
  EXPECT_EQ(hookCalls, 1);
  // At the position set by the hook, block 4 would be due; 0 shows that the nested tick filled
  // nothing.
  EXPECT_EQ(waveOutputState().lastFilledBlock, 0);
  // The depth has to come back to 0, or later ticks would take themselves for nested ones and
  // render nothing.
  EXPECT_EQ(waveOutputState().refillDepth.load(), 0);
}

TEST_F(WaveOutputTest, StopOutputEndsTheTimerAndHandsTheRingBack) {
  ASSERT_EQ(openDevice(), 1);
  startOutput();
  stopOutput();
  EXPECT_FALSE(device.timerRunning());
  // The period has to be ended with the same value that startOutput began it with.
  EXPECT_EQ(device.periodsEnded, std::vector<std::uint32_t>{20});
  // The reset makes the device give up the queued header; only then can it be unprepared.
  EXPECT_EQ(device.resetCalls, 1);
  EXPECT_FALSE(device.headerQueued());
  EXPECT_EQ(waveOutputState().ringHeader.dwFlags & HeaderPrepared, 0u);
  const std::size_t ticks = device.ticks();
  device.tick();
  EXPECT_EQ(device.ticks(), ticks) << "no tick after the kill";
  closeDevice();
  EXPECT_EQ(device.closeCalls, 1);
  EXPECT_FALSE(device.deviceOpen());
  EXPECT_EQ(device.liveMemoryBlocks(), 0u);
  // The ring was already handed back, so the first close succeeds and no wait is needed.
  EXPECT_TRUE(device.sleeps.empty());
}

TEST_F(WaveOutputTest, CloseRetriesEveryTwentyMillisecondsWhileTheDeviceIsStillPlaying) {
  ASSERT_EQ(openDevice(), 1);
  device.closeStillPlayingAnswers = 3;
  closeDevice();
  // Three refusals and then a success make four calls, with a sleep after each refusal. The ring
  // is freed only once the device has let go.
  EXPECT_EQ(device.closeCalls, 4);
  EXPECT_EQ(device.sleeps, (std::vector<std::uint32_t>{20, 20, 20}));
  EXPECT_FALSE(device.deviceOpen());
  EXPECT_EQ(device.liveMemoryBlocks(), 0u);
}

TEST_F(WaveOutputTest, CloseWhileOutputRunsStopsItFirst) {
  ASSERT_EQ(openDevice(), 1);
  startOutput();
  closeDevice();
  EXPECT_FALSE(device.timerRunning());
  EXPECT_EQ(device.resetCalls, 1);
  EXPECT_EQ(device.closeCalls, 1) << "the device lets go at once";
  EXPECT_EQ(device.liveMemoryBlocks(), 0u);
  // Plays one full ring's length after closing, so that a device still holding the freed ring
  // would be caught reading it.
  device.play(8640);
  EXPECT_EQ(device.readsOutsideLiveMemory(), 0u);
}

TEST_F(WaveOutputTest, OpeningAnOpenDeviceClosesTheFirstOneBeforeOpeningAgain) {
  ASSERT_EQ(openDevice(), 1);
  startOutput();
  // The second open goes through a full close: stop the timer, reset, close and free the old ring.
  // Otherwise two rings would be live below.
  ASSERT_EQ(openDevice(), 1);
  EXPECT_FALSE(device.timerRunning()) << "the first output was stopped";
  EXPECT_EQ(device.resetCalls, 1);
  EXPECT_EQ(device.closeCalls, 1);
  EXPECT_EQ(device.liveMemoryBlocks(), 1u) << "only the new ring is left";
  EXPECT_TRUE(device.deviceOpen());
  closeDevice();
  EXPECT_EQ(device.liveMemoryBlocks(), 0u);
  EXPECT_FALSE(device.deviceOpen());
}

}  // namespace
}  // namespace tunepak::testing
