/*
 * Prints an already parsed converted module as plain text: a summary, the byte sizes of its areas
 * and its patterns as grids. The functions take the file by const reference, read its header and
 * tracks, and keep no state between calls, so they can run in any order. The summary builds on the
 * duration and size printers, and those format the structs that songDuration and convertedSizes
 * compute. Other reports can use the same two functions, so the numbers agree whatever the output
 * form.
 */
#include <tunepak/inspect/converted_report.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <tunepak/samples/sample_store.h>
#include <tunepak/inspect/tracker_notation.h>
#include <tunepak/player/sequencer.h>

namespace tunepak::inspect {

namespace {

constexpr std::size_t ModCellSize = 4;

// The values pass through C varargs, so strings must come as c_str() and each argument must match
// its conversion in type. Output past 255 characters is cut, not overrun.
std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// A sample without the loop flag gives "-" even if its loop fields are set. One looping from 100
// to 900 in both directions gives "100-900 ping-pong".
std::string loopText(const SampleDescriptor& s) {
  if ((s.flags & FlagLooped) == 0) return "-";
  std::string text = std::to_string(s.loopStart) + "-" + std::to_string(s.loopEnd);
  if ((s.flags & FlagPingPong) != 0) text += " ping-pong";
  return text;
}

// Song positions (within the song length) that play `pattern`.
std::string positionsText(const ConvertedModuleHeader& h, std::size_t pattern) {
  std::string text;
  // The song length can exceed the order table, so it is clipped here to keep the index inside
  // orders.
  const std::size_t positions = std::min<std::size_t>(h.songLength, OrderCount);
  for (std::size_t i = 0; i < positions; ++i) {
    if (h.orders[i] == pattern) text += (text.empty() ? "" : " ") + std::to_string(i);
  }
  return text.empty() ? "not in the song" : "at song positions " + text;
}

}  // namespace

// The areas follow each other as record, track area, padding, sample area. Each size is the
// difference of two boundaries in unsigned arithmetic, so a boundary out of order would wrap to a
// huge number. With 8 tracks the offset table takes 32 bytes and the MOD pattern data 8 x 64 x 4 =
// 2048.
ConvertedSizes convertedSizes(const ConvertedModuleFile& file) {
  const ConvertedModuleHeader& h = file.header();
  ConvertedSizes sizes;
  sizes.fileSize = file.bytes().size();
  sizes.header = RecordSize;
  sizes.trackArea = file.trackAreaEnd() - RecordSize;
  sizes.trackOffsets = 4 * std::size_t{h.trackCount};
  sizes.tracks = sizes.trackArea - sizes.trackOffsets;
  sizes.padding = h.sampleTableOffset - file.trackAreaEnd();
  sizes.sampleArea = sizes.fileSize - h.sampleTableOffset;
  sizes.sampleOffsets = SampleOffsetTableSize;
  sizes.sampleBlocks = sizes.sampleArea - sizes.sampleOffsets;
  sizes.modPatternData = std::size_t{h.trackCount} * TrackRows * ModCellSize;
  return sizes;
}

std::size_t samplesWithData(std::span<const SampleDescriptor> samples) {
  return static_cast<std::size_t>(
      std::count_if(samples.begin(), samples.end(), [](const SampleDescriptor& s) { return s.length > 0; }));
}

SongDuration songDuration(const ConvertedModuleFile& file) {
  SongDuration duration;
  // Callers test the optional and not the number, so a song of 0 frames still counts as having a
  // duration.
  duration.frames = songDurationFramesOf(file);
  duration.text = duration.frames ? formatFrames(*duration.frames) : "-";
  return duration;
}

void printDuration(const ConvertedModuleFile& file, std::ostream& out) {
  const SongDuration duration = songDuration(file);
  if (duration.frames) {
    out << "duration: " << duration.text << " (" << *duration.frames << " frames)\n";
  } else {
    out << "duration: unknown: the sequencer plays songs of at most " << SequencerVoices << " channels\n";
  }
}

void printConvertedSummary(const ConvertedModuleFile& file, std::ostream& out) {
  const ConvertedModuleHeader& h = file.header();
  out << "converted module: " << file.bytes().size() << " bytes, song length " << h.songLength << ", "
      << h.patternCount << " patterns, " << int{h.channelCount} << " channels, " << h.trackCount
      << " tracks, speed " << int{h.initialSpeed} << ", tempo " << int{h.initialTempo} << "\n";
  printDuration(file, out);

  const std::size_t positions = std::min<std::size_t>(h.songLength, OrderCount);
  out << "orders:";
  if (positions == 0) out << " none";
  // Orders are bytes, which a stream would print as characters without the int.
  for (std::size_t i = 0; i < positions; ++i) out << " " << int{h.orders[i]};
  if (h.songLength > OrderCount) out << " (song length " << h.songLength << ", but " << OrderCount << " orders)";
  out << "\n";

  const std::size_t withData = samplesWithData(h.samples);
  if (withData == 0) {
    out << "samples: none with data\n";
  } else {
    out << "samples (" << withData << " of " << h.sampleCount << " with data):\n";
    out << "   #  length  loop           rate  volume  slot\n";
    for (std::size_t k = 0; k < h.sampleCount; ++k) {
      const SampleDescriptor& s = h.samples[k];
      if (s.length == 0) continue;
      // Samples are numbered from 1, as in MOD cells. The widths match the heading above; a loop
      // text longer than 13 characters pushes the rest of its row to the right.
      out << format("  %2zu  %6u  %-13s %5u  %6u  %4u\n", k + 1, s.length, loopText(s).c_str(), s.baseRate,
                    s.volume, s.slot);
    }
  }
  printConvertedSizes(file, "sizes: ", out);
}

void printConvertedSizes(const ConvertedModuleFile& file, const char* label, std::ostream& out) {
  const ConvertedSizes s = convertedSizes(file);
  out << label << "header " << s.header << ", track area " << s.trackArea << " (offsets " << s.trackOffsets
      << ", tracks " << s.tracks << "), padding " << s.padding << ", sample area " << s.sampleArea << " (offsets "
      << s.sampleOffsets << ", blocks " << s.sampleBlocks << ")\n";
  // The track area includes its offset table here, so 1024 bytes against 2048 give 0.50, and a
  // ratio above 1.00 means the tracks take more room than the MOD cells.
  out << format("track area / MOD pattern data: %zu / %zu = %.2f\n", s.trackArea, s.modPatternData,
                static_cast<double>(s.trackArea) / static_cast<double>(s.modPatternData));
}

void printTrackGrids(const ConvertedModuleFile& file, std::ostream& out) {
  const ConvertedModuleHeader& h = file.header();
  for (std::size_t p = 0; p < h.patternCount; ++p) {
    out << "\npattern " << p << ", " << positionsText(h, p) << "\n";
    std::vector<DecodedTrack> channels;
    // Each channel is decoded whole before any row is printed, because the text runs across the
    // channels while a track holds one channel's rows.
    for (std::size_t k = 0; k < h.channelCount; ++k) channels.push_back(file.track(p, k).rows());
    for (std::size_t r = 0; r < TrackRows; ++r) {
      out << format("%02zu", r);
      for (const DecodedTrack& rows : channels) out << " | " << rowText(rows[r]);
      out << "\n";
    }
  }
}

}  // namespace tunepak::inspect
