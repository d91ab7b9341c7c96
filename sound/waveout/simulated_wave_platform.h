// A wave-output platform without hardware, for tests and example hosts.
//
// Its devices, their capabilities and the answers it gives are set by the
// caller; it records every call that matters. The queued buffer is really
// read: play() moves the played-byte position on and copies the bytes the
// device passes over, looping as the header says, into played(). The timer
// is ticked by hand (tick()), or, after useTimerThread(), runs on a thread of
// its own that every period plays one period's worth of bytes and then calls
// the callback, as a device and its timer would.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <tunepak/base/export.h>
#include <tunepak/sound/waveout/wave_platform.h>

namespace tunepak TUNEPAK_API {

class SimulatedWavePlatform final : public WavePlatform {
 public:
  // Capabilities with the given product name (cut to 31 characters),
  // channel count and format mask.
  static WaveOutCaps caps(const char* name, std::uint16_t channels, std::uint32_t formats);

  SimulatedWavePlatform() = default;
  ~SimulatedWavePlatform() override;
  SimulatedWavePlatform(const SimulatedWavePlatform&) = delete;
  SimulatedWavePlatform& operator=(const SimulatedWavePlatform&) = delete;

  // ---- Set up by the caller, before the device is used.
  std::vector<WaveOutCaps> devices;  // device n has devices[n]; the count is the size
  WaveOutCaps mapperCaps = caps("Simulated default device", 2, Formats16Bit);  // for WaveMapper
  std::optional<WaveResult> openAnswer;  // answer every open with this instead
  int closeStillPlayingAnswers = 0;      // close answers 33 this many more times
  bool refuseTimer = false;              // startPeriodicTimer answers 0
  bool refuseMemory = false;             // allocateMemory answers 0
  // Makes the timer run on a thread of its own instead of by tick().
  void useTimerThread() { timerThread_ = true; }

  // ---- Driving the device and its timer by hand.
  // The device plays `bytes` more bytes of the queued buffer (none when
  // nothing is queued).
  void play(std::uint32_t bytes);
  // Sets the played-byte position without reading anything.
  void setPlayedBytes(std::uint32_t bytes);
  // Calls the timer's callback once, if a timer runs (by hand only).
  void tick();
  // The open device fails for good with `fault` (deviceFault answers it
  // until the device is closed): it plays nothing more.
  void failDevice(WaveResult fault);
  // With true, the device stops taking bytes without failing, as one whose
  // sound server no longer answers; with false it goes on.
  void stall(bool stalled);
  // One timer period: plays what the device plays in it, then ticks.
  void playPeriodAndTick();

  // ---- What happened.
  struct OpenCall {
    std::uint32_t device;
    PcmWaveFormat format;
  };
  struct VolumeCall {
    std::uint32_t device, volume;
  };
  struct TimerCall {
    std::uint32_t delay, resolution;
    std::uintptr_t user;
  };
  std::vector<std::uint32_t> capsQueries;   // device numbers asked for
  std::vector<OpenCall> opens;              // every open asked for, answered or not
  std::vector<VolumeCall> volumes;
  std::vector<std::uint32_t> periodsBegun, periodsEnded;
  std::vector<TimerCall> timers;
  std::vector<std::uint32_t> sleeps;        // milliseconds
  int closeCalls = 0;
  int resetCalls = 0;
  // Bytes the device has read from its buffers, in order.
  std::vector<std::uint8_t> played() const;
  std::uint32_t playedBytes() const;
  bool deviceOpen() const;
  bool headerQueued() const;
  bool timerRunning() const;
  // Memory blocks allocated and not yet freed, and of them those locked.
  std::size_t liveMemoryBlocks() const;
  std::size_t lockedMemoryBlocks() const;
  // Reads of a buffer that did not lie in live, locked memory (they are not made).
  std::size_t readsOutsideLiveMemory() const;
  // Callbacks made, by hand or by the timer thread.
  std::size_t ticks() const { return ticks_.load(); }

  // ---- WavePlatform.
  std::uint32_t deviceCount() override;
  WaveResult deviceCaps(std::uint32_t device, WaveOutCaps& caps) override;
  WaveResult open(WaveHandle& handle, std::uint32_t device, const PcmWaveFormat& format) override;
  WaveResult setVolume(std::uint32_t device, std::uint32_t volume) override;
  WaveResult prepareHeader(WaveHandle handle, WaveHeader& header) override;
  WaveResult write(WaveHandle handle, WaveHeader& header) override;
  WaveResult playedBytes(WaveHandle handle, std::uint32_t& bytes) override;
  WaveResult reset(WaveHandle handle) override;
  WaveResult unprepareHeader(WaveHandle handle, WaveHeader& header) override;
  WaveResult close(WaveHandle handle) override;
  WaveResult deviceFault(WaveHandle handle) override;
  WaveResult beginTimerPeriod(std::uint32_t milliseconds) override;
  WaveResult endTimerPeriod(std::uint32_t milliseconds) override;
  TimerId startPeriodicTimer(std::uint32_t delay, std::uint32_t resolution,
                             TimerCallback callback, std::uintptr_t user) override;
  WaveResult killTimer(TimerId timer) override;
  MemoryHandle allocateMemory(std::size_t bytes) override;
  std::uint8_t* lockMemory(MemoryHandle memory) override;
  void unlockMemory(MemoryHandle memory) override;
  void freeMemory(MemoryHandle memory) override;
  void sleep(std::uint32_t milliseconds) override;

 private:
  struct MemoryBlock {
    std::uint8_t* bytes;
    std::size_t size;
    int locks;
  };

  bool knownDevice(std::uint32_t device) const;
  void playLocked(std::uint32_t bytes);
  bool liveLockedMemory(const std::uint8_t* data, std::size_t size) const;
  void callTimer();
  void runTimerThread();

  // Guards the device state below, which the timer thread reads and writes.
  // The public records are written only by calls from the host's thread.
  mutable std::mutex mutex_;
  WaveHandle openHandle_ = 0;
  WaveHandle nextHandle_ = 1;
  PcmWaveFormat format_{};
  WaveHeader* queued_ = nullptr;
  std::uint64_t readOffset_ = 0;   // bytes of the queued buffer read, loops included
  std::uint32_t position_ = 0;     // bytes played since the header was queued
  std::vector<std::uint8_t> played_;
  WaveResult fault_ = WaveSuccess;
  bool stalled_ = false;
  std::vector<MemoryBlock> memory_;
  std::size_t readsOutside_ = 0;

  bool timerThread_ = false;
  TimerId timerId_ = 0;
  TimerId nextTimerId_ = 1;
  std::uint32_t timerDelay_ = 0;
  TimerCallback callback_ = nullptr;
  std::uintptr_t callbackUser_ = 0;
  std::atomic<bool> stopTimer_{false};
  std::thread thread_;
  std::atomic<std::size_t> ticks_{0};
};

}  // namespace tunepak
