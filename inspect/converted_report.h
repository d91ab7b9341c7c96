// What a converted module file holds, as compact text: the summary, the
// sizes of its areas, and every pattern as a grid of rows.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <span>

#include <tunepak/writer/converted_module_reader.h>

namespace tunepak::inspect {

// The parts of a converted module file, in bytes.
struct ConvertedSizes {
  std::size_t fileSize = 0;
  std::size_t header = 0;         // the song record
  std::size_t trackArea = 0;      // the track offset table and the tracks
  std::size_t trackOffsets = 0;   // 4 x trackCount
  std::size_t tracks = 0;
  std::size_t padding = 0;        // 0..3 zero bytes up to the sample offset table
  std::size_t sampleArea = 0;     // the sample offset table and the sample blocks
  std::size_t sampleOffsets = 0;  // 4 x 31
  std::size_t sampleBlocks = 0;
  std::size_t modPatternData = 0; // what the tracks stand for in a MOD: trackCount x 64 rows x 4 bytes
};

ConvertedSizes convertedSizes(const ConvertedModuleFile& file);

// How many of `samples` have data (a length above 0).
std::size_t samplesWithData(std::span<const SampleDescriptor> samples);

// How long the song plays, as "M:SS.s" and in frames at 21600 Hz, from the
// sequencer's own duration; empty when the sequencer cannot play it (more
// than four channels).
struct SongDuration {
  std::optional<std::uint64_t> frames;
  std::string text;  // "M:SS.s", or "-" without frames
};
SongDuration songDuration(const ConvertedModuleFile& file);

// "duration: M:SS.s (N frames)", or why there is none, and a newline.
void printDuration(const ConvertedModuleFile& file, std::ostream& out);

// Song fields, the duration, order list, the samples with data, and the sizes.
void printConvertedSummary(const ConvertedModuleFile& file, std::ostream& out);

// Two lines: `label` and the sizes of the file's areas; then the track area
// against the MOD pattern data it stands for (patternCount x 64 rows x
// channelCount x 4 bytes), as a ratio.
void printConvertedSizes(const ConvertedModuleFile& file, const char* label, std::ostream& out);

// Every pattern as 64 rows of channelCount cells in tracker notation.
void printTrackGrids(const ConvertedModuleFile& file, std::ostream& out);

}  // namespace tunepak::inspect
