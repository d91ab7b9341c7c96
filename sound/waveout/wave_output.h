// The wave-output device: a ring of ten mixer blocks that the device plays as
// one buffer looping without end, and a 10 ms timer that renders a fresh
// block into each ring block as soon as the device has played it.
//
// A host calls detectDevice, openDevice, startOutput, then voice and sample
// operations as needed, then stopOutput and closeDevice (which stops a
// running output itself). Everything goes through wavePlatform().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <tunepak/sound/mixer.h>
#include <tunepak/sound/waveout/wave_platform.h>

namespace tunepak {

inline constexpr std::size_t RingBlocks = 10;
inline constexpr std::size_t RingBytes = RingBlocks * BlockBytes;  // 8640
inline constexpr std::uint16_t LastRingBlock = RingBlocks - 1;
// The device opened: number 2 where the platform has at least three, else
// the system's default device.
inline constexpr std::uint32_t PreferredDevice = 2;
inline constexpr std::uint32_t RefillPeriodMs = 10;       // the timer's delay and resolution
inline constexpr std::uint32_t TimerResolutionMs = 20;    // asked for while output runs
inline constexpr std::uint32_t CloseRetryMs = 20;         // wait between close attempts
inline constexpr std::uint32_t FullVolume = 0xFFFFFFFF;   // both channels
inline constexpr std::uint32_t LoopForever = 0xFFFFFFFF;  // loop count of the ring's header

struct WaveOutputState {
  TimerId timerId = 0;              // the refill timer, set by startOutput
  MemoryHandle ringMemory = 0;      // the block that holds the ring; 0 while closed
  WaveHandle waveHandle = 0;        // the open device
  std::uint16_t lastFilledBlock = 0;  // 0..9, ring block rendered most recently
  std::uint8_t* ringData = nullptr;   // the locked ring, RingBytes bytes; null while closed
  WaveOutCaps deviceCaps;           // of the open device; deviceName points at szPname
  WaveHeader ringHeader;            // the whole ring as one looping buffer
  std::uint8_t* refillBase = nullptr;  // where refillTick renders, set by startOutput
  std::atomic<std::int32_t> refillDepth{0};  // calls of refillTick under way
  bool outputRunning = false;       // startOutput done, stopOutput not yet
};

// The one WaveOutputState.
WaveOutputState& waveOutputState();

// 1 when the platform has at least one wave-output device, else 0.
int detectDevice();

// Allocates and locks the ring, takes the device's capabilities (deviceName
// then points at its product name), clears the outputFlags bits the device
// cannot do, opens it with the PCM format of the negotiated flags at
// mixRate, resets the voices and returns 1. Returns 0 when the ring memory
// cannot be had (nothing else done) or the device does not open (the ring
// is freed again; the voices are not reset).
int openDevice();

// Sets device 0 to full volume, renders ten blocks into the ring, queues it
// as one endlessly looping buffer and starts the 10 ms refill timer. Returns
// the timer's identifier, 0 when the platform refused the timer or no device
// is open.
TimerId startOutput();

// Kills the timer (and waits for a refill under way), ends the timer
// resolution request, resets the device and releases the ring's header.
void stopOutput();

// Stops the output if it runs, closes the device (retrying every 20 ms while
// it answers that it is still playing) and frees the ring.
void closeDevice();

// WaveSuccess while the open device plays on, else the error it failed with
// for good (WavePlatform::deviceFault); WaveInvalidHandle while none is open.
// A host that plays watches it, and also that the device goes on taking
// blocks: one that stops without failing (a sound server that no longer
// answers) shows only in that.
WaveResult deviceFault();

// The timer callback: renders the ring block just before the one the device
// is playing, if it is not the one rendered last. A call that comes while
// another is under way does nothing.
void refillTick(std::uint32_t timer, std::uint32_t message, std::uintptr_t user,
                std::uintptr_t reserved1, std::uintptr_t reserved2);

// The ring block that refillTick renders when the device has played
// `playedBytes`: the one before the block being played.
std::uint16_t blockBehind(std::uint32_t playedBytes);

}  // namespace tunepak
