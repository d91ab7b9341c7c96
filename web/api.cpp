// The page's way into the library, compiled to WebAssembly: one file at a
// time is opened (inspected, converted, loaded as the song), then played by
// rendering blocks on the page's request. Strings and byte blocks returned
// here stay valid until the next call that changes them; the page copies
// them out at once.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/last_error.h"
#include "player/sequencer.h"
#include "sound/mixer.h"
#include "tools/inspect/converted_report.h"
#include "tools/inspect/inspector.h"
#include "tools/play/play_tool.h"
#include "writer/converted_module_reader.h"
#include "writer/mod_conversion.h"

namespace {

using namespace tunepak;

// The most blocks one tp_render call renders: a second of sound.
constexpr std::uint32_t MaxRenderBlocks = 50;
// Per rendered block: order, pattern, row, speed, tempo after it.
constexpr std::size_t StatusFields = 5;

struct Page {
  std::vector<std::uint8_t> input;      // the file the page gave
  std::string error;                    // why the file could not be opened, one line
  std::string report;                   // tunepak-inspect's report of the file
  std::string summary;                  // for a MOD, what its converted file holds; else empty
  std::string tracks;                   // every pattern in tracker notation
  std::vector<std::uint8_t> converted;  // the converted module file
  std::string songError;                // why the song does not play, when it does not
  std::uint32_t position = 0;           // blocks rendered since the song's start
  std::array<std::uint8_t, MaxRenderBlocks * BlockBytes> blocks{};
  std::array<std::uint32_t, MaxRenderBlocks * StatusFields> statuses{};
  std::array<std::uint8_t, play::WaveHeaderSize> waveHeader{};
  std::string text;                     // the last short text asked for
};

Page& page() {
  static Page instance;
  return instance;
}

std::string withoutFinalNewline(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

extern "C" {

// Room for a file of `size` bytes; the page writes the file's bytes there,
// then calls tp_open.
EMSCRIPTEN_KEEPALIVE std::uint8_t* tp_input(std::uint32_t size) {
  page().input.assign(size, 0);
  return page().input.data();
}

// Opens the file in tp_input's room, `name` naming it in messages: a MOD
// module or a converted module file. 1 when it is one: the report (that of
// tunepak-inspect), the tracks and the converted file are there, for a MOD
// tp_summary describes its converted file, and the song is loaded and
// started unless tp_song_error says why not. 0 with tp_error's one line when
// it is neither. The file opened before is gone either way.
EMSCRIPTEN_KEEPALIVE int tp_open(const char* name) {
  Page& p = page();
  unloadSong();
  p.error.clear();
  p.report.clear();
  p.summary.clear();
  p.tracks.clear();
  p.converted.clear();
  p.songError.clear();
  p.position = 0;

  std::ostringstream out, err;
  if (inspect::inspectBytes(p.input, false, name, out, err) != inspect::ExitOk) {
    // The inspector's line without the program's name in front.
    p.error = withoutFinalNewline(err.str());
    constexpr std::string_view Program = "tunepak-inspect: ";
    if (p.error.starts_with(Program)) p.error.erase(0, Program.size());
    return 0;
  }
  p.report = out.str();

  // A MOD as the inspector takes it first; otherwise the file is a converted one.
  std::string notMod;
  const bool isMod = convertModBytes(p.input, p.converted, notMod);
  if (!isMod) {
    if (notMod != ErrorUnknownFormat) {
      p.error = std::string(name) + ": " + notMod;
      p.report.clear();
      return 0;
    }
    p.converted = p.input;
  }
  ConvertedModuleResult file = readConvertedModule(p.converted);
  if (!file) {
    p.error = std::string(name) + ": " + file.fault.describe();
    p.report.clear();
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

EMSCRIPTEN_KEEPALIVE const char* tp_error() { return page().error.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* tp_report() { return page().report.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* tp_summary() { return page().summary.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* tp_tracks() { return page().tracks.c_str(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tp_converted() { return page().converted.data(); }
EMSCRIPTEN_KEEPALIVE std::uint32_t tp_converted_size() { return static_cast<std::uint32_t>(page().converted.size()); }

// Empty when the opened file's song is loaded and plays; otherwise why not.
EMSCRIPTEN_KEEPALIVE const char* tp_song_error() { return page().songError.c_str(); }

// The song's length in blocks of 20 ms, from its start to its end.
EMSCRIPTEN_KEEPALIVE std::uint32_t tp_duration() { return songDurationBlocks(); }

// Blocks rendered since the song's start: where the next tp_render begins.
EMSCRIPTEN_KEEPALIVE std::uint32_t tp_position() { return page().position; }

// Plays on from `block` blocks after the song's start (at most its length):
// the next tp_render renders exactly the bytes that rendering from the start
// gives from there on.
EMSCRIPTEN_KEEPALIVE void tp_seek(std::uint32_t block) {
  Page& p = page();
  if (!songLoaded()) return;
  block = std::min(block, songDurationBlocks());
  startSong(false);
  p.position = 0;
  for (; p.position < block; ++p.position) renderBlock(p.blocks.data(), static_cast<std::uint32_t>(BlockBytes));
}

// Renders up to `count` blocks (at most 50), not past the song's end, into
// tp_blocks, and each block's order, pattern, row, speed and tempo after it
// into tp_statuses. Returns the number rendered.
EMSCRIPTEN_KEEPALIVE std::uint32_t tp_render(std::uint32_t count) {
  Page& p = page();
  if (!songLoaded()) return 0;
  const std::uint32_t end = songDurationBlocks();
  count = std::min({count, MaxRenderBlocks, end - std::min(p.position, end)});
  for (std::uint32_t b = 0; b < count; ++b) {
    renderBlock(p.blocks.data() + b * BlockBytes, static_cast<std::uint32_t>(BlockBytes));
    const SongStatus s = songStatus();
    std::uint32_t* status = p.statuses.data() + b * StatusFields;
    status[0] = s.order;
    status[1] = s.pattern;
    status[2] = s.row;
    status[3] = s.speed;
    status[4] = s.tempo;
  }
  p.position += count;
  return count;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* tp_blocks() { return page().blocks.data(); }
EMSCRIPTEN_KEEPALIVE const std::uint32_t* tp_statuses() { return page().statuses.data(); }

// The 44-byte header of a WAV file holding `dataBytes` bytes of the sound.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tp_wave_header(std::uint32_t dataBytes) {
  page().waveHeader = play::waveHeader(dataBytes);
  return page().waveHeader.data();
}

// "m:ss.s" of a number of blocks.
EMSCRIPTEN_KEEPALIVE const char* tp_time(std::uint32_t blocks) {
  page().text = play::formatBlocks(blocks);
  return page().text.c_str();
}

}  // extern "C"
