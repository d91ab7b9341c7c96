// Pattern cells in the usual tracker notation: "C-2 01 A02" is note C in
// octave 2 (period 428), instrument 1, effect A with parameter 02.
#pragma once

#include <cstdint>
#include <string>

#include <tunepak/writer/converted_module_reader.h>

namespace tunepak::inspect {

// Note value 24..83 as name and octave ("C-0" for 24, "C-2" for 48); "---"
// for 0 (no note).
std::string noteText(std::uint8_t note);

// One decoded row: note, instrument in hex ("..": none), effect and
// parameter in hex ("...": none). Always 10 characters.
std::string rowText(const TrackRow& row);

}  // namespace tunepak::inspect
