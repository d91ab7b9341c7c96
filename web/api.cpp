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

constexpr std::size_t Channels = TP_CHANNELS;
constexpr std::uint8_t CentrePan = 128;        // a sample heard over the song or alone: in the middle
constexpr std::uint8_t AuditionPriority = 1;   // the page's samples take each other's voices, oldest first

// What opening a file finds out.
struct OpenedFile {
  std::string report;                   // tunepak-inspect's report of the file
  std::string summary;                  // for a MOD, what its converted file holds; else empty
  std::string json;                     // tunepak-inspect --json of the file
  std::string svg;                      // tunepak-inspect --svg of the file
  std::string tracks;                   // every pattern in tracker notation
  std::vector<std::uint8_t> converted;  // the converted module file
};

struct Page {
  std::vector<std::uint8_t> input;      // the file the page gave, until it is opened
  std::string error;                    // why the last file could not be opened, one line
  OpenedFile file;                      // the file opened last
  std::string songError;                // why its song does not play, when it does not
  std::uint64_t position = 0;           // the frame the next block begins at, from the song's start
  std::array<std::uint8_t, MaxRenderBlocks * TP_BLOCK_BYTES> blocks{};
  std::array<std::uint32_t, MaxRenderBlocks * StatusFields> statuses{};
  std::array<std::uint16_t, MaxRenderBlocks * Channels> levels{};
  std::array<std::uint32_t, StatusFields> status{};
  std::array<std::uint8_t, TP_WAV_HEADER_SIZE> waveHeader{};
  std::vector<std::int8_t> sample;      // the data of the sample asked for last
  std::array<std::uint32_t, PageSampleFields> sampleFacts{};
  std::string text;                     // the last short text asked for
};

Page& page() {
  static Page instance;
  return instance;
}

// A report of the library's into `text`, on `bytes` and `unread` more of
// the file not read; false with `error` set.
bool takeReport(const std::vector<std::uint8_t>& bytes, std::uint64_t unread, const char* name, int kind,
                std::string& text, std::string& error) {
  char* report = nullptr;
  std::size_t length = 0;
  if (tp_inspect_part(bytes.data(), bytes.size(), unread, name, kind, &report, &length) != TP_OK) {
    error = tp_error_message();
    return false;
  }
  text.assign(report, length);
  tp_free(report);
  return true;
}

// Opens `input`, the start of a file of `unread` bytes more, into `file`;
// false with `error` when it is neither a MOD nor a converted module file.
// The loaded song is not touched.
bool openFile(const std::vector<std::uint8_t>& input, std::uint64_t unread, const char* name, OpenedFile& file,
              std::string& error) {
  if (!takeReport(input, unread, name, TP_REPORT_TEXT, file.report, error) ||
      !takeReport(input, unread, name, TP_REPORT_JSON, file.json, error) ||
      !takeReport(input, unread, name, TP_REPORT_SVG, file.svg, error)) {
    return false;
  }
  // A MOD as the inspector takes it first; otherwise the file is a converted one.
  std::uint8_t* converted = nullptr;
  std::size_t convertedSize = 0;
  const int conversion = tp_convert(input.data(), input.size(), &converted, &convertedSize);
  const bool isMod = conversion == TP_OK;
  if (isMod) {
    file.converted.assign(converted, converted + convertedSize);
    tp_free(converted);
  } else if (conversion == TP_ERROR_FORMAT) {
    file.converted = input;
  } else {
    error = std::string(name) + ": " + tp_error_message();
    return false;
  }
  if (isMod && !takeReport(file.converted, 0, name, TP_REPORT_TEXT, file.summary, error)) return false;
  ConvertedModuleResult read = readConvertedModule(file.converted);
  if (read) {
    std::ostringstream tracks;
    inspect::printTrackGrids(*read.file, tracks);
    file.tracks = tracks.str();
  }
  return true;
}

// The song's sample `number` and how it plays; all 0 when the song has no
// such sample. With `data`, its data into the page's room.
struct PlayedSample {
  tp_song_sample song{};
  tp_sample_shape shape{};
};
PlayedSample playedSample(std::uint32_t number, std::vector<std::int8_t>* data) {
  PlayedSample s;
  if (tp_song_sample_info(number, &s.song) != TP_OK || tp_sample_read(s.song.slot, &s.shape, nullptr, 0) != TP_OK) {
    return PlayedSample{};
  }
  if (data != nullptr) {
    data->resize(s.shape.length);
    tp_sample_read(s.song.slot, &s.shape, data->data(), data->size());
  }
  return s;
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

std::uint32_t page_input_limit() { return TP_INPUT_LIMIT; }

int page_open(const char* name, double fileSize) {
  Page& p = page();
  OpenedFile file;
  std::string error;
  const std::uint64_t size = fileSize > 0 ? static_cast<std::uint64_t>(fileSize) : 0;
  const bool opened = openFile(p.input, size > p.input.size() ? size - p.input.size() : 0, name, file, error);
  std::vector<std::uint8_t>().swap(p.input);
  if (!opened) {
    p.error = error;
    return 0;
  }
  p.error.clear();
  p.file = std::move(file);
  p.songError.clear();
  p.position = 0;
  if (tp_song_load(p.file.converted.data(), p.file.converted.size()) == TP_OK) {
    tp_song_start(0);
  } else {
    p.songError = tp_error_message();
  }
  return 1;
}

const char* page_error() { return page().error.c_str(); }
const char* page_report() { return page().file.report.c_str(); }
const char* page_summary() { return page().file.summary.c_str(); }
const char* page_json() { return page().file.json.c_str(); }
const char* page_svg() { return page().file.svg.c_str(); }
const char* page_tracks() { return page().file.tracks.c_str(); }
const std::uint8_t* page_converted() { return page().file.converted.data(); }
std::uint32_t page_converted_size() { return static_cast<std::uint32_t>(page().file.converted.size()); }

const char* page_song_error() { return page().songError.c_str(); }

std::uint32_t page_duration_frames() { return static_cast<std::uint32_t>(tp_song_duration_frames()); }

std::uint32_t page_position() { return static_cast<std::uint32_t>(page().position); }

void page_seek(std::uint32_t frame) {
  Page& p = page();
  if (tp_song_seek_frame(frame) < TP_OK) return;
  p.position = std::min<std::uint64_t>(frame, tp_song_duration_frames());
}

int page_order_reached(std::uint32_t order) {
  std::uint64_t frame = 0;
  return tp_song_order_frame(order, &frame) == TP_OK ? 1 : 0;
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
  const bool music = tp_music_paused() == 0;
  if (music && !tp_song_loaded()) return 0;
  const std::uint64_t end = tp_song_duration_frames();
  const std::uint64_t left = end - std::min(p.position, end);
  count = std::min(count, MaxRenderBlocks);
  if (music) count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, (left + TP_BLOCK_FRAMES - 1) / TP_BLOCK_FRAMES));
  tp_levels_measure(1);
  for (std::uint32_t b = 0; b < count; ++b) {
    tp_render(p.blocks.data() + b * TP_BLOCK_BYTES, 1);
    putStatus(p.statuses.data() + b * StatusFields);
    std::array<std::uint16_t, TP_VOICES> levels{};
    tp_levels(levels.data());
    std::copy(levels.begin(), levels.begin() + Channels, p.levels.begin() + b * Channels);
  }
  if (music) p.position = std::min(end, p.position + std::uint64_t{count} * TP_BLOCK_FRAMES);
  return count;
}

const std::uint8_t* page_blocks() { return page().blocks.data(); }
const std::uint32_t* page_statuses() { return page().statuses.data(); }
const std::uint16_t* page_levels() { return page().levels.data(); }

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

std::uint32_t page_play_sample(std::uint32_t number) {
  const PlayedSample s = playedSample(number, nullptr);
  tp_effect effect = 0;
  if (s.shape.length == 0) return 0;
  tp_effect_play(s.song.slot, s.song.base_rate, s.song.volume, CentrePan, AuditionPriority, &effect);
  return effect;
}

const std::uint32_t* page_sample(std::uint32_t number) {
  Page& p = page();
  const PlayedSample s = playedSample(number, nullptr);
  p.sampleFacts = {s.shape.length, s.shape.loop_start, s.shape.loop_end, static_cast<std::uint32_t>(s.shape.looped),
                   s.song.volume, s.song.base_rate};
  return p.sampleFacts.data();
}

const std::int8_t* page_sample_data(std::uint32_t number) {
  Page& p = page();
  return playedSample(number, &p.sample).shape.length > 0 ? p.sample.data() : nullptr;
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
