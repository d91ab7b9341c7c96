// A MOD module converted in memory: its bytes in, the converted module file
// out, with the loader, the sample reader and the writer that tunepak uses
// on files; the samples go from the module's bytes straight into the file's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tunepak/base/export.h>

namespace tunepak TUNEPAK_API {

// Loads `mod` with the MOD handler as the one registered format and writes
// its converted module file into `file`, whose memory is reused from one
// conversion to the next: the bytes tunepak writes for it, whatever the
// SampleStore holds, since no slot of it is taken. False with `error` set to
// the load's one-line message ("Unknown module format." for bytes that are
// no MOD, "Error allocating memory" when the file's memory is refused).
bool convertModBytes(std::span<const std::uint8_t> mod, std::vector<std::uint8_t>& file, std::string& error);

}  // namespace tunepak
