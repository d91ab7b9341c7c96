// The playing state of the sound output: the table of voices, the voice
// operations a host calls to play, tune, pan and set the volume of them, the
// reset that opening the device performs, and the hook that the mixer calls
// at the start of every block and at the tick points the hook asks for.
//
// Every operation here takes the render lock (sound/render_lock.h), so it may
// be called from the host's thread while output runs, and from MixTickHook.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include <tunepak/base/export.h>

namespace tunepak TUNEPAK_API {

inline constexpr std::size_t VoiceTableSize = 8;  // voices 0..7
inline constexpr std::uint32_t ResetFrequency = 10000;  // Hz, given by resetVoices
inline constexpr std::uint32_t MaxVoiceFrequency = 262143;  // Hz, the highest a voice takes

// One voice. Sample offsets count samples (bytes) of the slot's SampleBlock;
// positions and steps are fixed point, 16384 to a sample.
struct Voice {
  std::uint8_t trigger = 0;      // 1: a start is pending; the mixer takes it at the next block or tick point
  std::uint8_t active = 0;       // 1 while the voice sounds
  std::uint16_t flags = 0;       // SampleFlags; only FlagLooped matters here
  std::uint16_t slot = 0;        // SampleStore slot, 0..127 (read as signed 16-bit)
  std::uint32_t begin = 0;       // sample index at which playback starts
  std::uint32_t end = 0;         // samples: without loop the voice plays up to end - 1
  std::uint32_t loopStart = 0;   // first sample of the loop
  std::uint32_t loopEnd = 0;     // one past the last sample of the loop, <= end when looped
  std::uint32_t frequency = 0;   // Hz, source samples per second; 0 silences
  std::uint8_t volume = 0;       // 0..255
  std::uint8_t panning = 0;      // 0 full left .. 255 full right
  std::int32_t position = 0;     // 1/16384 sample; sample index = position >> 14
  std::int32_t step = 0;         // 1/16384 sample per output frame
  std::int32_t leftGain = 0;     // left channel multiplier
  std::int32_t rightGain = 0;    // right channel multiplier

  friend bool operator==(const Voice&, const Voice&) = default;
};

// The fixed table of voices; the first outputConfig().voiceCount are in use.
extern std::array<Voice, VoiceTableSize> voices;

// A routine without arguments or result, called by the mixer at the start of
// every block (50 times per second of output), on the thread that renders,
// and again inside the block at each tick point it asks for
// (requestMixTick, sound/mixer.h).
using MixTickRoutine = void (*)();
void ignoreMixTick();  // the default MixTickHook: does nothing
extern std::atomic<MixTickRoutine> MixTickHook;

// Voice numbers, volumes and pannings arrive in wider integers: only their
// low 8 bits are used, and a voice number of 8 or more is ignored.

// Stores the low 8 bits of `volume`; gains follow at the next block.
void setVoiceVolume(std::uint32_t voice, std::uint32_t volume);

// Stores `frequency` in Hz. Valid: 0 and 2..MaxVoiceFrequency. 0 silences the voice at
// the next block until the next playVoice; a frequency whose step comes out
// as 0 (1, or 262144 * k + 0 or 1) silences it the same way.
void setVoiceFrequency(std::uint32_t voice, std::uint32_t frequency);

// Stores the low 8 bits of `panning`.
void setVoicePanning(std::uint32_t voice, std::uint32_t panning);

// Starts `slot` on the voice at the next block, from `begin`. With FlagLooped
// in `flags`, `loopEnd` is lowered to `end`. `trigger` is stored last. Leaves
// active, position, frequency, volume and panning alone.
void playVoice(std::uint32_t voice, std::uint16_t slot, std::uint32_t begin, std::uint32_t end,
               std::uint32_t loopStart, std::uint32_t loopEnd, std::uint16_t flags);

// Makes the first voiceCount voices (at most 8) idle: trigger, active, flags,
// slot, position and volume 0, frequency 10000, panning 255 for even and 0 for
// odd voices. Other fields and the voices from voiceCount on keep their
// values. Returns 1.
int resetVoices();

// outputConfig().voiceCount, taken as 8 when it is larger.
std::size_t voicesInUse();

}  // namespace tunepak
