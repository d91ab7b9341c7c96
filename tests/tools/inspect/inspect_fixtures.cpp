/*
 * Builds small MOD files with known losses and converts them in memory. The expected texts and
 * sizes in the inspector's tests follow from the exact cells, sample lengths and loops set here,
 * so a change to one of these modules changes those numbers too.
 */
#include "tests/tools/inspect/inspect_fixtures.h"

#include <gtest/gtest.h>

#include <memory>

#include <tunepak/base/input_stream.h>
#include <tunepak/base/last_error.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/samples/sample_store.h>
#include "tests/support/files.h"
#include "tests/support/mod_builder.h"
#include <tunepak/writer/converted_module_writer.h>

namespace tunepak::inspect::fixtures {

using tunepak::testing::ModBuilder;
using tunepak::testing::ModCell;
using tunepak::testing::ModSample;

std::vector<std::int8_t> ramp(std::size_t length) {
  std::vector<std::int8_t> data(length);
  // Values wrap past 127: index 128 gives -128 and index 256 gives 0 again.
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::int8_t>(i);
  return data;
}

Bytes lossyMod() {
  ModBuilder mod;
  mod.orders({0, 1, 2});
  mod.cell(0, 5, 1, ModCell{1, 430, 0, 0});
  // The same period as in pattern 0, so that one finding has two places.
  mod.cell(2, 7, 0, ModCell{0, 430, 0, 0});
  mod.cell(0, 0, 0, ModCell{4, 4095, 0, 0});
  mod.cell(1, 0, 3, ModCell{0, 50, 0, 0});
  mod.cell(1, 1, 3, ModCell{0, 428, 0, 0});  // exact: not reported
  mod.rawCell(2, 10, 1, {0xE1, 0xAC, 0x2C, 0x10});  // sample number 0xE2, period 428
  mod.sample(0, ModSample{ramp(40), 0, 64, 30, 4, {}});   // loop 60..68 in 40 bytes
  mod.sample(1, ModSample{ramp(40), 0, 64, 10, 50, {}});  // loop end 120 in 40 bytes
  mod.sample(2, ModSample{{}, 0, 64, 0, 8, {}});          // looped but no data: nothing to lose
  mod.sample(3, ModSample{ramp(20), 0, 64, 2, 8, {}});    // loop 4..20 fits
  Bytes bytes = mod.build();
  bytes.insert(bytes.end(), 12, 0x55);
  return bytes;
}

Bytes namedMod() {
  ModBuilder mod;
  // The space after \xE9 ends the escape; a hex digit there would be taken into it.
  mod.title("Caf\xE9 \"tune\"  ");  // trailing spaces are not part of it
  mod.orders({0, 0});
  mod.restart(5);
  mod.cell(0, 0, 0, ModCell{1, 428, 0, 0});
  mod.sample(0, ModSample{ramp(32), 0, 64, 4, 8, {}});
  mod.sampleName(0, "bass by someone");
  // Samples 3 and 31 have names but no data.
  mod.sampleName(2, "tab\there\\\x01\x7F");
  mod.sampleName(30, "last");
  return mod.build();
}

Bytes cutMod() {
  ModBuilder mod;
  mod.orders({0, 1, 2});
  mod.cell(0, 0, 0, ModCell{1, 428, 0, 0});
  mod.sample(0, ModSample{ramp(256), 0, 64, 0, 1, {}});
  mod.sample(4, ModSample{ramp(100), 0, 64, 0, 1, {}});
  Bytes full = mod.build();
  // 2434 bytes: row 20 keeps channel 0's cell and half of channel 1's.
  full.resize(1084 + 1024 + 16 * 20 + 6);  // inside pattern 1, row 20, channel 1
  return full;
}

Bytes cleanMod() {
  ModBuilder mod;
  mod.restart(0);
  mod.cell(0, 0, 0, ModCell{1, 428, 0xC, 0x40});
  // The loop of 32 words covers all 64 bytes.
  mod.sample(0, ModSample{ramp(64), 0, 64, 0, 32, {}});
  return mod.build();
}

std::vector<NamedModule> testModules() {
  return {{"lossy.mod", lossyMod()},
          {"named.mod", namedMod()},
          {"cut.mod", cutMod()},
          {"clean.mod", cleanMod()},
          {"demo.mod", tunepak::testing::readFile(std::string(TUNEPAK_SOURCE_DIR) + "/demo/demo.mod")}};
}

Bytes convert(const Bytes& mod) {
  resetFormatHandlers();
  registerFormatHandler(&modFormatHandler());
  // Empties the shared sample store, here and again at the end, so a caller's own samples do not
  // survive this call. The MOD handler stays registered.
  sampleStore().clear();
  MemoryInputStream stream(mod);
  std::unique_ptr<ModuleRecord> record = loadModuleStream(stream);
  // ASSERT_NE needs a void function, hence EXPECT_NE and a return.
  EXPECT_NE(record, nullptr) << lastError();
  if (!record) return {};
  Bytes bytes = convertedModuleBytes(*record);
  sampleStore().clear();
  return bytes;
}

}  // namespace tunepak::inspect::fixtures
