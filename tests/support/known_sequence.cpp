/*
 * Generates three short waveforms, loads them as samples, and drives three voices from a hook that
 * counts blocks. The count alone selects volume, pitch, panning and restarts, so a device run and
 * an offline render follow the same course. Start and end bracket the sequence: start loads the
 * slots the hook plays from, and end detaches the hook before giving them back.
 */
#include "tests/support/known_sequence.h"

#include <atomic>

#include <tunepak/base/input_stream.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/base/output_config.h>
#include <tunepak/sound/voices.h>
#include <tunepak/sound/waveout/sound_driver.h>

namespace tunepak::testing {

namespace {

constexpr std::uint32_t NoiseLength = 8192;   // samples, looped whole
constexpr std::uint32_t SawLength = 3000;     // samples, one-shot
constexpr std::uint32_t SquareLength = 1000;  // samples, looped whole

// Atomic because a device run may render on a timer thread while the test reads the count.
std::atomic<std::uint32_t> blocksRendered{0};
std::uint16_t noiseSlot = 0, sawSlot = 0, squareSlot = 0;

std::vector<std::uint8_t> noise() {
  std::vector<std::uint8_t> out(NoiseLength);
  // A fixed seed and wrapping 32-bit arithmetic give the same noise on each run. The byte comes
  // from bits 16 to 23, as the lowest bits of such a generator repeat after short periods.
  std::uint32_t state = 12345;
  for (auto& byte : out) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return out;
}

std::vector<std::uint8_t> saw() {
  std::vector<std::uint8_t> out(SawLength);
  for (std::uint32_t i = 0; i < SawLength; ++i) out[i] = static_cast<std::uint8_t>(i * 5);
  return out;
}

std::vector<std::uint8_t> square() {
  std::vector<std::uint8_t> out(SquareLength);
  // Read as signed samples, 0xB0 is -80 and 0x50 is 80. A cycle takes 50 samples, so the 1000 hold
  // 20 whole cycles and the loop joins without a break.
  for (std::uint32_t i = 0; i < SquareLength; ++i) out[i] = (i / 25) % 2 ? 0x50 : 0xB0;
  return out;
}

std::uint16_t load(const std::vector<std::uint8_t>& data, bool looped) {
  MemoryInputStream stream(data);
  const auto length = static_cast<std::uint32_t>(data.size());
  return soundDriver().loadSampleData(stream, length, 0, looped ? length : 0,
                                      static_cast<std::uint16_t>(FlagSigned | (looped ? FlagLooped : 0)));
}

// The sequence, one step per block. Voice 0 plays the noise loop with a volume
// that moves every block; voice 1 a square loop whose pitch glides; voice 2
// starts the saw anew every seventh block, at one of five pitches, panned
// around.
void sequenceTick() {
  const std::uint32_t block = blocksRendered.fetch_add(1);
  if (block == 0) {
    setVoicePanning(0, 64);
    setVoiceFrequency(0, 11025);
    playVoice(0, noiseSlot, 0, NoiseLength, 0, NoiseLength, FlagLooped);
    setVoicePanning(1, 200);
    setVoiceVolume(1, 100);
    playVoice(1, squareSlot, 0, SquareLength, 0, SquareLength, FlagLooped);
  }
  // The volume stays within 64 to 255, so the noise is never silent. As 37 and 192 share no
  // factor, 192 blocks pass before a volume recurs.
  setVoiceVolume(0, 64 + (block * 37) % 192);
  setVoiceFrequency(1, 3000 + (block % 50) * 40);
  if (block % 7 == 0) {
    setVoicePanning(2, block * 13);
    setVoiceVolume(2, 180);
    // Restarts cycle through the pitches out of step with the sevens: blocks 0, 7, 14, 21 and 28
    // give 8000, 10000, 12000, 9000 and 11000.
    setVoiceFrequency(2, 8000 + (block % 5) * 1000);
    playVoice(2, sawSlot, block % 3, SawLength, 0, 0, 0);
  }
}

}  // namespace

void startKnownSequence() {
  noiseSlot = load(noise(), true);
  sawSlot = load(saw(), false);
  squareSlot = load(square(), true);
  blocksRendered = 0;
  // The hook goes in last, since its first call already needs the slots and a zero count.
  MixTickHook = &sequenceTick;
}

void endKnownSequence() {
  // The hook is replaced first, so that later ticks do not start voices on freed slots.
  MixTickHook = &ignoreMixTick;
  for (std::uint16_t slot : {noiseSlot, sawSlot, squareSlot}) soundDriver().freeSample(slot);
}

std::uint32_t knownSequenceBlocks() { return blocksRendered.load(); }

std::vector<std::uint8_t> renderKnownSequence(std::uint32_t count) {
  // This setting is not restored, so voiceCount remains SequenceVoiceCount after the return.
  outputConfig().voiceCount = SequenceVoiceCount;
  resetVoices();
  startKnownSequence();
  std::vector<std::uint8_t> out(std::size_t{count} * BlockBytes);
  for (std::uint32_t k = 0; k < count; ++k) renderBlock(out.data() + std::size_t{k} * BlockBytes, BlockBytes);
  endKnownSequence();
  return out;
}

}  // namespace tunepak::testing
