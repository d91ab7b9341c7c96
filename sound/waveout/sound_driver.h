// The SoundDriver table: the one face through which a host plays. Its
// operations are fixed when the program is built; only deviceName changes.
#pragma once

#include <cstdint>

#include <tunepak/base/export.h>
#include <tunepak/base/input_stream.h>
#include <tunepak/sound/waveout/wave_platform.h>

namespace tunepak TUNEPAK_API {

struct SoundDriver {
  // The product name of the opened device (at most 31 characters); null
  // until the first openDevice, valid until the next.
  const char* deviceName;

  int (*const detectDevice)();  // non-zero when a wave-output device is present
  // The new slot, the caller's until its freeSample, or a value with bit 15
  // set on failure (loadSampleForPlayback).
  std::uint16_t (*const loadSampleData)(InputStream& stream, std::uint32_t length,
                                        std::uint32_t loopStart, std::uint32_t loopEnd,
                                        std::uint16_t flags);
  void (*const freeSample)(std::uint16_t slot);  // freeSampleForPlayback
  int (*const openDevice)();                     // 1 on success, 0 on failure
  void (*const closeDevice)();
  TimerId (*const startOutput)();  // non-zero when the refill timer runs
  void (*const stopOutput)();
  void (*const update)();  // does nothing
  void (*const setVoiceVolume)(std::uint32_t voice, std::uint32_t volume);
  void (*const setVoiceFrequency)(std::uint32_t voice, std::uint32_t frequency);
  void (*const setVoicePanning)(std::uint32_t voice, std::uint32_t panning);
  void (*const playVoice)(std::uint32_t voice, std::uint16_t slot, std::uint32_t begin,
                          std::uint32_t end, std::uint32_t loopStart, std::uint32_t loopEnd,
                          std::uint16_t flags);
};

// The one SoundDriver.
SoundDriver& soundDriver();

// The sample store's load and free, each made while no block is being
// rendered, so that a slot never changes under the mixer's feet.
std::uint16_t loadSampleForPlayback(InputStream& stream, std::uint32_t length,
                                    std::uint32_t loopStart, std::uint32_t loopEnd,
                                    std::uint16_t flags);
// Freeing also silences every voice playing the slot (active, trigger and
// position 0), so that a sample loaded into the slot later is never heard
// through a voice started on the one before.
void freeSampleForPlayback(std::uint16_t slot);

}  // namespace tunepak
