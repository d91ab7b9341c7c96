/*
 * Sums up inspections as short text. lossSummary turns the findings into counted phrases, music
 * first and metadata after it, by way of musicLosses, metadataLosses and joined; inspectionTable
 * puts that summary at the end of each MOD's line. No state is kept between calls, and the
 * inspections are only read.
 */
#include <tunepak/inspect/table_report.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <tunepak/inspect/converted_report.h>

namespace tunepak::inspect {

namespace {

std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A finding groups the places that share it, and the places are what counts: two findings with 3
// and 1 places give 4.
std::size_t placeCount(const std::vector<CellFinding>& findings) {
  std::size_t count = 0;
  for (const CellFinding& f : findings) count += f.places.size();
  return count;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// A kind adds its phrase only when it occurred, in this fixed order, so an empty list means that
// none of these losses was found.
std::vector<std::string> musicLosses(const ModFindings& found) {
  std::vector<std::string> parts;
  if (const std::size_t n = placeCount(found.inexactPeriods)) {
    parts.push_back(counted(n, "period off the table", "periods off the table"));
  }
  if (const std::size_t n = placeCount(found.noNotePeriods)) parts.push_back(counted(n, "note dropped", "notes dropped"));
  if (const std::size_t n = placeCount(found.highSampleNumbers)) {
    parts.push_back(counted(n, "sample number above 31", "sample numbers above 31"));
  }
  if (!found.loopsDropped.empty()) parts.push_back(counted(found.loopsDropped.size(), "loop dropped", "loops dropped"));
  if (!found.loopEndsLowered.empty()) {
    parts.push_back(counted(found.loopEndsLowered.size(), "loop end lowered", "loop ends lowered"));
  }
  if (!found.samplesCut.empty()) parts.push_back(counted(found.samplesCut.size(), "sample cut", "samples cut"));
  if (found.patternsCut) parts.push_back("patterns cut");
  if (found.bytesNotRead > 0) parts.push_back(std::to_string(found.bytesNotRead) + " bytes not read");
  return parts;
}

std::vector<std::string> metadataLosses(const LostMetadata& lost) {
  std::vector<std::string> parts;
  if (!lost.title.empty()) parts.push_back("title");
  if (!lost.sampleNames.empty()) parts.push_back(counted(lost.sampleNames.size(), "sample name", "sample names"));
  if (lost.restartLost) parts.push_back("restart position " + std::to_string(lost.restartPosition));
  return parts;
}

}  // namespace

std::string lossSummary(const Inspection& inspection) {
  if (inspection.kind != Inspection::Kind::Mod) return "-";
  if (inspection.nothingLost()) return "nothing";
  std::string music = joined(musicLosses(inspection.findings));
  // Reached when the loss lies elsewhere, which reads, for example, "nothing of the music; not
  // kept: title".
  if (music.empty()) music = "nothing of the music";
  const std::string metadata = joined(metadataLosses(inspection.metadata));
  return metadata.empty() ? music : music + "; not kept: " + metadata;
}

std::string inspectionTable(std::span<const TableEntry> entries) {
  // Starts at the length of FILE. The padding below is an unsigned subtraction, so no name passed
  // to line, the heading's included, may be longer than nameWidth.
  std::size_t nameWidth = 4;
  for (const TableEntry& e : entries) nameWidth = std::max(nameWidth, e.name.size());
  auto line = [&](std::string_view name, const char* format, const std::string& before, const std::string& after,
                  const std::string& duration, const std::string& lost) {
    std::string text(name);
    text.append(nameWidth - name.size(), ' ');
    char columns[80];
    // The name and the loss text can have any length and stay outside this buffer, where snprintf
    // would cut off anything past 79 characters. Fields that fit their widths take 43.
    std::snprintf(columns, sizeof columns, "  %-9s  %8s  %8s  %8s  ", format, before.c_str(), after.c_str(),
                  duration.c_str());
    return text + columns + lost + "\n";
  };
  std::string table = line("FILE", "FORMAT", "BEFORE", "AFTER", "DURATION", "LOST IN CONVERSION");
  for (const TableEntry& e : entries) {
    // Every entry must have its inspection pointer set.
    const Inspection& i = *e.inspection;
    switch (i.kind) {
      case Inspection::Kind::Mod:
        table += line(e.name, "MOD", std::to_string(i.fileSize()), std::to_string(i.converted->bytes().size()),
                      songDuration(*i.converted).text, lossSummary(i));
        break;
      case Inspection::Kind::Converted:
        // The input is itself the converted file, so its size stands under AFTER and there is none
        // before.
        table += line(e.name, "converted", "-", std::to_string(i.input.size()), songDuration(*i.converted).text, "-");
        break;
      case Inspection::Kind::Failed:
        table += line(e.name, "error", "-", "-", "-", "-");
        break;
    }
  }
  return table;
}

}  // namespace tunepak::inspect
