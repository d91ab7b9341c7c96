// Which effect plays on which of voices 4..7. Touched only under the render
// lock.
#include <tunepak/sound/effect_voices.h>

#include <algorithm>
#include <array>

#include <tunepak/base/output_config.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/sound/render_lock.h>
#include <tunepak/sound/voices.h>

namespace tunepak {

namespace {

// An effect handle's id: the effect's serial number above the two bits of
// its voice (0..3 from FirstEffectVoice). Serials run 1..2^30 - 1 and then
// begin again, so an id names one effect among the last thousand million.
constexpr unsigned VoiceBits = 2;
constexpr std::uint32_t SerialMask = 0xFFFFFFFFu >> VoiceBits;
static_assert(EffectVoices == 1u << VoiceBits);

struct EffectVoice {
  std::uint32_t serial = 0;   // of the effect playing here, 0: none
  std::uint8_t priority = 0;
  std::uint64_t startedAs = 0;  // the how-manieth effect it was: older is smaller
};

struct Effects {
  bool claimed = false;
  std::uint32_t lastSerial = 0;
  std::uint64_t started = 0;
  std::array<EffectVoice, EffectVoices> voices{};
};

Effects effects;

Voice& voiceOf(std::size_t effect) { return voices[FirstEffectVoice + effect]; }

// The effect playing on effect voice `e`, if any: started and not ended.
bool sounding(std::size_t e) {
  const Voice& v = voiceOf(e);
  return effects.voices[e].serial != 0 && (v.trigger != 0 || (v.active != 0 && v.frequency != 0));
}

void claimVoices() {
  if (!effects.claimed) {
    for (std::size_t e = 0; e < EffectVoices; ++e) {
      Voice& v = voiceOf(e);
      v.trigger = 0;
      v.active = 0;
      v.frequency = 0;
      v.volume = 0;
    }
    effects.claimed = true;
  }
  outputConfig().voiceCount = static_cast<std::uint8_t>(VoiceTableSize);
}

// The effect voice a new effect of `priority` takes, or EffectVoices for none.
std::size_t voiceFor(std::uint8_t priority) {
  for (std::size_t e = 0; e < EffectVoices; ++e) {
    if (!sounding(e)) return e;
  }
  std::size_t chosen = EffectVoices;
  for (std::size_t e = 0; e < EffectVoices; ++e) {
    const EffectVoice& c = effects.voices[e];
    if (c.priority > priority) continue;
    if (chosen == EffectVoices || c.priority < effects.voices[chosen].priority ||
        (c.priority == effects.voices[chosen].priority && c.startedAs < effects.voices[chosen].startedAs)) {
      chosen = e;
    }
  }
  return chosen;
}

// The effect voice of a handle whose effect is still the one there, or
// EffectVoices.
std::size_t voiceOfHandle(EffectHandle effect) {
  const std::size_t e = effect.id & (EffectVoices - 1);
  const std::uint32_t serial = effect.id >> VoiceBits;
  return effect.id != 0 && effects.voices[e].serial == serial ? e : EffectVoices;
}

void stopOn(std::size_t e) {
  Voice& v = voiceOf(e);
  v.trigger = 0;
  v.frequency = 0;
  effects.voices[e].serial = 0;
}

}  // namespace

EffectHandle playEffect(std::uint16_t slot, std::uint32_t rate, std::uint8_t volume, std::uint8_t pan,
                        std::uint8_t priority) {
  RenderLock lock;
  const SampleShape shape = sampleStore().shape(slot);
  if (shape.length == 0) return {0, EffectRefusal::NoSample};
  if (rate < 2 || rate > MaxVoiceFrequency) return {0, EffectRefusal::BadRate};
  const std::size_t e = voiceFor(priority);
  if (e == EffectVoices) return {0, EffectRefusal::Busy};
  claimVoices();

  const std::uint32_t end = std::min(shape.length, MaxVoiceSamples);
  const std::uint32_t loopEnd = std::min(shape.loopEnd, end);
  const bool looped = shape.looped && loopEnd > 0;
  const std::uint32_t loopStart = looped ? std::min(shape.loopStart, loopEnd - 1) : 0;
  const std::size_t voice = FirstEffectVoice + e;
  playVoice(voice, slot, 0, end, loopStart, looped ? loopEnd : 0,
            looped ? (FlagSigned | FlagLooped) : FlagSigned);
  setVoiceFrequency(voice, rate);
  setVoiceVolume(voice, std::min(volume, EffectFullVolume));
  setVoicePanning(voice, pan);

  effects.lastSerial = (effects.lastSerial & SerialMask) == SerialMask ? 1 : effects.lastSerial + 1;
  effects.voices[e] = EffectVoice{effects.lastSerial, priority, ++effects.started};
  return {(effects.lastSerial << VoiceBits) | static_cast<std::uint32_t>(e), EffectRefusal::None};
}

void stopEffect(EffectHandle effect) {
  RenderLock lock;
  if (const std::size_t e = voiceOfHandle(effect); e != EffectVoices) stopOn(e);
}

void stopAllEffects() {
  RenderLock lock;
  for (std::size_t e = 0; e < EffectVoices; ++e) {
    if (effects.voices[e].serial != 0) stopOn(e);
  }
}

bool effectPlaying(EffectHandle effect) {
  RenderLock lock;
  const std::size_t e = voiceOfHandle(effect);
  return e != EffectVoices && sounding(e);
}

bool effectVoicesClaimed() {
  RenderLock lock;
  return effects.claimed;
}

void releaseEffectVoices() {
  RenderLock lock;
  for (std::size_t e = 0; e < EffectVoices; ++e) {
    if (effects.voices[e].serial != 0) stopOn(e);
  }
  effects.claimed = false;
}

}  // namespace tunepak
