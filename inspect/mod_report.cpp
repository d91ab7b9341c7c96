/*
 * Works out what converting a MOD changes or drops and prints it beside the sizes before and
 * after. findConversionLosses walks the raw bytes, cells first and then sample headers, and takes
 * from the record only the counts and the looped flags; printModReport gathers findings, sizes and
 * lost metadata before it writes a line. Offsets follow the nominal layout of header, full pattern
 * data and sample data even where the file ends earlier, so a short file shows up as missing bytes
 * and not as shifted ones.
 */
#include <tunepak/inspect/mod_report.h>

#include <algorithm>
#include <cstdio>

#include <tunepak/loader/mod_reader.h>
#include <tunepak/loader/track_encoder.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/inspect/converted_report.h>
#include <tunepak/inspect/tracker_notation.h>

namespace tunepak::inspect {

namespace {

constexpr std::size_t CellSize = 4;
constexpr std::uint16_t HighestSampleNumber = DescriptorCount;
constexpr std::size_t LineWidth = 100;

// A 16-bit big-endian count of words, returned in bytes: 01 00 is 256 words, so 512. The result
// can reach 131070 and needs more than 16 bits.
std::uint32_t bigEndianWords(const std::uint8_t* at) { return 2u * static_cast<std::uint32_t>((at[0] << 8) | at[1]); }

// Keeps one finding per value and appends the place to it, so places stay in the order of the
// calls. `becomes` is stored only when the value is first seen; it must depend on the value alone.
void addPlace(std::vector<CellFinding>& list, std::uint16_t value, std::uint8_t becomes, CellPlace place) {
  auto found = std::find_if(list.begin(), list.end(), [&](const CellFinding& f) { return f.value == value; });
  if (found == list.end()) found = list.insert(list.end(), CellFinding{value, becomes, {}});
  found->places.push_back(place);
}

void sortByValue(std::vector<CellFinding>& list) {
  std::sort(list.begin(), list.end(), [](const CellFinding& a, const CellFinding& b) { return a.value < b.value; });
}

// Pattern 3, row 5, channel 1 gives "3/05/1".
std::string placeText(const CellPlace& place) {
  char text[32];
  std::snprintf(text, sizeof text, "%u/%02u/%u", unsigned{place.pattern}, unsigned{place.row}, unsigned{place.channel});
  return text;
}

// "lead: p/rr/c p/rr/c ...", continued on indented lines when long.
void printPlaces(const std::string& lead, const std::vector<CellPlace>& places, std::ostream& out) {
  std::string line = "  " + lead + ":";
  for (const CellPlace& place : places) {
    const std::string text = placeText(place);
    // The 1 is the space before the place. A continued line starts with three spaces, and that
    // same space makes its indent four.
    if (line.size() + 1 + text.size() > LineWidth) {
      out << line << "\n";
      line = "   ";
    }
    line += " " + text;
  }
  out << line << "\n";
}

std::string patternsText(std::size_t first, std::size_t last) {
  if (first == last) return "pattern " + std::to_string(first);
  return "patterns " + std::to_string(first) + " to " + std::to_string(last);
}

// A name field: its bytes up to the first 0, trailing spaces removed.
std::string nameField(const std::uint8_t* at, std::size_t size) {
  // The cut at the first 0 comes before the trimming, so spaces in front of the 0 go too and bytes
  // after it don't count. A field of spaces alone gives an empty name, which callers take as no
  // name.
  std::size_t end = 0;
  while (end < size && at[end] != 0) ++end;
  while (end > 0 && at[end - 1] == ' ') --end;
  return std::string(reinterpret_cast<const char*>(at), end);
}

std::string partText(std::uint64_t present, std::uint64_t expected) {
  if (present == expected) return std::to_string(expected);
  return std::to_string(present) + " of " + std::to_string(expected);
}

// How many of the `count` bytes from `start` on lie within the file: with 2000 bytes, start 1084
// and count 1024 it is 916. The test for a start at or past the end keeps the unsigned subtraction
// from wrapping.
std::uint64_t presentBytes(std::uint64_t fileSize, std::uint64_t start, std::uint64_t count) {
  if (start >= fileSize) return 0;
  return std::min(count, fileSize - start);
}

}  // namespace

ModSizes modSizes(std::span<const std::uint8_t> mod, const ModuleRecord& record, std::uint64_t unread) {
  ModSizes sizes;
  sizes.fileSize = mod.size() + unread;
  // Ten patterns of four channels make 10 x 64 x 4 x 4 = 10240 bytes. The first factor is widened
  // so that the whole product is computed in 64 bits.
  sizes.patternData = std::uint64_t{record.patternCount} * TrackRows * record.channelCount * CellSize;
  for (const SampleDescriptor& s : record.samples) sizes.sampleData += s.length;
  // The present parts are measured against the bytes in memory, without `unread`, which counts
  // only in the file size.
  sizes.patternDataPresent = presentBytes(mod.size(), ModHeaderSize, sizes.patternData);
  sizes.sampleDataPresent = presentBytes(mod.size(), ModHeaderSize + sizes.patternData, sizes.sampleData);
  return sizes;
}

bool LostMetadata::empty() const { return title.empty() && sampleNames.empty() && !restartLost; }

LostMetadata findLostMetadata(std::span<const std::uint8_t> mod) {
  LostMetadata lost;
  // The fixed offsets below are read without further checks, so a whole header must be there.
  if (mod.size() < ModHeaderSize) return lost;
  lost.title = nameField(mod.data(), ModTitleSize);
  for (std::size_t i = 0; i < DescriptorCount; ++i) {
    std::string name = nameField(mod.data() + ModSampleHeadersOffset + ModSampleHeaderSize * i, ModSampleNameSize);
    if (!name.empty()) lost.sampleNames.push_back(SampleName{static_cast<std::uint8_t>(i + 1), std::move(name)});
  }
  lost.restartPosition = mod[ModRestartOffset];
  lost.restartLost = lost.restartPosition != RestartFromStart && lost.restartPosition != RestartUnused;
  return lost;
}

std::string quotedName(std::string_view bytes) {
  std::string text = "\"";
  for (char c : bytes) {
    // Through unsigned char, since a plain char may be signed and bytes from 0x80 up would then
    // compare as negative. Byte 0xE9 comes out as \xE9.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", unsigned{byte});
      text += escape;
    }
  }
  return text + "\"";
}

bool ModFindings::empty() const {
  // firstMissingCell is left out because it has a meaning only when patternsCut is set.
  return inexactPeriods.empty() && noNotePeriods.empty() && highSampleNumbers.empty() && loopsDropped.empty() &&
         loopEndsLowered.empty() && samplesCut.empty() && !patternsCut && bytesNotRead == 0;
}

ModFindings findConversionLosses(std::span<const std::uint8_t> mod, const ModuleRecord& record,
                                 std::uint64_t unread) {
  ModFindings found;
  if (mod.size() < ModHeaderSize) return found;  // not what a MOD load accepts
  const std::size_t channels = record.channelCount;
  const std::uint64_t patternBytes = std::uint64_t{record.patternCount} * TrackRows * channels * CellSize;

  // Cells, in file order, up to the first that is not wholly in the file.
  bool cut = false;
  for (std::size_t p = 0; p < record.patternCount && !cut; ++p) {
    for (std::size_t r = 0; r < TrackRows && !cut; ++r) {
      for (std::size_t k = 0; k < channels && !cut; ++k) {
        const CellPlace place{static_cast<std::uint16_t>(p), static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(k)};
        // Cells lie row by row, with the channels side by side: pattern 1, row 2, channel 3 of 4
        // is cell (64 + 2) x 4 + 3 = 267, 1068 bytes past the header.
        const std::size_t at = ModHeaderSize + ((p * TrackRows + r) * channels + k) * CellSize;
        // A cell that is only partly there counts as missing. Offsets only grow, so all later
        // cells are missing too, and `cut` ends the three loops.
        if (at + CellSize > mod.size()) {
          found.patternsCut = cut = true;
          found.firstMissingCell = place;
          break;
        }
        const std::uint8_t* cell = mod.data() + at;
        // The period is 12 bits, the low half of byte 0 and all of byte 1: 01 AC gives 0x1AC =
        // 428. Period 0 means that the cell has no note, so it is no finding.
        const std::uint16_t period = static_cast<std::uint16_t>(((cell[0] & 0x0F) << 8) | cell[1]);
        if (period != 0) {
          const std::uint8_t note = periodToNote(period);
          if (note == 0) {
            // Note 0 stands for no note and must be caught first: the next branch subtracts
            // FirstNote to index the table.
            addPlace(found.noNotePeriods, period, 0, place);
          } else if (PeriodTable[note - FirstNote] != period) {
            addPlace(found.inexactPeriods, period, note, place);
          }
        }
        // The high half of byte 0 stays in place and the high half of byte 2 becomes the low four
        // bits. Bytes 21 and 20 give 0x22 = 34, which is above 31 and keeps its low five bits, 2.
        const std::uint16_t sample = static_cast<std::uint16_t>((cell[0] & 0xF0) | (cell[2] >> 4));
        if (sample > HighestSampleNumber) {
          addPlace(found.highSampleNumbers, sample, static_cast<std::uint8_t>(sample & 0x1F), place);
        }
      }
    }
  }
  // Sorted only now, as addPlace appends new values at the end. Each value occurs once per list,
  // so the order is fully determined.
  sortByValue(found.inexactPeriods);
  sortByValue(found.noNotePeriods);
  sortByValue(found.highSampleNumbers);

  // Samples, whose data follows the pattern data in header order.
  std::uint64_t dataAt = ModHeaderSize + patternBytes;
  for (std::size_t i = 0; i < DescriptorCount; ++i) {
    const std::uint8_t* header = mod.data() + ModSampleHeadersOffset + ModSampleHeaderSize * i;
    SampleFinding s;
    s.sample = static_cast<std::uint8_t>(i + 1);
    s.length = bigEndianWords(header + mod_sample_offset::lengthWords);
    s.loopStart = bigEndianWords(header + mod_sample_offset::loopStartWords);
    const std::uint32_t loopLength = bigEndianWords(header + mod_sample_offset::loopLengthWords);
    s.loopEnd = s.loopStart + loopLength;
    // A sample without data takes no room in the file, and its loop fields are ignored.
    if (s.length == 0) continue;
    s.present = static_cast<std::uint32_t>(presentBytes(mod.size(), dataAt, s.length));
    dataAt += s.length;
    if (loopLength > 2) {  // more than one word: the MOD loops this sample
      // The header asks for a loop but the loaded record has none, so loading dropped it. If the
      // loop was kept, its end may still lie too far: start 600 and loop length 600 end at 1200,
      // past a length of 1000.
      if ((record.samples[i].flags & FlagLooped) == 0) {
        found.loopsDropped.push_back(s);
      } else if (s.loopEnd > s.length) {
        found.loopEndsLowered.push_back(s);
      }
    }
    // Independent of the loop test: one sample can be in a loop list and in this one.
    if (s.present < s.length) found.samplesCut.push_back(s);
  }
  // Compared first, because the unsigned difference would wrap for a file that ends inside the
  // sample data.
  if (mod.size() > dataAt) found.bytesNotRead = mod.size() - dataAt;
  found.bytesNotRead += unread;
  return found;
}

namespace {

void printMusicLosses(const ModFindings& found, const ModuleRecord& record, std::ostream& out) {
  out << "changed or lost in conversion (cells as pattern/row/channel):\n";
  for (const CellFinding& f : found.inexactPeriods) {
    // The index is valid because findConversionLosses lists a period here only with a nonzero
    // note, after using that note on the same table.
    printPlaces("period " + std::to_string(f.value) + " is not in the period table, plays as " + noteText(f.becomes) +
                    " (" + std::to_string(PeriodTable[f.becomes - FirstNote]) + ")",
                f.places, out);
  }
  for (const CellFinding& f : found.noNotePeriods) {
    printPlaces("period " + std::to_string(f.value) + " gives no note, the note is dropped", f.places, out);
  }
  for (const CellFinding& f : found.highSampleNumbers) {
    printPlaces("sample number " + std::to_string(f.value) + " is above " + std::to_string(HighestSampleNumber) +
                    ", becomes " + std::to_string(f.becomes),
                f.places, out);
  }
  for (const SampleFinding& s : found.loopsDropped) {
    // The number is an 8-bit type, which a stream would print as a character; int{} makes it
    // digits.
    out << "  sample " << int{s.sample} << ": loop " << s.loopStart << "-" << s.loopEnd
        << " starts at or past its length " << s.length << ", taken as not looped\n";
  }
  for (const SampleFinding& s : found.loopEndsLowered) {
    out << "  sample " << int{s.sample} << ": loop end " << s.loopEnd << " lowered to the length " << s.length << "\n";
  }
  for (const SampleFinding& s : found.samplesCut) {
    out << "  sample " << int{s.sample} << ": cut short by the end of the file, " << s.present << " of " << s.length
        << " bytes present, the rest stored as 0\n";
  }
  if (found.patternsCut) {
    const CellPlace& c = found.firstMissingCell;
    // patternsCut is set only inside the loop over patterns, so there is at least one and the
    // subtraction can't wrap.
    const std::size_t last = record.patternCount - 1u;
    out << "  ";
    // A gap that begins on a pattern's first cell is told in whole patterns. Otherwise, with 10
    // patterns and the first missing cell at 7/12/2, the line reads "pattern 7 from row 12 channel
    // 2 on, and patterns 8 to 9, past the end of the file".
    if (c.row == 0 && c.channel == 0) {
      out << patternsText(c.pattern, last);
    } else {
      out << "pattern " << c.pattern << " from row " << int{c.row} << " channel " << int{c.channel} << " on";
      if (c.pattern < last) out << ", and " << patternsText(c.pattern + 1u, last) << ",";
    }
    out << " past the end of the file: cells read as FF FF FF FF\n";
  }
  if (found.bytesNotRead > 0) out << "  " << found.bytesNotRead << " bytes after the last sample are not read\n";
}

}  // namespace

void printModReport(std::span<const std::uint8_t> mod, const ModuleRecord& record,
                    const ConvertedModuleFile& converted, std::ostream& out, std::uint64_t unread) {
  const ModFindings found = findConversionLosses(mod, record, unread);
  const ModSizes sizes = modSizes(mod, record, unread);
  const LostMetadata lost = findLostMetadata(mod);
  // Requires `mod` to reach past the signature, and `record` and `converted` to come from these
  // same bytes.
  const std::string signature(mod.begin() + ModSignatureOffset, mod.begin() + ModSignatureOffset + 4);
  out << "MOD" << (lost.title.empty() ? "" : " " + quotedName(lost.title)) << " (" << signature << "), "
      << int{record.channelCount} << " channels, " << record.patternCount << " patterns, song length "
      << record.songLength << ", " << samplesWithData(record.samples) << " samples with data\n";
  printDuration(converted, out);

  out << "before: " << sizes.fileSize << " bytes: header " << sizes.header << ", pattern data "
      << partText(sizes.patternDataPresent, sizes.patternData) << ", sample data "
      << partText(sizes.sampleDataPresent, sizes.sampleData);
  if (found.bytesNotRead > 0) out << ", " << found.bytesNotRead << " more";
  out << "\n";
  printConvertedSizes(converted, ("after: " + std::to_string(converted.bytes().size()) + " bytes: ").c_str(), out);

  // Music and metadata are judged apart: the line that nothing at all is lost needs both to be
  // empty, and lost names are still listed below when the music is intact.
  if (found.empty()) {
    out << (lost.empty() ? "nothing is lost in conversion: the module has no title, no sample names and no restart position\n"
                         : "nothing of the music is lost in conversion\n");
  } else {
    printMusicLosses(found, record, out);
  }
  if (lost.empty()) return;
  out << "not kept, the converted file has no place for it:\n";
  if (!lost.title.empty()) out << "  title " << quotedName(lost.title) << "\n";
  for (const SampleName& name : lost.sampleNames) {
    out << "  sample " << int{name.sample} << " name " << quotedName(name.text) << "\n";
  }
  if (lost.restartLost) {
    out << "  restart position " << int{lost.restartPosition} << " (the converted song starts again at position 0)\n";
  }
}

}  // namespace tunepak::inspect
