// What converting a MOD module keeps and loses: the findings, each cell one
// with its pattern, row and channel, and the sizes before and after.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "loader/module_record.h"
#include "writer/converted_module_reader.h"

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

// Compares the MOD's bytes with the record that loading them gave (nothing
// is found in fewer bytes than a MOD header).
ModFindings findConversionLosses(std::span<const std::uint8_t> mod, const ModuleRecord& record);

// The MOD's layout, the sizes before and after, and the findings (or one
// line saying there are none). `converted` is the file the record converts to.
void printModReport(std::span<const std::uint8_t> mod, const ModuleRecord& record,
                    const ConvertedModuleFile& converted, std::ostream& out);

}  // namespace tunepak::inspect
