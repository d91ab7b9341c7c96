// The MOD reader: the format handler for four-channel MOD modules.
#pragma once

#include <array>
#include <cstdint>

#include <tunepak/base/export.h>
#include <tunepak/base/input_stream.h>
#include <tunepak/loader/load_sequence.h>

namespace tunepak TUNEPAK_API {

// The MOD handler record, for registerFormatHandler.
FormatHandler& modFormatHandler();

// The reader's stream primitives.
int readByte(InputStream& stream);                  // 0..255, or -1 at the end
std::uint16_t readBigEndian16(InputStream& stream);  // two readByte, high byte first
int readBlock(std::uint8_t* buffer, std::size_t count, InputStream& stream);  // non-zero while not at end
int readBytes(std::uint8_t* buffer, long count, InputStream& stream);         // non-zero while not at end

// Finetune nibble (0..15) to the sample's base rate in Hz.
extern const std::array<std::uint16_t, 16> FinetuneTable;

// MOD file layout.
inline constexpr std::size_t ModHeaderSize = 1084;
inline constexpr std::size_t ModSignatureOffset = 1080;
inline constexpr std::size_t ModSongLengthOffset = 950;
inline constexpr std::size_t ModOrdersOffset = 952;
inline constexpr std::size_t ModSampleHeadersOffset = 20;
inline constexpr std::size_t ModSampleHeaderSize = 30;

}  // namespace tunepak
