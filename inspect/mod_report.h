// What converting a MOD module keeps and loses: the findings, each cell one
// with its pattern, row and channel; what the MOD holds beside the music that
// the converted file has no place for; and the sizes before and after.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tunepak/loader/module_record.h>
#include <tunepak/writer/converted_module_reader.h>

namespace tunepak::inspect {

// One cell of the MOD's pattern data.
struct CellPlace {
  std::uint16_t pattern = 0;  // 0..255
  std::uint8_t row = 0;       // 0..63
  std::uint8_t channel = 0;   // 0..channelCount-1

  bool operator==(const CellPlace&) const = default;
};

// Cells that share one period (or one sample number).
struct CellFinding {
  std::uint16_t value = 0;   // the period, or the sample number as the MOD has it
  std::uint8_t becomes = 0;  // the note value (24..83) or sample number (0..31) it turns into; 0 for none
  std::vector<CellPlace> places;
};

// One sample's header and data as the MOD has them.
struct SampleFinding {
  std::uint8_t sample = 0;      // sample number 1..31
  std::uint32_t length = 0;     // bytes, from the header
  std::uint32_t loopStart = 0;  // bytes, from the header
  std::uint32_t loopEnd = 0;    // bytes, loop start + loop length from the header, before any lowering
  std::uint32_t present = 0;    // bytes of the sample's data that the file holds, 0..length
};

// Everything a conversion of one MOD changes or drops.
struct ModFindings {
  std::vector<CellFinding> inexactPeriods;     // periods between table entries, or above 1712
  std::vector<CellFinding> noNotePeriods;      // periods 1..55, which give no note
  std::vector<CellFinding> highSampleNumbers;  // sample numbers above 31 (bits 5-7 of cell byte 0)
  std::vector<SampleFinding> loopsDropped;     // looped samples taken as not looped
  std::vector<SampleFinding> loopEndsLowered;  // loop ends above the length, lowered to it
  std::vector<SampleFinding> samplesCut;       // data cut short by the end of the file
  bool patternsCut = false;                    // pattern data runs past the end of the file
  CellPlace firstMissingCell;                  // the first cell not wholly in the file
  std::uint64_t bytesNotRead = 0;              // bytes after the last sample's data

  bool empty() const;
};

// A sample's name, which the converted file cannot keep.
struct SampleName {
  std::uint8_t sample = 0;  // sample number 1..31
  std::string text;         // as the MOD has it (see LostMetadata)
};

// What the MOD holds beside the music and the converted file has no field
// for. A name is its bytes up to the first 0 byte, trailing spaces removed,
// otherwise unchanged (MOD names are Latin-1 by custom, any byte can occur).
struct LostMetadata {
  std::string title;                     // bytes 0..19; empty: none
  std::vector<SampleName> sampleNames;   // the non-empty ones, by sample number
  std::uint8_t restartPosition = 0;      // byte 951
  bool restartLost = false;              // restartPosition is neither 0 nor 127

  bool empty() const;
};

// The title, sample names and restart position of a MOD's bytes (nothing
// in fewer bytes than a MOD header).
LostMetadata findLostMetadata(std::span<const std::uint8_t> mod);

// Text for a person: printable ASCII as it is, `"` and `\` after a
// backslash, every other byte as \xNN; in double quotes.
std::string quotedName(std::string_view bytes);

// The MOD's parts, in bytes.
struct ModSizes {
  std::uint64_t fileSize = 0;
  std::uint64_t header = 1084;          // title, sample headers, song length, restart, orders, signature
  std::uint64_t patternData = 0;        // patternCount x 64 rows x channelCount x 4
  std::uint64_t patternDataPresent = 0; // of patternData, what the file holds
  std::uint64_t sampleData = 0;         // the sum of the sample lengths
  std::uint64_t sampleDataPresent = 0;  // of sampleData, what the file holds
};

// `unread`, here and below: bytes of the file past those in `mod`, which
// were not read (a file longer than any MOD); they count in its size and
// among the bytes after the last sample.
ModSizes modSizes(std::span<const std::uint8_t> mod, const ModuleRecord& record, std::uint64_t unread = 0);

// Compares the MOD's bytes with the record that loading them gave (nothing
// is found in fewer bytes than a MOD header).
ModFindings findConversionLosses(std::span<const std::uint8_t> mod, const ModuleRecord& record,
                                 std::uint64_t unread = 0);

// The MOD's layout, the sizes before and after, the findings and the lost
// metadata (or one line saying nothing is lost). `converted` is the file the record converts to.
void printModReport(std::span<const std::uint8_t> mod, const ModuleRecord& record,
                    const ConvertedModuleFile& converted, std::ostream& out, std::uint64_t unread = 0);

}  // namespace tunepak::inspect
