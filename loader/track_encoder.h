// The track encoder: 64 MOD cells of one channel become one TrackStream.
//
// A TrackStream is a run of row records covering exactly 64 rows, then a 0
// byte. A record is a header byte (bits 0-4: record length including the
// header, 1/3/5/7; bits 5-7: further identical rows, 0-7) and command pairs in
// this order: 2 instrument (sample - 1), 1 note (24..83), 3 + effect (param).
#pragma once

#include <array>
#include <cstdint>

#include <tunepak/base/export.h>
#include <tunepak/loader/module_record.h>

namespace tunepak TUNEPAK_API {

inline constexpr int TrackRows = 64;
inline constexpr std::uint8_t CommandNote = 1;
inline constexpr std::uint8_t CommandInstrument = 2;
inline constexpr std::uint8_t CommandEffect = 3;  // + effect number 0..15
inline constexpr std::uint8_t FirstNote = 24;     // note value of PeriodTable[0]

// 60 periods, highest period (lowest pitch) first; entry i is note i + 24.
extern const std::array<std::uint16_t, 60> PeriodTable;

// Note value for a period (24..83), or 0 when the period gives no note.
std::uint8_t periodToNote(std::uint16_t period);

// Allocates the work buffer for one load; 1, or 0 with "Error allocating memory".
int openTrackEncoder();
// Frees the work buffer.
void closeTrackEncoder();

// Encodes the 64 cells starting at `firstCell`, rows channelCount * 4 bytes
// apart (channelCount from workingRecord()). A block exactly as long as the
// stream, or an empty block with lastError() set. A pattern's channels are
// encoded faster together, by encodePattern.
TrackBlock encodeTrack(const std::uint8_t* firstCell);

// Which code decodes the cells of a pattern's rows into records: the
// compiler's portable vector type, four cells at a time, on every target;
// the same in SSE2 on 32-bit x86; or eight cells, two rows, in AVX2 on x86.
// The best that the target has and the processor runs is chosen at start;
// tests and benchmarks may choose another. Every path gives the same tracks.
enum class TrackEncoderPath : std::uint8_t { FourLanes, Sse2, Avx2 };

// The path in use.
TrackEncoderPath trackEncoderPath();

// Makes `path` the one in use for the whole process and returns true;
// returns false, changing nothing, when the target does not have it or the
// processor does not run it (FourLanes is always there). Not while a load
// runs.
bool useTrackEncoderPath(TrackEncoderPath path);

// "four lanes", "SSE2" or "AVX2".
const char* trackEncoderPathName(TrackEncoderPath path);

// Encodes every channel of the pattern at `pattern` (64 rows of
// channelCount cells, channelCount from workingRecord()) into
// tracks[0..channelCount-1], each block exactly as encodeTrack gives it for
// its channel: four adjacent channels at a time, each row of them decoded at
// once. False with lastError() set when a track cannot be made; the tracks
// made before it are in `tracks`.
bool encodePattern(const std::uint8_t* pattern, TrackBlock* tracks);

}  // namespace tunepak
