// The modules the inspector's tests look at, each showing some kind of loss,
// and the converted file of a module as the tool writes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tunepak::inspect::fixtures {

using Bytes = std::vector<std::uint8_t>;

// 0, 1, 2, ... as signed 8-bit sample data.
std::vector<std::int8_t> ramp(std::size_t length);

// Every kind of musical finding, each where the comments in it say.
Bytes lossyMod();
// A title, three sample names (one in Latin-1, one with control bytes and
// quotes) and restart position 5; the music converts exactly.
Bytes namedMod();
// Patterns 1 and 2 and all sample data cut off by the end of the file.
Bytes cutMod();
// One note of one sample, restart position 0: nothing is lost.
Bytes cleanMod();

struct NamedModule {
  const char* name;
  Bytes bytes;
};
// The modules above and demo/demo.mod.
std::vector<NamedModule> testModules();

// The converted file of `mod` (which must load), as tunepak writes it.
Bytes convert(const Bytes& mod);

}  // namespace tunepak::inspect::fixtures
