#include <tunepak/sound/waveout/wave_output.h>

#include <thread>

#include <tunepak/base/output_config.h>
#include <tunepak/sound/voices.h>
#include <tunepak/sound/waveout/sound_driver.h>

namespace tunepak {

namespace {

constexpr std::uint32_t PositionAlignMask = ~std::uint32_t{0xF};  // the low 4 bits cleared

PcmWaveFormat formatFor(std::uint16_t outputFlags, std::uint16_t mixRate) {
  const std::uint16_t channels = (outputFlags & OutputStereo) != 0 ? 2 : 1;
  const std::uint16_t width = (outputFlags & Output16Bit) != 0 ? 2 : 1;  // bytes per sample
  PcmWaveFormat format;
  format.wFormatTag = WaveFormatPcm;
  format.nChannels = channels;
  format.nSamplesPerSec = mixRate;
  format.nAvgBytesPerSec = std::uint32_t{mixRate} * channels * width;
  format.nBlockAlign = static_cast<std::uint16_t>(channels * width);
  format.wBitsPerSample = static_cast<std::uint16_t>(8 * width);
  return format;
}

void freeRing(WavePlatform& platform, WaveOutputState& state) {
  platform.unlockMemory(state.ringMemory);
  platform.freeMemory(state.ringMemory);
  state.ringMemory = 0;
  state.ringData = nullptr;
}

}  // namespace

WaveOutputState& waveOutputState() {
  static WaveOutputState state;
  return state;
}

int detectDevice() { return wavePlatform().deviceCount() != 0 ? 1 : 0; }

int openDevice() {
  WavePlatform& platform = wavePlatform();
  WaveOutputState& state = waveOutputState();

  // Opening again while a device is open would lose the first ring and
  // device, still playing: that one is closed first (its output stopped).
  if (state.ringData != nullptr) closeDevice();

  state.ringMemory = platform.allocateMemory(RingBytes);
  if (state.ringMemory == 0) return 0;
  state.ringData = platform.lockMemory(state.ringMemory);

  // Device 2 may not exist: with fewer than three devices the system's
  // default device is opened instead.
  const std::uint32_t device = platform.deviceCount() > PreferredDevice ? PreferredDevice : WaveMapper;
  platform.deviceCaps(device, state.deviceCaps);  // answer not looked at
  state.deviceCaps.szPname[sizeof state.deviceCaps.szPname - 1] = '\0';
  soundDriver().deviceName = state.deviceCaps.szPname;

  OutputConfig& config = outputConfig();
  if ((config.outputFlags & OutputStereo) != 0 && state.deviceCaps.wChannels < 2) {
    config.outputFlags = static_cast<std::uint16_t>(config.outputFlags & ~OutputStereo);
  }
  if ((config.outputFlags & Output16Bit) != 0 && (state.deviceCaps.dwFormats & Formats16Bit) == 0) {
    config.outputFlags = static_cast<std::uint16_t>(config.outputFlags & ~Output16Bit);
  }
  const PcmWaveFormat format = formatFor(config.outputFlags, config.mixRate);

  // A device that did not open is not success: the ring goes again.
  if (platform.open(state.waveHandle, device, format) != WaveSuccess) {
    freeRing(platform, state);
    state.waveHandle = 0;
    return 0;
  }
  resetVoices();
  return 1;
}

TimerId startOutput() {
  WavePlatform& platform = wavePlatform();
  WaveOutputState& state = waveOutputState();
  // Nothing to play into without an open device, and one output at a time.
  if (state.ringData == nullptr || state.outputRunning) return 0;

  platform.setVolume(0, FullVolume);  // device number 0, not the handle
  for (std::size_t i = 0; i < RingBlocks; ++i) {
    renderBlock(state.ringData + i * BlockBytes, BlockBytes);
  }
  state.ringHeader = WaveHeader{};
  state.ringHeader.lpData = state.ringData;
  state.ringHeader.dwBufferLength = RingBytes;
  state.ringHeader.dwFlags = HeaderBeginLoop | HeaderEndLoop;
  state.ringHeader.dwLoops = LoopForever;
  state.ringHeader.dwUser = 0;
  platform.prepareHeader(state.waveHandle, state.ringHeader);
  platform.write(state.waveHandle, state.ringHeader);

  state.refillBase = state.ringData;
  state.lastFilledBlock = LastRingBlock;
  state.outputRunning = true;
  platform.beginTimerPeriod(TimerResolutionMs);
  state.timerId = platform.startPeriodicTimer(RefillPeriodMs, RefillPeriodMs, &refillTick, 0);
  return state.timerId;
}

void stopOutput() {
  WavePlatform& platform = wavePlatform();
  WaveOutputState& state = waveOutputState();
  platform.killTimer(state.timerId);
  // No new tick starts now; one that started before the kill finishes its
  // block before the device and the ring go.
  while (state.refillDepth.load() != 0) std::this_thread::yield();
  platform.endTimerPeriod(TimerResolutionMs);
  platform.reset(state.waveHandle);
  platform.unprepareHeader(state.waveHandle, state.ringHeader);
  state.outputRunning = false;
  update();
}

void closeDevice() {
  WavePlatform& platform = wavePlatform();
  WaveOutputState& state = waveOutputState();
  // With the output still running the device would never let go, and the
  // timer would render into the freed ring.
  if (state.outputRunning) stopOutput();
  while (platform.close(state.waveHandle) == WaveStillPlaying) platform.sleep(CloseRetryMs);
  freeRing(platform, state);
  update();
}

WaveResult deviceFault() {
  const WaveOutputState& state = waveOutputState();
  return state.ringData != nullptr ? wavePlatform().deviceFault(state.waveHandle) : WaveInvalidHandle;
}

std::uint16_t blockBehind(std::uint32_t playedBytes) {
  const auto playing = static_cast<std::uint16_t>((playedBytes % RingBytes) / BlockBytes);
  return playing == 0 ? LastRingBlock : static_cast<std::uint16_t>(playing - 1);
}

void refillTick(std::uint32_t, std::uint32_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
  WaveOutputState& state = waveOutputState();
  if (state.refillDepth.fetch_add(1) + 1 == 1) {
    std::uint32_t playedBytes = 0;
    wavePlatform().playedBytes(state.waveHandle, playedBytes);  // answer not looked at
    const std::uint16_t block = blockBehind(playedBytes & PositionAlignMask);
    if (block != state.lastFilledBlock) {
      renderBlock(state.refillBase + block * BlockBytes, BlockBytes);
      state.lastFilledBlock = block;
    }
  }
  state.refillDepth.fetch_sub(1);
}

}  // namespace tunepak
