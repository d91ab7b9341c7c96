// The page's C API (web/api.h) over the library and tunepak-inspect's and
// tunepak-play's parts.
#include "web/api.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <tunepak/base/last_error.h>
#include <tunepak/player/sequencer.h>
#include <tunepak/sound/mixer.h>
#include "tools/inspect/converted_report.h"
#include "tools/inspect/inspector.h"
#include "tools/play/play_tool.h"
#include <tunepak/writer/converted_module_reader.h>
#include <tunepak/writer/mod_conversion.h>

namespace {

using namespace tunepak;

constexpr std::uint32_t MaxRenderBlocks = PageMaxRenderBlocks;
constexpr std::size_t StatusFields = PageStatusFields;

struct Page {
  std::vector<std::uint8_t> input;      // the file the page gave
  std::string error;                    // why the file could not be opened, one line
  std::string report;                   // tunepak-inspect's report of the file
  std::string summary;                  // for a MOD, what its converted file holds; else empty
  std::string json;                     // tunepak-inspect --json of the file
  std::string svg;                      // tunepak-inspect --svg of the file
  std::string tracks;                   // every pattern in tracker notation
  std::vector<std::uint8_t> converted;  // the converted module file
  std::string songError;                // why the song does not play, when it does not
  std::uint64_t position = 0;           // the frame the next block begins at, from the song's start
  std::array<std::uint8_t, MaxRenderBlocks * BlockBytes> blocks{};
  std::array<std::uint32_t, MaxRenderBlocks * StatusFields> statuses{};
  std::array<std::uint32_t, StatusFields> status{};
  std::array<std::uint8_t, play::WaveHeaderSize> waveHeader{};
  std::string text;                     // the last short text asked for
};

Page& page() {
  static Page instance;
  return instance;
}

// Everything tp_open found out, the input aside.
void forgetOpenedFile(Page& p) {
  p.error.clear();
  p.report.clear();
  p.summary.clear();
  p.json.clear();
  p.svg.clear();
  p.tracks.clear();
  p.converted.clear();
  p.songError.clear();
  p.position = 0;
}

void putStatus(std::uint32_t* fields) {
  const SongStatus s = songStatus();
  fields[0] = s.order;
  fields[1] = s.pattern;
  fields[2] = s.row;
  fields[3] = s.speed;
  fields[4] = s.tempo;
}

std::string withoutFinalNewline(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

extern "C" {

std::uint8_t* tp_input(std::uint32_t size) {
  page().input.assign(size, 0);
  return page().input.data();
}

int tp_open(const char* name) {
  Page& p = page();
  unloadSong();
  forgetOpenedFile(p);

  const inspect::NamedInput input{name, p.input};
  const inspect::ReportText text = inspect::textReport(input, false);
  if (text.status != inspect::ExitOk) {
    // The inspector's line without the program's name in front.
    p.error = withoutFinalNewline(text.err);
    constexpr std::string_view Program = "tunepak-inspect: ";
    if (p.error.starts_with(Program)) p.error.erase(0, Program.size());
    return 0;
  }
  p.report = text.out;
  p.json = inspect::jsonReport(std::span(&input, 1)).out;
  p.svg = inspect::svgReport(input).out;

  // A MOD as the inspector takes it first; otherwise the file is a converted one.
  std::string notMod;
  const bool isMod = convertModBytes(p.input, p.converted, notMod);
  if (!isMod) {
    if (notMod != ErrorUnknownFormat) {
      forgetOpenedFile(p);
      p.error = std::string(name) + ": " + notMod;
      return 0;
    }
    p.converted = p.input;
  }
  ConvertedModuleResult file = readConvertedModule(p.converted);
  if (!file) {
    forgetOpenedFile(p);
    p.error = std::string(name) + ": " + file.fault.describe();
    return 0;
  }
  if (isMod) {
    std::ostringstream summary;
    inspect::printConvertedSummary(*file.file, summary);
    p.summary = summary.str();
  }
  std::ostringstream tracks;
  inspect::printTrackGrids(*file.file, tracks);
  p.tracks = tracks.str();

  if (loadSong(p.converted, p.songError)) startSong(false);
  return 1;
}

const char* tp_error() { return page().error.c_str(); }
const char* tp_report() { return page().report.c_str(); }
const char* tp_summary() { return page().summary.c_str(); }
const char* tp_json() { return page().json.c_str(); }
const char* tp_svg() { return page().svg.c_str(); }
const char* tp_tracks() { return page().tracks.c_str(); }
const std::uint8_t* tp_converted() { return page().converted.data(); }
std::uint32_t tp_converted_size() { return static_cast<std::uint32_t>(page().converted.size()); }

const char* tp_song_error() { return page().songError.c_str(); }

std::uint32_t tp_duration() { return songDurationBlocks(); }
std::uint32_t tp_duration_frames() { return static_cast<std::uint32_t>(songDurationFrames()); }

std::uint32_t tp_position() { return static_cast<std::uint32_t>(page().position); }

void tp_seek(std::uint32_t frame) {
  Page& p = page();
  if (seekSong(frame) == SeekResult::NoSong) return;
  p.position = std::min<std::uint64_t>(frame, songDurationFrames());
}

int tp_seek_order(std::uint32_t order) {
  Page& p = page();
  if (order > 0xFF) return 0;
  const std::uint64_t frame = songOrderFrame(static_cast<std::uint8_t>(order));
  if (frame == NotPlayedFrame || seekSong(frame) != SeekResult::Playing) return 0;
  p.position = frame;
  return 1;
}

std::uint32_t tp_render(std::uint32_t count) {
  Page& p = page();
  if (!songLoaded()) return 0;
  const std::uint64_t end = songDurationFrames();
  const std::uint64_t left = end - std::min(p.position, end);
  count = static_cast<std::uint32_t>(std::min<std::uint64_t>({count, MaxRenderBlocks, (left + BlockFrames - 1) / BlockFrames}));
  for (std::uint32_t b = 0; b < count; ++b) {
    renderBlock(p.blocks.data() + b * BlockBytes, static_cast<std::uint32_t>(BlockBytes));
    putStatus(p.statuses.data() + b * StatusFields);
  }
  p.position = std::min(end, p.position + std::uint64_t{count} * BlockFrames);
  return count;
}

const std::uint8_t* tp_blocks() { return page().blocks.data(); }
const std::uint32_t* tp_statuses() { return page().statuses.data(); }

const std::uint32_t* tp_status() {
  putStatus(page().status.data());
  return page().status.data();
}

const std::uint8_t* tp_wave_header(std::uint32_t dataBytes) {
  page().waveHeader = play::waveHeader(dataBytes);
  return page().waveHeader.data();
}

const char* tp_time(std::uint32_t blocks) {
  page().text = play::formatBlocks(blocks);
  return page().text.c_str();
}

}  // extern "C"
