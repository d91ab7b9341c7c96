// Fuzz target for writing a converted file back as a MOD: any bytes as a
// converted module file. A file that the reader accepts either unpacks into a
// MOD that converts back to it byte for byte (and unpacks into itself again),
// or is refused with one line saying why no MOD converts to it. A refusal
// that is missing shows as a MOD that converts to other bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <tunepak/writer/converted_module_reader.h>
#include <tunepak/writer/mod_conversion.h>
#include <tunepak/writer/mod_writer.h>

namespace {

using namespace tunepak;

void require(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "unpack fuzz target: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const ConvertedModuleResult read = readConvertedModule(input);
  if (!read) return 0;
  std::vector<std::uint8_t> mod;
  std::string why;
  const UnpackResult result = unpackToMod(*read.file, mod, why);
  if (result == UnpackResult::NoModConvertsToIt) {
    require(mod.empty(), "a refused file left a MOD");
    require(!why.empty() && why.find('\n') == std::string::npos, "a refusal is not one line: " + why);
    return 0;
  }
  require(result == UnpackResult::Unpacked, "a file did not unpack with a heap that never refuses");

  std::vector<std::uint8_t> converted;
  std::string error;
  require(convertModBytes(mod, converted, error), "the unpacked MOD does not convert: " + error);
  require(std::equal(converted.begin(), converted.end(), input.begin(), input.end()),
          "the unpacked MOD converts to other bytes");
  const ConvertedModuleResult again = readConvertedModule(converted);
  std::vector<std::uint8_t> modAgain;
  require(again && unpackToMod(*again.file, modAgain, why) == UnpackResult::Unpacked && modAgain == mod,
          "the unpacked MOD does not unpack into itself");
  return 0;
}
