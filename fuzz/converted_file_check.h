// An independent check of a converted module file against the MOD module it
// was made from. It reads the file only through its layout (header, track
// offsets, tracks, padding, sample offsets, blocks) and derives every expected
// value from the MOD bytes itself, so that it trusts neither the writer nor
// any reader of converted files.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tunepak::fuzz {

// Empty when `converted` is the conversion of `mod` into an empty sample
// store; otherwise a description of the first difference found.
std::string checkConvertedModule(std::span<const std::uint8_t> mod,
                                 std::span<const std::uint8_t> converted);

// True when a MOD load of `mod` must succeed as long as no allocation fails:
// at least a whole header and one of the five signatures at offset 1080.
bool modShouldLoad(std::span<const std::uint8_t> mod);

}  // namespace tunepak::fuzz
