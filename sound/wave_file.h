// The WAV file of the mixer's sound: a 44-byte header, then the blocks as
// they are rendered (8-bit unsigned stereo at 21600 frames per second).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <tunepak/base/export.h>

namespace tunepak TUNEPAK_API {

inline constexpr std::size_t WaveFileHeaderSize = 44;
inline constexpr std::uint16_t WaveFileChannels = 2;
inline constexpr std::uint16_t WaveFileBitsPerSample = 8;

// The header of a WAV file holding `dataBytes` bytes of the sound, its
// numbers little-endian: RIFF, WAVE, the PCM format record and the data
// chunk's size.
std::array<std::uint8_t, WaveFileHeaderSize> waveFileHeader(std::uint32_t dataBytes);

}  // namespace tunepak
