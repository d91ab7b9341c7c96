// The arguments, the file to play and the choice between rendering and
// playing live.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "base/last_error.h"
#include "sound/mixer.h"
#include "player/sequencer.h"
#include "tools/play/play_tool.h"
#include "writer/mod_conversion.h"

#if defined(_WIN32)
#include <io.h>
#define TUNEPAK_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define TUNEPAK_ISATTY(f) isatty(fileno(f))
#endif

namespace tunepak::play {

namespace {

constexpr const char* Usage = "Usage: tunepak-play FILE [--wav OUT.wav] [--loop]\n";
constexpr const char* Help =
    "Plays a converted module file, or a MOD module converted in memory first.\n"
    "  --wav OUT.wav  render the whole song into OUT.wav (8-bit stereo, 21600 Hz)\n"
    "  --loop         play live for ever; Ctrl-C stops\n"
    "Without --wav the song plays on the wave-output device, showing order,\n"
    "pattern, row and time, until it ends or Ctrl-C stops it.\n";
constexpr int ProgressWidth = 40;
// The longest song whose bytes a WAV file's 32-bit sizes can count.
constexpr std::uint32_t MaxWaveBlocks = (0xFFFFFFFFu - (WaveHeaderSize - 8)) / BlockBytes;

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) return false;
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  return std::ferror(in.get()) == 0;
}

void showProgress(std::FILE* err, std::uint32_t done, std::uint32_t total) {
  const int filled = total == 0 ? ProgressWidth : static_cast<int>(std::uint64_t{done} * ProgressWidth / total);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(ProgressWidth, '.');
  std::fprintf(err, "\r[%s] %s / %s", bar.c_str(), formatBlocks(done).c_str(), formatBlocks(total).c_str());
  if (done == total) std::fprintf(err, "\n");
  std::fflush(err);
}

int renderToFile(const std::string& path, std::FILE* err) {
  if (songDurationBlocks() > MaxWaveBlocks) {
    std::fprintf(err, "tunepak-play: the song plays too long for a WAV file\n");
    return 1;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!out) {
    std::fprintf(err, "tunepak-play: cannot write %s\n", path.c_str());
    return 1;
  }
  const bool bar = TUNEPAK_ISATTY(err) != 0;
  // Redrawn only when a new cell of the bar or a new tenth of a second is due.
  std::uint32_t drawn = 0;
  auto progress = [&](std::uint32_t done, std::uint32_t total) {
    if (!bar) return;
    if (done == total || done - drawn >= std::max<std::uint32_t>(5, total / (4 * ProgressWidth))) {
      showProgress(err, done, total);
      drawn = done;
    }
  };
  const bool written = renderSongToWave(out.get(), progress);
  const bool closed = std::fclose(out.release()) == 0;
  if (!written || !closed) {
    std::fprintf(err, "tunepak-play: writing %s failed\n", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

std::string formatBlocks(std::uint64_t blocks) {
  const std::uint64_t tenths = blocks * BlockFrames * 10 / MixFrameRate;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu.%llu", static_cast<unsigned long long>(tenths / 600),
                static_cast<unsigned long long>(tenths / 10 % 60), static_cast<unsigned long long>(tenths % 10));
  return text;
}

bool loadSongFile(const std::string& path, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!readWholeFile(path, bytes)) {
    error = "cannot read " + path;
    return false;
  }
  std::string notConverted;
  if (loadSong(bytes, notConverted)) return true;
  std::vector<std::uint8_t> converted;
  std::string notMod;
  if (!convertModBytes(bytes, converted, notMod)) {
    error = path + ": " +
            (notMod == ErrorUnknownFormat ? "not a MOD module, and " + notConverted : notMod);
    return false;
  }
  if (!loadSong(converted, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

int runPlayTool(const std::vector<std::string_view>& arguments, const std::atomic<bool>& interrupted,
                std::FILE* out, std::FILE* err) {
  std::string file, wav;
  bool loop = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view a = arguments[i];
    if (a == "--help" || a == "-h") {
      std::fprintf(out, "%s%s", Usage, Help);
      return 0;
    } else if (a == "--loop") {
      loop = true;
    } else if (a == "--wav" && i + 1 < arguments.size()) {
      wav = arguments[++i];
    } else if (a.empty() || a.front() == '-' || !file.empty()) {
      std::fprintf(err, "%s", Usage);
      return 2;
    } else {
      file = a;
    }
  }
  if (file.empty()) {
    std::fprintf(err, "%s", Usage);
    return 2;
  }
  if (loop && !wav.empty()) {
    std::fprintf(err, "tunepak-play: --loop plays live; --wav renders the song once\n%s", Usage);
    return 2;
  }
  std::string error;
  if (!loadSongFile(file, error)) {
    std::fprintf(err, "tunepak-play: %s\n", error.c_str());
    return 1;
  }
  int status;
  if (!wav.empty()) {
    status = renderToFile(wav, err);
  } else {
    LiveOptions options;
    options.loop = loop;
    options.interrupted = &interrupted;
    options.out = out;
    options.terminal = TUNEPAK_ISATTY(out) != 0;
    status = playLive(options, error);
    if (status != 0) std::fprintf(err, "tunepak-play: %s\n", error.c_str());
  }
  unloadSong();
  return status;
}

}  // namespace tunepak::play
