// The MOD reader: the format handler for four-channel MOD modules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <tunepak/base/export.h>
#include <tunepak/base/input_stream.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/module_record.h>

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

// True when `bytes` hold one of the signatures of a four-channel MOD at
// offset 1080 (what the handler's detect looks for).
bool hasModSignature(std::span<const std::uint8_t> bytes);

// MOD file layout.
inline constexpr std::size_t ModHeaderSize = 1084;
inline constexpr std::size_t ModSignatureOffset = 1080;
inline constexpr std::size_t ModSongLengthOffset = 950;
inline constexpr std::size_t ModRestartOffset = 951;
inline constexpr std::size_t ModOrdersOffset = 952;
inline constexpr std::size_t ModTitleSize = 20;
inline constexpr std::size_t ModSampleHeadersOffset = 20;
inline constexpr std::size_t ModSampleHeaderSize = 30;
inline constexpr std::size_t ModSampleNameSize = 22;

// The most a MOD holds: patterns numbered by a byte, of four channels (every
// signature above), and samples of 65535 words.
inline constexpr std::size_t ModMostPatterns = 256;
inline constexpr std::uint8_t ModChannels = 4;
inline constexpr std::uint32_t ModMostSampleBytes = 2 * 0xFFFF;

// Fields of a sample header, from its start. Lengths and loop positions are
// big-endian counts of 16-bit words.
namespace mod_sample_offset {
inline constexpr std::size_t lengthWords = 22;
inline constexpr std::size_t finetune = 24;  // low four bits: 0..7 = 0..+7, 8..15 = -8..-1
inline constexpr std::size_t volume = 25;    // 0..64
inline constexpr std::size_t loopStartWords = 26;
inline constexpr std::size_t loopLengthWords = 28;  // 0 or 1: no loop
}  // namespace mod_sample_offset

// Every song of a MOD starts at this speed and tempo.
inline constexpr std::uint8_t ModInitialSpeed = 6;    // ticks per row
inline constexpr std::uint8_t ModInitialTempo = 125;  // beats per minute

// Restart positions (byte 951) that mean "play again from the start", which
// is what a converted song does.
inline constexpr std::uint8_t RestartFromStart = 0;
inline constexpr std::uint8_t RestartUnused = 127;
inline constexpr std::size_t ModPatternSize = 64 * ModChannels * 4;  // 64 rows of four 4-byte cells

// The largest MOD the reader reads: the header, every pattern an order can
// name and 31 samples of the longest length; what follows is never read.
inline constexpr std::size_t LargestModFile =
    ModHeaderSize + ModMostPatterns * ModPatternSize + DescriptorCount * ModMostSampleBytes;
static_assert(LargestModFile <= InputLimit, "a MOD is read whole");

// For a MOD of other than four channels, which does not convert: "a MOD with
// 8 channels (8CHN); only four-channel MODs convert", from the signature at
// offset 1080 (nCHN, nnCH, CD81, OKTA, OCTA, FLT8, TDZn). Empty for any other
// bytes.
std::string describeOtherModFormat(std::span<const std::uint8_t> bytes);

}  // namespace tunepak
