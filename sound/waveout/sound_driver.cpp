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

void freeSampleForPlayback(std::uint16_t slot) {
  RenderLock lock;
  freeSample(slot);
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
