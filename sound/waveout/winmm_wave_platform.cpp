// The system's wave-output platform on Windows: winmm's wave-output and
// multimedia timer calls, global memory and Sleep.
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstring>

#include <tunepak/sound/waveout/wave_platform.h>

namespace tunepak {

namespace {

// Carries the calls of the wave platform interface to winmm and Win32, turning the portable
// records and integer handles into the system's types and back. An output goes through open,
// prepareHeader, write, reset, unprepareHeader and close; the three header calls share the one
// system header kept in the object. A refused write or position query leaves its error in an
// atomic, which deviceFault reports for the handle open now. Timer ticks arrive in a static
// routine that finds the object again from its user value. One static object serves the whole
// process.
constexpr UINT MovableSharedMemory = GMEM_MOVEABLE | GMEM_DDESHARE;

HWAVEOUT systemWaveHandle(WaveHandle handle) { return reinterpret_cast<HWAVEOUT>(handle); }
HGLOBAL systemMemoryHandle(MemoryHandle memory) { return reinterpret_cast<HGLOBAL>(memory); }

// One device and one header at a time: the wave output queues a single
// header for the whole ring. The system's header lives here, at a fixed
// address, from prepare to unprepare; the caller's record mirrors it.
class WinmmWavePlatform final : public WavePlatform {
 public:
  std::uint32_t deviceCount() override { return waveOutGetNumDevs(); }

  // Fills the caller's record only on success; after an error it holds what it held before.
  WaveResult deviceCaps(std::uint32_t device, WaveOutCaps& caps) override {
    WAVEOUTCAPSA system{};
    MMRESULT result = waveOutGetDevCapsA(static_cast<UINT_PTR>(device == WaveMapper ? WAVE_MAPPER : device),
                                         &system, sizeof system);
    if (result != MMSYSERR_NOERROR) return result;
    caps.wMid = system.wMid;
    caps.wPid = system.wPid;
    caps.vDriverVersion = system.vDriverVersion;
    static_assert(sizeof caps.szPname == sizeof system.szPname);
    std::memcpy(caps.szPname, system.szPname, sizeof caps.szPname);
    caps.dwFormats = system.dwFormats;
    caps.wChannels = system.wChannels;
    caps.wReserved1 = system.wReserved1;
    caps.dwSupport = system.dwSupport;
    return result;
  }

  WaveResult open(WaveHandle& handle, std::uint32_t device, const PcmWaveFormat& format) override {
    WAVEFORMATEX system{};
    system.wFormatTag = format.wFormatTag;
    system.nChannels = format.nChannels;
    system.nSamplesPerSec = format.nSamplesPerSec;
    system.nAvgBytesPerSec = format.nAvgBytesPerSec;
    system.nBlockAlign = format.nBlockAlign;
    system.wBitsPerSample = format.wBitsPerSample;
    system.cbSize = 0;
    HWAVEOUT opened = nullptr;
    MMRESULT result = waveOutOpen(&opened, device == WaveMapper ? WAVE_MAPPER : device, &system, 0, 0,
                                  CALLBACK_NULL);
    if (result == MMSYSERR_NOERROR) {
      handle = reinterpret_cast<WaveHandle>(opened);
      // Cleared before the handle is published in open_, so a thread that finds the new handle
      // there does not read a fault left by the device before.
      fault_.store(WaveSuccess);
      open_.store(handle);
    }
    return result;
  }

  WaveResult setVolume(std::uint32_t device, std::uint32_t volume) override {
    return waveOutSetVolume(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(device)), volume);
  }

  // Starts from a zeroed header, so no flag or link of an earlier use carries over. The sound
  // itself is not copied: lpData points into the caller's memory, which must stay in place until
  // the header is unprepared.
  WaveResult prepareHeader(WaveHandle handle, WaveHeader& header) override {
    header_ = WAVEHDR{};
    header_.lpData = reinterpret_cast<LPSTR>(header.lpData);
    header_.dwBufferLength = header.dwBufferLength;
    header_.dwBytesRecorded = header.dwBytesRecorded;
    header_.dwUser = header.dwUser;
    header_.dwFlags = header.dwFlags;
    header_.dwLoops = header.dwLoops;
    MMRESULT result = waveOutPrepareHeader(systemWaveHandle(handle), &header_, sizeof header_);
    header.dwFlags = header_.dwFlags;
    return result;
  }

  // Queues header_, not the caller's record: a change to the record after prepareHeader has no
  // effect here, and only its flags are brought up to date.
  WaveResult write(WaveHandle handle, WaveHeader& header) override {
    MMRESULT result = waveOutWrite(systemWaveHandle(handle), &header_, sizeof header_);
    header.dwFlags = header_.dwFlags;
    noteFault(result);
    return result;
  }

  WaveResult playedBytes(WaveHandle handle, std::uint32_t& bytes) override {
    MMTIME time{};
    time.wType = TIME_BYTES;
    MMRESULT result = waveOutGetPosition(systemWaveHandle(handle), &time, sizeof time);
    bytes = time.u.cb;
    noteFault(result);
    return result;
  }

  // Takes the header out of the device's queue, which must come before unprepareHeader: winmm
  // refuses to unprepare a header that is still queued.
  WaveResult reset(WaveHandle handle) override { return waveOutReset(systemWaveHandle(handle)); }

  WaveResult unprepareHeader(WaveHandle handle, WaveHeader& header) override {
    MMRESULT result = waveOutUnprepareHeader(systemWaveHandle(handle), &header_, sizeof header_);
    header.dwFlags = header_.dwFlags;
    return result;
  }

  WaveResult close(WaveHandle handle) override {
    MMRESULT result = waveOutClose(systemWaveHandle(handle));
    WaveHandle closed = handle;
    // Clears open_ only if it still names this handle, so a later device stays open. The copy is
    // needed because a failed exchange overwrites its expected value.
    if (result == MMSYSERR_NOERROR) open_.compare_exchange_strong(closed, 0);
    return result;
  }

  // The system tells of a device that failed (removed, its driver gone) only
  // by refusing what it is asked: the first write or position refused.
  WaveResult deviceFault(WaveHandle handle) override {
    // Handle 0 is tested by itself because open_ is 0 too when nothing is open, and the two would
    // match.
    return handle == 0 || handle != open_.load() ? static_cast<WaveResult>(MMSYSERR_INVALHANDLE) : fault_.load();
  }

  WaveResult beginTimerPeriod(std::uint32_t milliseconds) override { return timeBeginPeriod(milliseconds); }
  WaveResult endTimerPeriod(std::uint32_t milliseconds) override { return timeEndPeriod(milliseconds); }

  TimerId startPeriodicTimer(std::uint32_t delay, std::uint32_t resolution, TimerCallback callback,
                             std::uintptr_t user) override {
    // The system calls its own kind of routine; it passes on to the caller's
    // with the caller's user value.
    callback_ = callback;
    // Both fields are set before timeSetEvent, since the first tick can come on another thread
    // before that call returns. There is one slot, so it serves one timer at a time.
    callbackUser_ = user;
    return timeSetEvent(delay, resolution, &forwardTimer, reinterpret_cast<DWORD_PTR>(this),
                        TIME_PERIODIC);
  }

  WaveResult killTimer(TimerId timer) override { return timeKillEvent(timer); }

  // Movable memory is named by a handle, not an address; lockMemory gives the address to read and
  // write.
  MemoryHandle allocateMemory(std::size_t bytes) override {
    return reinterpret_cast<MemoryHandle>(GlobalAlloc(MovableSharedMemory, bytes));
  }
  std::uint8_t* lockMemory(MemoryHandle memory) override {
    return static_cast<std::uint8_t*>(GlobalLock(systemMemoryHandle(memory)));
  }
  void unlockMemory(MemoryHandle memory) override { GlobalUnlock(systemMemoryHandle(memory)); }
  void freeMemory(MemoryHandle memory) override { GlobalFree(systemMemoryHandle(memory)); }

  void sleep(std::uint32_t milliseconds) override { Sleep(milliseconds); }

 private:
  static void CALLBACK forwardTimer(UINT timer, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                    DWORD_PTR reserved2) {
    auto* self = reinterpret_cast<WinmmWavePlatform*>(user);
    self->callback_(timer, message, self->callbackUser_, reserved1, reserved2);
  }

  // Keeps the first fault: the exchange succeeds only from WaveSuccess, so a refused position
  // query after a refused write leaves the write's code. A successful open clears it.
  void noteFault(MMRESULT result) {
    WaveResult none = WaveSuccess;
    if (result != MMSYSERR_NOERROR) fault_.compare_exchange_strong(none, result);
  }

  WAVEHDR header_{};
  std::atomic<WaveResult> fault_{WaveSuccess};  // asked from the host's and the timer's threads
  std::atomic<WaveHandle> open_{0};             // the device open now, 0: none
  TimerCallback callback_ = nullptr;
  std::uintptr_t callbackUser_ = 0;
};

}  // namespace

WavePlatform& systemWavePlatform() {
  static WinmmWavePlatform winmm;
  return winmm;
}

bool systemPlaysLive() { return true; }

}  // namespace tunepak
