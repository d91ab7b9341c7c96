#include <tunepak/sound/waveout/sound_driver.h>

#include <tunepak/samples/sample_store.h>
#include <tunepak/base/output_config.h>
#include <tunepak/sound/render_lock.h>
#include <tunepak/sound/voices.h>
#include <tunepak/sound/waveout/wave_output.h>

namespace tunepak {

std::uint16_t loadSampleForPlayback(InputStream& stream, std::uint32_t length,
                                    std::uint32_t loopStart, std::uint32_t loopEnd,
                                    std::uint16_t flags) {
  RenderLock lock;
  return loadSampleData(stream, length, loopStart, loopEnd, flags);
}

// Every voice that plays the slot falls silent with it, at once: a sample
// loaded into the slot before the next block is never heard through them.
void freeSampleForPlayback(std::uint16_t slot) {
  RenderLock lock;
  freeSample(slot);
  if (slot >= SlotCount) return;
  for (Voice& v : voices) {
    if (v.slot != slot) continue;
    v.trigger = 0;
    v.active = 0;
    v.position = 0;
  }
}

SoundDriver& soundDriver() {
  static SoundDriver driver{
      nullptr,
      &detectDevice,
      &loadSampleForPlayback,
      &freeSampleForPlayback,
      &openDevice,
      &closeDevice,
      &startOutput,
      &stopOutput,
      &update,
      &setVoiceVolume,
      &setVoiceFrequency,
      &setVoicePanning,
      &playVoice,
  };
  return driver;
}

}  // namespace tunepak
