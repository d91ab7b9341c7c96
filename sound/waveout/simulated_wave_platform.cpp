/*
 * Plays a wave-output device in memory, so that callers can drive it and then read back what it
 * did. A written header is queued; playing, by hand or from an optional timer thread, takes its
 * bytes in order into a record and moves the position until the loops are used up or a reset hands
 * the header back. Calls are logged and several answers can be set beforehand, so refusals can be
 * provoked. One mutex guards the queue, position, fault, timer fields and memory blocks. A header
 * must be prepared before it is written, and close refuses while one is queued.
 */
#include <tunepak/sound/waveout/simulated_wave_platform.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace tunepak {

namespace {
constexpr std::uint32_t MillisecondsPerSecond = 1000;
}

// A name too long for szPname is cut to one byte less than the field's size.
WaveOutCaps SimulatedWavePlatform::caps(const char* name, std::uint16_t channels,
                                        std::uint32_t formats) {
  WaveOutCaps c;
  std::strncpy(c.szPname, name, sizeof c.szPname - 1);
  c.wChannels = channels;
  c.dwFormats = formats;
  return c;
}

SimulatedWavePlatform::~SimulatedWavePlatform() {
  // The timer thread must be joined before the blocks go, since it reads queued bytes out of them.
  if (timerId_ != 0) killTimer(timerId_);
  for (MemoryBlock& block : memory_) delete[] block.bytes;
}

// ---- Driving by hand.

void SimulatedWavePlatform::play(std::uint32_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  playLocked(bytes);
}

// Expects mutex_ to be held by the caller. With a queued buffer of 4 bytes, both loop flags and
// dwLoops 3, the total is 12: playing 6 bytes records offsets 0, 1, 2, 3, 0, 1, and playing 10
// more takes just the remaining 6 and hands the header back.
void SimulatedWavePlatform::playLocked(std::uint32_t bytes) {
  // An empty buffer must stop here, as the length is the divisor of the offset below. A fault or a
  // stall leaves the header queued and the position standing still.
  if (queued_ == nullptr || queued_->dwBufferLength == 0 || fault_ != WaveSuccess || stalled_) return;
  const std::uint32_t length = queued_->dwBufferLength;
  const bool looping = (queued_->dwFlags & (HeaderBeginLoop | HeaderEndLoop)) ==
                       (HeaderBeginLoop | HeaderEndLoop);
  const std::uint64_t total = std::uint64_t{length} * (looping ? std::max<std::uint32_t>(queued_->dwLoops, 1) : 1);
  // Checked once for the whole buffer: if it is not inside one locked block, no byte of it is
  // touched. The position still moves on and each byte is counted as an outside read.
  const bool readable = liveLockedMemory(queued_->lpData, length);
  for (std::uint32_t i = 0; i < bytes && readOffset_ < total; ++i, ++readOffset_) {
    if (readable) {
      played_.push_back(queued_->lpData[readOffset_ % length]);
    } else {
      ++readsOutside_;
    }
    ++position_;
  }
  if (readOffset_ == total) {
    // The whole buffer, loops and all, is played: the device hands it back.
    queued_->dwFlags = (queued_->dwFlags & ~HeaderInQueue) | HeaderDone;
    queued_ = nullptr;
  }
}

void SimulatedWavePlatform::setPlayedBytes(std::uint32_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Changes only the reported position. Reading goes on from readOffset_, so later playing adds to
  // this value without skipping buffer bytes.
  position_ = bytes;
}

void SimulatedWavePlatform::failDevice(WaveResult fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ignored while no device is open. The next successful open clears the fault.
  if (openHandle_ != 0) fault_ = fault;
}

void SimulatedWavePlatform::stall(bool stalled) {
  std::lock_guard<std::mutex> lock(mutex_);
  stalled_ = stalled;
}

void SimulatedWavePlatform::tick() {
  // Does nothing when the timer has its own thread, which makes the calls itself.
  if (!timerThread_) callTimer();
}

void SimulatedWavePlatform::playPeriodAndTick() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The bytes of one timer period, fractions dropped: 11025 bytes a second at a delay of 10 ms
    // gives 110. The product is taken in 64 bits because rate times delay can pass 32.
    playLocked(static_cast<std::uint32_t>(std::uint64_t{format_.nAvgBytesPerSec} * timerDelay_ /
                                          MillisecondsPerSecond));
  }
  tick();
}

void SimulatedWavePlatform::callTimer() {
  TimerCallback callback;
  TimerId id;
  std::uintptr_t user;
  {
    // The callback's details are copied under the lock and the call is made after it is released.
    // A callback that asks this platform for its position or writes a header takes the same mutex,
    // and would deadlock if it were still held.
    std::lock_guard<std::mutex> lock(mutex_);
    if (timerId_ == 0 || callback_ == nullptr) return;
    callback = callback_;
    id = timerId_;
    user = callbackUser_;
  }
  ++ticks_;
  callback(id, 0, user, 0, 0);
}

void SimulatedWavePlatform::runTimerThread() {
  auto next = std::chrono::steady_clock::now();
  while (!stopTimer_.load()) {
    // Wake times are counted from the start, not from the end of the last call, so time spent in
    // the callback does not add up as drift.
    next += std::chrono::milliseconds(timerDelay_);
    std::this_thread::sleep_until(next);
    // killTimer may have asked for the stop during the sleep; without this second look one more
    // call would follow.
    if (stopTimer_.load()) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The period is played before the callback runs, so the callback finds the position already
      // moved on.
      playLocked(static_cast<std::uint32_t>(std::uint64_t{format_.nAvgBytesPerSec} * timerDelay_ /
                                            MillisecondsPerSecond));
    }
    callTimer();
  }
}

// ---- Records.

std::vector<std::uint8_t> SimulatedWavePlatform::played() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return played_;
}

std::uint32_t SimulatedWavePlatform::playedBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return position_;
}

bool SimulatedWavePlatform::deviceOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openHandle_ != 0;
}

bool SimulatedWavePlatform::headerQueued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queued_ != nullptr;
}

bool SimulatedWavePlatform::timerRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timerId_ != 0;
}

std::size_t SimulatedWavePlatform::liveMemoryBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return memory_.size();
}

std::size_t SimulatedWavePlatform::lockedMemoryBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count_if(memory_.begin(), memory_.end(),
                                                [](const MemoryBlock& b) { return b.locks > 0; }));
}

std::size_t SimulatedWavePlatform::readsOutsideLiveMemory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readsOutside_;
}

bool SimulatedWavePlatform::liveLockedMemory(const std::uint8_t* data, std::size_t size) const {
  return std::any_of(memory_.begin(), memory_.end(), [&](const MemoryBlock& b) {
    // The size is compared first so that the subtraction cannot wrap below zero. In a block of 100
    // bytes, a range of 40 fits at offset 60 but not at 61. The caller holds mutex_.
    return b.locks > 0 && data >= b.bytes && size <= b.size &&
           static_cast<std::size_t>(data - b.bytes) <= b.size - size;
  });
}

// ---- The device.

bool SimulatedWavePlatform::knownDevice(std::uint32_t device) const {
  return device < devices.size() || (device == WaveMapper && !devices.empty());
}

std::uint32_t SimulatedWavePlatform::deviceCount() {
  return static_cast<std::uint32_t>(devices.size());
}

WaveResult SimulatedWavePlatform::deviceCaps(std::uint32_t device, WaveOutCaps& out) {
  capsQueries.push_back(device);
  if (!knownDevice(device)) return WaveBadDeviceId;
  out = device == WaveMapper ? mapperCaps : devices[device];
  return WaveSuccess;
}

WaveResult SimulatedWavePlatform::open(WaveHandle& handle, std::uint32_t device,
                                       const PcmWaveFormat& format) {
  // Logged before anything is decided, so refused opens are in the record too. A set openAnswer is
  // returned next, leaving the handle and the device state untouched.
  opens.push_back({device, format});
  if (openAnswer) return *openAnswer;
  if (!knownDevice(device)) return WaveBadDeviceId;
  std::lock_guard<std::mutex> lock(mutex_);
  // Each successful open takes the next number, so a handle left from an earlier open is refused
  // by the handle checks.
  openHandle_ = nextHandle_++;
  fault_ = WaveSuccess;
  format_ = format;
  handle = openHandle_;
  return WaveSuccess;
}

WaveResult SimulatedWavePlatform::setVolume(std::uint32_t device, std::uint32_t volume) {
  volumes.push_back({device, volume});
  return knownDevice(device) ? WaveSuccess : WaveBadDeviceId;
}

WaveResult SimulatedWavePlatform::prepareHeader(WaveHandle handle, WaveHeader& header) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == 0 || handle != openHandle_) return WaveInvalidHandle;
  header.dwFlags |= HeaderPrepared;
  return WaveSuccess;
}

WaveResult SimulatedWavePlatform::write(WaveHandle handle, WaveHeader& header) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == 0 || handle != openHandle_) return WaveInvalidHandle;
  if ((header.dwFlags & HeaderPrepared) == 0) return WaveUnprepared;
  header.dwFlags = (header.dwFlags & ~HeaderDone) | HeaderInQueue;
  // Only the address is kept: the header must stay alive until it is played out or reset, since
  // both write its flags.
  queued_ = &header;
  readOffset_ = 0;
  position_ = 0;
  return WaveSuccess;
}

WaveResult SimulatedWavePlatform::playedBytes(WaveHandle handle, std::uint32_t& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == 0 || handle != openHandle_) return WaveInvalidHandle;
  bytes = position_;
  return WaveSuccess;
}

WaveResult SimulatedWavePlatform::reset(WaveHandle handle) {
  ++resetCalls;
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == 0 || handle != openHandle_) return WaveInvalidHandle;
  // Handing the header back is what lets unprepareHeader and close succeed afterwards. The record
  // of played bytes is kept.
  if (queued_ != nullptr) {
    queued_->dwFlags = (queued_->dwFlags & ~HeaderInQueue) | HeaderDone;
    queued_ = nullptr;
  }
  position_ = 0;
  return WaveSuccess;
}

WaveResult SimulatedWavePlatform::unprepareHeader(WaveHandle handle, WaveHeader& header) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == 0 || handle != openHandle_) return WaveInvalidHandle;
  if ((header.dwFlags & HeaderInQueue) != 0) return WaveStillPlaying;
  header.dwFlags &= ~HeaderPrepared;
  return WaveSuccess;
}

WaveResult SimulatedWavePlatform::close(WaveHandle handle) {
  ++closeCalls;
  // Prepared refusals come before the handle check and are used up one per call: with 2 set, the
  // first two closes answer WaveStillPlaying and the third is judged normally.
  if (closeStillPlayingAnswers > 0) {
    --closeStillPlayingAnswers;
    return WaveStillPlaying;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == 0 || handle != openHandle_) return WaveInvalidHandle;
  if (queued_ != nullptr) return WaveStillPlaying;
  openHandle_ = 0;
  return WaveSuccess;
}

WaveResult SimulatedWavePlatform::deviceFault(WaveHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == 0 || handle != openHandle_) return WaveInvalidHandle;
  return fault_;
}

// ---- The timer.

WaveResult SimulatedWavePlatform::beginTimerPeriod(std::uint32_t milliseconds) {
  periodsBegun.push_back(milliseconds);
  return WaveSuccess;
}

WaveResult SimulatedWavePlatform::endTimerPeriod(std::uint32_t milliseconds) {
  periodsEnded.push_back(milliseconds);
  return WaveSuccess;
}

TimerId SimulatedWavePlatform::startPeriodicTimer(std::uint32_t delay, std::uint32_t resolution,
                                                  TimerCallback callback, std::uintptr_t user) {
  timers.push_back({delay, resolution, user});
  if (refuseTimer || callback == nullptr || delay == 0) return 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (timerId_ != 0) return 0;  // one timer at a time
    timerId_ = nextTimerId_++;
    timerDelay_ = delay;
    callback_ = callback;
    callbackUser_ = user;
  }
  if (timerThread_) {
    // An earlier killTimer leaves this set, and a new thread would end at once if it were not
    // cleared before the start.
    stopTimer_ = false;
    thread_ = std::thread([this] { runTimerThread(); });
  }
  return timerId_;
}

WaveResult SimulatedWavePlatform::killTimer(TimerId timer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (timer == 0 || timer != timerId_) return TimerRefused;
  }
  // No new call starts after this; one under way finishes first.
  stopTimer_ = true;
  // Joined without holding mutex_, because the thread needs it to finish its round. The wait can
  // last as long as the rest of a period plus a callback. timerId_ stays set meanwhile, so a new
  // timer is refused until the old one is gone.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  timerId_ = 0;
  callback_ = nullptr;
  return WaveSuccess;
}

// ---- Memory and sleep.

MemoryHandle SimulatedWavePlatform::allocateMemory(std::size_t bytes) {
  if (refuseMemory) return 0;
  // Zero bytes still get one byte of storage, but the recorded size stays 0, so no queued data
  // counts as readable there.
  auto* data = new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]();
  if (data == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  memory_.push_back({data, bytes, 0});
  return reinterpret_cast<MemoryHandle>(data);
}

std::uint8_t* SimulatedWavePlatform::lockMemory(MemoryHandle memory) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (MemoryBlock& block : memory_) {
    if (reinterpret_cast<MemoryHandle>(block.bytes) == memory) {
      // Locks are counted: a block locked twice stays readable for playing until it is unlocked
      // twice.
      ++block.locks;
      return block.bytes;
    }
  }
  return nullptr;
}

void SimulatedWavePlatform::unlockMemory(MemoryHandle memory) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (MemoryBlock& block : memory_) {
    if (reinterpret_cast<MemoryHandle>(block.bytes) == memory && block.locks > 0) --block.locks;
  }
}

void SimulatedWavePlatform::freeMemory(MemoryHandle memory) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(memory_.begin(), memory_.end(), [memory](const MemoryBlock& b) {
    return reinterpret_cast<MemoryHandle>(b.bytes) == memory;
  });
  // An unknown or zero handle is ignored. A block is freed even while locked; a queued header
  // still pointing into it then shows up as outside reads.
  if (it == memory_.end()) return;
  delete[] it->bytes;
  memory_.erase(it);
}

// Records the request and returns at once, so no real time passes.
void SimulatedWavePlatform::sleep(std::uint32_t milliseconds) { sleeps.push_back(milliseconds); }

}  // namespace tunepak
