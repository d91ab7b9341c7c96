// A host of the installed library: makes a one-pattern MOD in memory,
// converts it, reads the converted file back, and renders a few blocks of its
// sample through the voices and the mixer.
#include <tunepak/base/last_error.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/sound/playback.h>
#include <tunepak/writer/converted_module_reader.h>
#include <tunepak/writer/converted_module_writer.h>

#include <cstdio>
#include <vector>

namespace {

// A MOD with one looped 64-byte square wave as sample 1 and one note of it.
std::vector<std::uint8_t> tinyModule() {
  std::vector<std::uint8_t> mod(1084 + 1024, 0);
  std::uint8_t* sample = mod.data() + 20;
  sample[22 + 1] = 32;  // length: 32 words
  sample[25] = 64;      // volume
  sample[28 + 1] = 32;  // loop length: 32 words, from word 0
  mod[950] = 1;         // song length
  mod[1080] = 'M';
  mod[1081] = '.';
  mod[1082] = 'K';
  mod[1083] = '.';
  std::uint8_t* cell = mod.data() + 1084;  // pattern 0, row 0, channel 0
  cell[0] = 0x01;                          // period 428, high nibble
  cell[1] = 0xAC;
  cell[2] = 0x10;  // sample 1
  for (int i = 0; i < 64; ++i) mod.push_back(i < 32 ? 0x40 : 0xC0);
  return mod;
}

}  // namespace

int main() {
  using namespace tunepak;
  std::vector<std::uint8_t> mod = tinyModule();

  registerFormatHandler(&modFormatHandler());
  MemoryInputStream input(mod);
  std::unique_ptr<ModuleRecord> record = loadModuleStream(input);
  if (!record) {
    std::printf("load failed: %s\n", lastError());
    return 1;
  }
  std::vector<std::uint8_t> file = convertedModuleBytes(*record);

  ConvertedModuleResult converted = readConvertedModule(file);
  if (!converted) {
    std::printf("converted file refused: %s\n", converted.fault.describe().c_str());
    return 1;
  }
  const ConvertedModuleHeader& header = converted.file->header();
  const SampleDescriptor& sample = header.samples[0];
  std::printf("converted %zu bytes: %u pattern(s), %u track(s), sample 1 of %u bytes in slot %u\n", file.size(),
              header.patternCount, header.trackCount, sample.length, sample.slot);

  // The load put the sample's block into the sample store, in the slot that
  // the record's descriptor names; the record holds it until it goes, so
  // the voice can play it from there meanwhile.
  outputConfig().voiceCount = 1;
  resetVoices();
  setVoiceFrequency(0, 21600);
  setVoiceVolume(0, 64);
  setVoicePanning(0, 128);
  playVoice(0, record->samples[0].slot, 0, sample.length, sample.loopStart, sample.loopEnd, sample.flags);

  std::uint8_t block[BlockBytes];
  unsigned long checksum = 0;
  for (int b = 0; b < 5; ++b) {
    renderBlock(block, BlockBytes);
    for (std::uint8_t byte : block) checksum = checksum * 31 + byte;
  }
  std::printf("rendered 5 blocks of %zu bytes, first frame %u/%u, checksum %lu\n", BlockBytes, block[0], block[1],
              checksum);
  destroyModule(std::move(record));  // its tracks and its sample's slot go with it
  return 0;
}
