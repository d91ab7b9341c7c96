// Writing a converted module file back as a four-channel MOD: the one module
// that tunepak converts to that very file, byte for byte, so that a converted
// song opens again in a tracker.
//
// The MOD holds what a conversion keeps: the song length and the 128 orders,
// every cell's note (as its period in the period table), instrument, effect
// and parameter, and each sample's data, length, loop, volume and the
// finetune whose rate the descriptor holds. What a conversion drops is left
// empty: the title and the sample names are zero bytes, and the restart
// position is 0 (the song starts again from its first position, as a
// converted song does). The signature is "M.K.", or "M!K!" for a song of
// more than 64 patterns, as trackers mark those.
//
// A converted file that no MOD converts to (one not made by tunepak) is
// refused, with one line naming the first thing in it that no MOD gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tunepak/base/export.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/loader/module_record.h>
#include <tunepak/loader/track_encoder.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/writer/converted_module_reader.h>

namespace tunepak TUNEPAK_API {

// The longest converted file that a MOD converts to: 256 patterns of four
// tracks of the longest encoding (a record of three commands for each row,
// then the 0), which end at a multiple of 4, and 31 samples of 131070 bytes.
inline constexpr std::size_t LargestModConversion =
    RecordSize + ModMostPatterns * ModChannels * (4 + (TrackRows * 7 + 1)) + SampleOffsetTableSize +
    DescriptorCount * (ModMostSampleBytes + GuardSize);
static_assert(LargestModConversion == InputLimit, "inputs are read as far as the longest conversion of a MOD");

enum class UnpackResult {
  Unpacked,          // `mod` holds the module
  NoModConvertsToIt, // `why` says what in the file no MOD gives
  OutOfMemory,       // the heap refused the module's bytes
};

// Writes into `mod` the MOD whose conversion by tunepak is `file`, byte for
// byte. Unpacked for every file that tunepak made from a MOD; for any other
// file, NoModConvertsToIt with `why` set to one line, such as "sample 3
// plays at 8000 Hz, which is no finetune's rate" (and `mod` emptied). Uses
// nothing process-wide: neither the loader nor the sample store.
UnpackResult unpackToMod(const ConvertedModuleFile& file, std::vector<std::uint8_t>& mod, std::string& why);

}  // namespace tunepak
