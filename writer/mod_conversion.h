// A MOD module converted in memory: its bytes in, the converted module file
// out, with the same loader and writer that tunepak uses on files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tunepak/base/export.h>

namespace tunepak TUNEPAK_API {

// Loads `mod` with the MOD handler as the one registered format and writes
// its converted module file into `file`, whose memory is reused from one
// conversion to the next: the bytes tunepak writes for it, whatever else the
// SampleStore holds. The slots the load takes are free again when it
// returns, whether it succeeds, fails or throws (std::bad_alloc, when `file`
// cannot grow). False with `error` set to the load's one-line message
// ("Unknown module format." for bytes that are no MOD).
bool convertModBytes(std::span<const std::uint8_t> mod, std::vector<std::uint8_t>& file, std::string& error);

}  // namespace tunepak
