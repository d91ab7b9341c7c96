// What a converted module file holds, as compact text: the summary, the
// sizes of its areas, and every pattern as a grid of rows.
#pragma once

#include <ostream>

#include "writer/converted_module_reader.h"

namespace tunepak::inspect {

// Song fields, order list, the samples with data, and the sizes.
void printConvertedSummary(const ConvertedModuleFile& file, std::ostream& out);

// Two lines: `label` and the sizes of the file's areas; then the track area
// against the MOD pattern data it stands for (patternCount x 64 rows x
// channelCount x 4 bytes), as a ratio.
void printConvertedSizes(const ConvertedModuleFile& file, const char* label, std::ostream& out);

// Every pattern as 64 rows of channelCount cells in tracker notation.
void printTrackGrids(const ConvertedModuleFile& file, std::ostream& out);

}  // namespace tunepak::inspect
