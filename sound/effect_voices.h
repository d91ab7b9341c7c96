// Sound effects over the music: any sample of the SampleStore played on one
// of the effect voices 4..7, with priorities, beside the music's voices
// 0..3, which an effect never takes.
//
// The first playEffect claims voices 4..7 for the effects: it makes them
// idle and sets voiceCount to 8, and from then on a started song keeps
// voiceCount 8 (player/sequencer.h). A voice with nothing playing adds
// nothing to a block, so with no effect sounding every block is byte for
// byte what the music alone renders. A host that plays voices 4..7 itself
// through playVoice should not also play effects; voiceCount must stay 8
// while effects are to sound (openDevice resets all eight voices: effects
// that were sounding stop).
//
// Every operation takes the render lock (sound/render_lock.h): it may be
// called from the host's thread while output runs, or from MixTickHook, with
// or without a song. What it does is heard from the next block rendered
// (an effect starts at that block's first frame). Effects play on while the
// music is paused, are not moved by a seek in the song, and sound at the
// effects' volume (sound/mix_levels.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include <tunepak/base/export.h>
#include <tunepak/sound/mix_levels.h>
#include <tunepak/sound/voices.h>

namespace tunepak TUNEPAK_API {

inline constexpr std::size_t FirstEffectVoice = MusicVoices;  // voices 4..7, those after the music's
inline constexpr std::size_t EffectVoices = VoiceTableSize - FirstEffectVoice;
inline constexpr std::uint8_t EffectFullVolume = 64;  // an effect's volume, 0..64, as a song's notes have it

// Why playEffect refused an effect.
enum class EffectRefusal : std::uint8_t {
  None,      // it plays
  NoSample,  // the slot holds no sample (empty, freed, outside 0..127, or of length 0)
  BadRate,   // the rate is not 2..MaxVoiceFrequency Hz
  Busy,      // all four effect voices sound effects of higher priority
};

// An effect that was started, or refused (`id` 0).
struct EffectHandle {
  std::uint32_t id = 0;  // 0: refused; otherwise names this effect until it ends
  EffectRefusal refusal = EffectRefusal::None;
  explicit operator bool() const { return id != 0; }
};

// Plays the sample in `slot` from its start at `rate` Hz (source samples a
// second: a sample sounds at its own pitch at the rate it was made for),
// `volume` 0..64 (more is taken as 64), `pan` 0 full left .. 255 full right.
// A looped sample (one whose loop the SampleStore kept, SampleShape) loops
// until stopEffect; a one-shot sample ends by itself. A free effect voice is
// taken first (the lowest); when all four sound, the effect takes the voice
// of the lowest priority that is not higher than its own `priority`, the
// oldest among equals, and the effect there ends; else it is refused with
// Busy. A sample longer than a voice takes (MaxVoiceSamples) plays its first
// MaxVoiceSamples samples.
EffectHandle playEffect(std::uint16_t slot, std::uint32_t rate, std::uint8_t volume, std::uint8_t pan,
                        std::uint8_t priority);

// Stops the effect from the next block; an effect that has ended, was taken
// over or was refused is left alone (its voice may play another effect now).
void stopEffect(EffectHandle effect);

// Stops every effect from the next block.
void stopAllEffects();

// True from playEffect until the effect ends: a one-shot sample played to
// its end, stopEffect, its voice taken by another effect, its sample freed,
// or its voice reset (openDevice). False for a refused effect. An effect
// whose sample's last frame was rendered in the latest block counts as
// ended from the block after.
bool effectPlaying(EffectHandle effect);

// True once playEffect has claimed voices 4..7 for the effects, until
// releaseEffectVoices.
bool effectVoicesClaimed();

// Stops every effect and gives voices 4..7 back to the host: a song started
// from then on sets voiceCount 4 again. The next playEffect claims them anew.
void releaseEffectVoices();

}  // namespace tunepak
