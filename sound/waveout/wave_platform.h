// The platform's wave-output device, multimedia timer, movable memory and
// sleep, as the wave output uses them: a small interface of our own with the
// answers the wave output relies on, implemented on Windows by winmm, on
// Linux by the sound server's client library (libpulse, when the build found
// it) and, on every platform, by a simulated device for tests and example
// hosts.
//
// Records and codes keep the platform's meanings: a result of 0 is success,
// 2 a device number that does not exist, 33 a device still playing a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tunepak/base/export.h>

namespace tunepak TUNEPAK_API {

using WaveResult = std::uint32_t;
inline constexpr WaveResult WaveSuccess = 0;
inline constexpr WaveResult WaveError = 1;            // the device failed in some other way
inline constexpr WaveResult WaveBadDeviceId = 2;      // no device of that number
inline constexpr WaveResult WaveNoDriver = 6;         // the device's driver (on Linux its sound server) is gone
inline constexpr WaveResult WaveAllocated = 4;        // the device is open already
inline constexpr WaveResult WaveInvalidHandle = 5;    // no open device of that handle
inline constexpr WaveResult WaveBadFormat = 32;       // a format the device does not play
inline constexpr WaveResult WaveStillPlaying = 33;    // a queued buffer is not yet done
inline constexpr WaveResult WaveUnprepared = 34;      // the header was not prepared
inline constexpr WaveResult TimerRefused = 97;        // no such timer, or none could be made

inline constexpr std::uint32_t WaveMapper = 0xFFFFFFFF;  // the system's default device

// Bits of WaveOutCaps::dwFormats: the 16-bit formats, mono and stereo, at
// 11025, 22050 and 44100 Hz.
inline constexpr std::uint32_t Formats16Bit = 0xCCC;

// A device's capabilities, in the fields of the platform's ANSI record.
struct WaveOutCaps {
  std::uint16_t wMid = 0;            // manufacturer
  std::uint16_t wPid = 0;            // product
  std::uint32_t vDriverVersion = 0;  // driver version, major in the high byte
  char szPname[32] = {};             // product name, at most 31 characters and a zero
  std::uint32_t dwFormats = 0;       // mask of standard formats supported
  std::uint16_t wChannels = 0;       // 1 mono, 2 stereo
  std::uint16_t wReserved1 = 0;
  std::uint32_t dwSupport = 0;       // optional features
};

inline constexpr std::uint16_t WaveFormatPcm = 1;

// The PCM format a device is opened with.
struct PcmWaveFormat {
  std::uint16_t wFormatTag = WaveFormatPcm;
  std::uint16_t nChannels = 0;        // 1 or 2
  std::uint32_t nSamplesPerSec = 0;   // frames per second
  std::uint32_t nAvgBytesPerSec = 0;  // nSamplesPerSec x nBlockAlign
  std::uint16_t nBlockAlign = 0;      // bytes per frame
  std::uint16_t wBitsPerSample = 0;   // 8 or 16
};

inline constexpr std::uint32_t HeaderDone = 0x01;       // the device has handed it back
inline constexpr std::uint32_t HeaderPrepared = 0x02;   // prepared, until unprepared
inline constexpr std::uint32_t HeaderBeginLoop = 0x04;  // first buffer of a loop
inline constexpr std::uint32_t HeaderEndLoop = 0x08;    // last buffer of a loop
inline constexpr std::uint32_t HeaderInQueue = 0x10;    // queued on the device

// A buffer handed to the device, in the fields of the platform's header.
struct WaveHeader {
  std::uint8_t* lpData = nullptr;   // the bytes to play
  std::uint32_t dwBufferLength = 0;  // bytes
  std::uint32_t dwBytesRecorded = 0;
  std::uintptr_t dwUser = 0;
  std::uint32_t dwFlags = 0;         // Header* bits
  std::uint32_t dwLoops = 0;         // times to play a loop
};

using WaveHandle = std::uintptr_t;    // an open device; 0 none
using TimerId = std::uint32_t;        // a periodic timer; 0 none
using MemoryHandle = std::uintptr_t;  // a movable memory block; 0 none

// The platform's timer callback: timer, message, user value, two reserved.
using TimerCallback = void (*)(std::uint32_t timer, std::uint32_t message, std::uintptr_t user,
                               std::uintptr_t reserved1, std::uintptr_t reserved2);

class WavePlatform {
 public:
  virtual ~WavePlatform() = default;

  // The number of wave-output devices, numbered from 0.
  virtual std::uint32_t deviceCount() = 0;
  // Fills `caps` for device `device` (or WaveMapper).
  virtual WaveResult deviceCaps(std::uint32_t device, WaveOutCaps& caps) = 0;
  // Opens device `device` (or WaveMapper) for `format`, without callback.
  virtual WaveResult open(WaveHandle& handle, std::uint32_t device, const PcmWaveFormat& format) = 0;
  // Sets the volume of device number `device` (not a handle); 0xFFFFFFFF is
  // both channels at full volume.
  virtual WaveResult setVolume(std::uint32_t device, std::uint32_t volume) = 0;
  // Prepares `header`, then queues it; with both loop flags and dwLoops the
  // buffer plays from its start over and over. The header stays where it is
  // until it is unprepared.
  virtual WaveResult prepareHeader(WaveHandle handle, WaveHeader& header) = 0;
  virtual WaveResult write(WaveHandle handle, WaveHeader& header) = 0;
  // Bytes played since the header was queued, counting on across loops.
  virtual WaveResult playedBytes(WaveHandle handle, std::uint32_t& bytes) = 0;
  // Stops playback and hands every queued header back.
  virtual WaveResult reset(WaveHandle handle) = 0;
  virtual WaveResult unprepareHeader(WaveHandle handle, WaveHeader& header) = 0;
  // Closes the device; WaveStillPlaying while a buffer is still queued.
  virtual WaveResult close(WaveHandle handle) = 0;
  // Whether the open device still plays: WaveSuccess while it does. Once it
  // has failed for good (its driver or sound server went away, a write or a
  // position it was asked for was refused) the error it failed with, and
  // from then on the same until it is closed: it plays nothing more, and
  // the host stops the output and closes it. WaveInvalidHandle for a handle
  // of no open device. May be asked from any thread.
  virtual WaveResult deviceFault(WaveHandle handle) = 0;

  // Asks for, and ends the request for, a timer resolution in milliseconds.
  virtual WaveResult beginTimerPeriod(std::uint32_t milliseconds) = 0;
  virtual WaveResult endTimerPeriod(std::uint32_t milliseconds) = 0;
  // Calls `callback` every `delay` ms on the platform's timer thread; the
  // timer's identifier, or 0 when the platform refused. After killTimer no
  // new call starts.
  virtual TimerId startPeriodicTimer(std::uint32_t delay, std::uint32_t resolution,
                                     TimerCallback callback, std::uintptr_t user) = 0;
  virtual WaveResult killTimer(TimerId timer) = 0;

  // Movable, shareable memory that the device can read: 0 on failure.
  virtual MemoryHandle allocateMemory(std::size_t bytes) = 0;
  virtual std::uint8_t* lockMemory(MemoryHandle memory) = 0;
  virtual void unlockMemory(MemoryHandle memory) = 0;
  virtual void freeMemory(MemoryHandle memory) = 0;

  virtual void sleep(std::uint32_t milliseconds) = 0;
};

// The platform the wave output uses: the one set by setWavePlatform, else the
// system's (winmm on Windows, the sound server on Linux; elsewhere, or in a
// build without the server's client library, one without any device).
WavePlatform& wavePlatform();
// Makes `platform` the one in use; null goes back to the system's. The
// platform must outlive its use, and is switched only while no device is open.
void setWavePlatform(WavePlatform* platform);
// The system's own platform.
WavePlatform& systemWavePlatform();
// Whether the system's platform can play at all: false where this build has
// no wave output of the system (its platform then has no device).
bool systemPlaysLive();

}  // namespace tunepak
