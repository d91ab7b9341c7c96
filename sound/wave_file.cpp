/*
 * Builds the header in memory at fixed offsets from the data size alone, so that size must be
 * known when it is called.
 */
#include <tunepak/sound/wave_file.h>

#include <tunepak/base/little_endian.h>
#include <tunepak/sound/mixer.h>

namespace tunepak {

namespace {

// The array type counts the literal's terminating zero, which is not copied.
void putTag(std::uint8_t* at, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(tag[i]);
}

}  // namespace

std::array<std::uint8_t, WaveFileHeaderSize> waveFileHeader(std::uint32_t dataBytes) {
  constexpr std::uint16_t blockAlign = WaveFileChannels * WaveFileBitsPerSample / 8;
  std::array<std::uint8_t, WaveFileHeaderSize> h{};
  putTag(&h[0], "RIFF");
  // Counts what follows the first 8 bytes: 864 data bytes give 36 + 864 = 900.
  putLittleEndian32(&h[4], static_cast<std::uint32_t>(WaveFileHeaderSize - 8) + dataBytes);
  putTag(&h[8], "WAVE");
  putTag(&h[12], "fmt ");
  putLittleEndian32(&h[16], 16);  // the PCM format record's size
  putLittleEndian16(&h[20], 1);   // PCM
  putLittleEndian16(&h[22], WaveFileChannels);
  putLittleEndian32(&h[24], MixFrameRate);
  // Bytes per second: 21600 x 2 = 43200.
  putLittleEndian32(&h[28], MixFrameRate * blockAlign);
  putLittleEndian16(&h[32], blockAlign);
  putLittleEndian16(&h[34], WaveFileBitsPerSample);
  putTag(&h[36], "data");
  putLittleEndian32(&h[40], dataBytes);
  return h;
}

}  // namespace tunepak
