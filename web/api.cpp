// The page's layer over the library's C interface: what it keeps of the
// opened file, and the song's position as the page plays it.
#include "web/api.h"

#include <algorithm>
#include <array>
#if defined(__EMSCRIPTEN__) || defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <tunepak/inspect/converted_report.h>
#include <tunepak/writer/converted_module_reader.h>
#include "tools/play/play_tool.h"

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
  std::array<std::uint8_t, MaxRenderBlocks * TP_BLOCK_BYTES> blocks{};
  std::array<std::uint32_t, MaxRenderBlocks * StatusFields> statuses{};
  std::array<std::uint32_t, StatusFields> status{};
  std::array<std::uint8_t, TP_WAV_HEADER_SIZE> waveHeader{};
  std::string text;                     // the last short text asked for
};

Page& page() {
  static Page instance;
  return instance;
}

// Everything page_open found out, the input aside.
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

// A report of the library's into `text`; false with page_error set.
bool takeReport(const std::vector<std::uint8_t>& bytes, const char* name, int kind, std::string& text) {
  char* report = nullptr;
  std::size_t length = 0;
  if (tp_inspect(bytes.data(), bytes.size(), name, kind, &report, &length) != TP_OK) {
    page().error = tp_error_message();
    return false;
  }
  text.assign(report, length);
  tp_free(report);
  return true;
}

void putStatus(std::uint32_t* fields) {
  tp_status s{};
  tp_song_status(&s);
  fields[0] = s.order;
  fields[1] = s.pattern;
  fields[2] = s.row;
  fields[3] = s.speed;
  fields[4] = s.tempo;
}

}  // namespace

extern "C" {

std::uint8_t* page_input(std::uint32_t size) {
  page().input.assign(size, 0);
  return page().input.data();
}

int page_open(const char* name) {
  Page& p = page();
  tp_song_unload();
  forgetOpenedFile(p);

  if (!takeReport(p.input, name, TP_REPORT_TEXT, p.report) || !takeReport(p.input, name, TP_REPORT_JSON, p.json) ||
      !takeReport(p.input, name, TP_REPORT_SVG, p.svg)) {
    const std::string error = p.error;
    forgetOpenedFile(p);
    p.error = error;
    return 0;
  }

  // A MOD as the inspector takes it first; otherwise the file is a converted one.
  std::uint8_t* converted = nullptr;
  std::size_t convertedSize = 0;
  const int conversion = tp_convert(p.input.data(), p.input.size(), &converted, &convertedSize);
  const bool isMod = conversion == TP_OK;
  if (isMod) {
    p.converted.assign(converted, converted + convertedSize);
    tp_free(converted);
  } else if (conversion == TP_ERROR_FORMAT) {
    p.converted = p.input;
  } else {
    forgetOpenedFile(p);
    p.error = std::string(name) + ": " + tp_error_message();
    return 0;
  }
  if (isMod && !takeReport(p.converted, name, TP_REPORT_TEXT, p.summary)) {
    const std::string error = p.error;
    forgetOpenedFile(p);
    p.error = error;
    return 0;
  }
  ConvertedModuleResult file = readConvertedModule(p.converted);
  if (file) {
    std::ostringstream tracks;
    inspect::printTrackGrids(*file.file, tracks);
    p.tracks = tracks.str();
  }

  if (tp_song_load(p.converted.data(), p.converted.size()) == TP_OK) {
    tp_song_start(0);
  } else {
    p.songError = tp_error_message();
  }
  return 1;
}

const char* page_error() { return page().error.c_str(); }
const char* page_report() { return page().report.c_str(); }
const char* page_summary() { return page().summary.c_str(); }
const char* page_json() { return page().json.c_str(); }
const char* page_svg() { return page().svg.c_str(); }
const char* page_tracks() { return page().tracks.c_str(); }
const std::uint8_t* page_converted() { return page().converted.data(); }
std::uint32_t page_converted_size() { return static_cast<std::uint32_t>(page().converted.size()); }

const char* page_song_error() { return page().songError.c_str(); }

std::uint32_t page_duration_frames() { return static_cast<std::uint32_t>(tp_song_duration_frames()); }

std::uint32_t page_position() { return static_cast<std::uint32_t>(page().position); }

void page_seek(std::uint32_t frame) {
  Page& p = page();
  if (tp_song_seek_frame(frame) < TP_OK) return;
  p.position = std::min<std::uint64_t>(frame, tp_song_duration_frames());
}

int page_seek_order(std::uint32_t order) {
  Page& p = page();
  std::uint64_t frame = 0;
  if (tp_song_order_frame(order, &frame) != TP_OK || tp_song_seek_frame(frame) != TP_OK) return 0;
  p.position = frame;
  return 1;
}

std::uint32_t page_render(std::uint32_t count) {
  Page& p = page();
  if (!tp_song_loaded()) return 0;
  const std::uint64_t end = tp_song_duration_frames();
  const std::uint64_t left = end - std::min(p.position, end);
  count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>({count, MaxRenderBlocks, (left + TP_BLOCK_FRAMES - 1) / TP_BLOCK_FRAMES}));
  for (std::uint32_t b = 0; b < count; ++b) {
    tp_render(p.blocks.data() + b * TP_BLOCK_BYTES, 1);
    putStatus(p.statuses.data() + b * StatusFields);
  }
  p.position = std::min(end, p.position + std::uint64_t{count} * TP_BLOCK_FRAMES);
  return count;
}

const std::uint8_t* page_blocks() { return page().blocks.data(); }
const std::uint32_t* page_statuses() { return page().statuses.data(); }

const std::uint32_t* page_status() {
  putStatus(page().status.data());
  return page().status.data();
}

const std::uint8_t* page_wave_header(std::uint32_t dataBytes) {
  tp_wav_header(page().waveHeader.data(), dataBytes);
  return page().waveHeader.data();
}

const char* page_time(std::uint32_t blocks) {
  page().text = play::formatBlocks(blocks);
  return page().text.c_str();
}

std::uint32_t page_heap_bytes() {
#if defined(__EMSCRIPTEN__)
  return static_cast<std::uint32_t>(mallinfo().uordblks);
#elif defined(__GLIBC__)
  return static_cast<std::uint32_t>(mallinfo2().uordblks);
#else
  return 0;
#endif
}

}  // extern "C"
