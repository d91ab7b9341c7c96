/*
 * Keeps the voice table and writes the host's requests into it under the render lock. Volume,
 * frequency and panning are stored as plain settings; playVoice leaves a pending start in trigger,
 * which prepareVoices later turns into a position, with the step and gains computed there too.
 * resetVoices acts directly instead, clearing active itself.
 */
#include <tunepak/sound/voices.h>

#include <algorithm>

#include <tunepak/samples/sample_store.h>
#include <tunepak/base/output_config.h>
#include <tunepak/sound/render_lock.h>

namespace tunepak {

std::array<Voice, VoiceTableSize> voices{};

void ignoreMixTick() {}

// Constant initialization puts the do-nothing routine in place before any dynamic initializer
// runs, so start-up order cannot expose a null hook.
constinit std::atomic<MixTickRoutine> MixTickHook{&ignoreMixTick};

namespace {

// The voice for a voice number whose low 8 bits are used, or null for a
// number past the table.
Voice* voiceFor(std::uint32_t voice) {
  // The cut to 8 bits comes before the range check: 256 reaches voice 0, while 8 gives null.
  std::uint8_t index = static_cast<std::uint8_t>(voice);
  return index < VoiceTableSize ? &voices[index] : nullptr;
}

}  // namespace

std::size_t voicesInUse() {
  return std::min<std::size_t>(outputConfig().voiceCount, VoiceTableSize);
}

void setVoiceVolume(std::uint32_t voice, std::uint32_t volume) {
  RenderLock lock;
  if (Voice* v = voiceFor(voice)) v->volume = static_cast<std::uint8_t>(volume);
}

void setVoiceFrequency(std::uint32_t voice, std::uint32_t frequency) {
  RenderLock lock;
  if (Voice* v = voiceFor(voice)) v->frequency = frequency;
}

void setVoicePanning(std::uint32_t voice, std::uint32_t panning) {
  RenderLock lock;
  if (Voice* v = voiceFor(voice)) v->panning = static_cast<std::uint8_t>(panning);
}

void playVoice(std::uint32_t voice, std::uint16_t slot, std::uint32_t begin, std::uint32_t end,
               std::uint32_t loopStart, std::uint32_t loopEnd, std::uint16_t flags) {
  RenderLock lock;
  Voice* v = voiceFor(voice);
  if (v == nullptr) return;
  // Keeps the loop from running past the end: end 1000 with loopEnd 1200 loops at 1000.
  if ((flags & FlagLooped) != 0 && loopEnd > end) loopEnd = end;
  v->flags = flags;
  v->slot = slot;
  v->begin = begin;
  v->end = end;
  v->loopStart = loopStart;
  v->loopEnd = loopEnd;
  v->trigger = 1;
}

int resetVoices() {
  RenderLock lock;
  std::size_t count = voicesInUse();
  for (std::size_t i = 0; i < count; ++i) {
    Voice& v = voices[i];
    v.trigger = 0;
    v.active = 0;
    v.flags = 0;
    v.slot = 0;
    v.position = 0;
    v.frequency = ResetFrequency;
    v.volume = 0;
    v.panning = (i % 2 == 0) ? 255 : 0;
  }
  return 1;
}

}  // namespace tunepak
