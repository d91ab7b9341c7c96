// The arguments, the file to play and the choice between rendering and
// playing live.
#include <algorithm>
#include <memory>
#include <new>

#include <tunepak/base/input_stream.h>
#include <tunepak/base/standard_streams.h>
#include <tunepak/loader/module_record.h>
#include <tunepak/sound/mix_levels.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/sound/wave_file.h>
#include <tunepak/player/sequencer.h>
#include <tunepak/tunepak.h>
#include "tools/common/program.h"
#include "tools/play/ending_signals.h"
#include "tools/play/play_tool.h"
#include <tunepak/writer/file_replacement.h>

#if defined(_WIN32)
#include <io.h>
#define TUNEPAK_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define TUNEPAK_ISATTY(f) isatty(fileno(f))
#endif

namespace tunepak::play {

namespace {

constexpr const char* Program = "tunepak-play";
constexpr const char* Usage =
    "Usage: tunepak-play FILE... [--wav OUT.wav] [--loop | --repeat N] [--seek TIME | --order N]\n"
    "                   [--mute CHANNELS] [--solo CHANNELS] [--events] [--music-volume N]\n";
constexpr const char* Help =
    "Plays converted module files, or MOD modules converted in memory first, in\n"
    "turn; FILE - reads one from standard input.\n"
    "  --wav OUT.wav     render the song (one FILE) into OUT.wav (8-bit stereo,\n"
    "                    21600 Hz); --wav - writes the WAV to standard output\n"
    "                    (not a terminal)\n"
    "  --loop            play live for ever; Ctrl-C or q stops, n goes on\n"
    "  --repeat N        play each song N times through its loop (1 to 1000)\n"
    "  --seek TIME       start each song at TIME: seconds (SS.s) or minutes and\n"
    "                    seconds (M:SS.s)\n"
    "  --order N         start each song at song position N (0 is the first)\n"
    "  --mute CHANNELS   silence the channels listed (1 to 4, such as 1,3)\n"
    "  --solo CHANNELS   hear only the channels listed\n"
    "  --events          print the song's sync commands (8xx, E8x), its end and its\n"
    "                    restarts on standard output as they are heard, one a line:\n"
    "                    FRAME TYPE ORDER ROW CHANNEL COMMAND VALUE\n"
    "  --music-volume N  play the music at volume N, 0 to 256 (256: as it is)\n"
    "  --help            print this text\n"
    "  --version         print the version\n"
    "  --                end the options: every argument after it is a FILE\n"
    "Without --wav the songs play on the wave-output device, showing order,\n"
    "pattern, row and time, until the last ends or Ctrl-C stops them. The keys,\n"
    "on a terminal:\n";
constexpr int ProgressWidth = 40;
constexpr std::uint32_t MaxRepeat = 1000;
constexpr std::size_t WaveWriteBuffer = 64 * 1024;  // the least that goes out in one write
// The longest song whose bytes a WAV file's 32-bit sizes can count.
constexpr std::uint32_t MaxWaveBlocks = (0xFFFFFFFFu - (WaveFileHeaderSize - 8)) / BlockBytes;

// Draws the bar over itself: \r returns to the line's start, and the newline comes only once done
// reaches total. The product is taken in 64 bits, since done times 40 could overflow 32. Block 50
// of 200 fills 50 * 40 / 200 = 10 cells; a total of 0 counts as full, which also avoids dividing
// by it.
void showProgress(std::FILE* err, std::uint32_t done, std::uint32_t total) {
  const int filled = total == 0 ? ProgressWidth : static_cast<int>(std::uint64_t{done} * ProgressWidth / total);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(ProgressWidth, '.');
  std::fprintf(err, "\r[%s] %s / %s", bar.c_str(), formatBlocks(done).c_str(), formatBlocks(total).c_str());
  if (done == total) std::fprintf(err, "\n");
  std::fflush(err);
}

int renderToFile(const std::string& path, std::uint64_t from, std::FILE* out, std::FILE* err, bool events) {
  // Checked before anything is opened, so a song that is too long leaves the destination
  // untouched. The whole song is measured here, even when `from` skips part of it.
  if (songDurationBlocks() > MaxWaveBlocks) {
    std::fprintf(err, "tunepak-play: the song plays too long for a WAV file\n");
    return 1;
  }
  const bool bar = TUNEPAK_ISATTY(err) != 0;
  // Redrawn only when a new cell of the bar or a new tenth of a second is due.
  std::uint32_t drawn = 0;
  auto progress = [&](std::uint32_t done, std::uint32_t total) {
    if (!bar) return;
    // A quarter of a cell is total / 160 blocks, but the step is never under 5: a song of 8000
    // blocks redraws every 50, one of 400 every 5. The last block is drawn whatever the step,
    // because showProgress ends the line there.
    if (done == total || done - drawn >= std::max<std::uint32_t>(5, total / (4 * ProgressWidth))) {
      showProgress(err, done, total);
      drawn = done;
    }
  };
  // Set once render is called, so that the message below can tell a destination that never opened
  // ("cannot write") from one that failed while the song was being written ("writing ... failed").
  bool opened = false;
  auto render = [&](std::FILE* file) {
    opened = true;
    return renderSongToWave(file, from, progress, events ? out : nullptr);
  };
  bool written;
  if (namesStandardStream(path.c_str())) {
    std::FILE* destination = out;
    if (out == stdout) {
      // Nothing else goes to standard output: it takes the WAV in pieces as
      // large as a file's.
      static char buffer[WaveWriteBuffer];
      destination = binaryStandardOutput();
      // The buffer is static because the stream keeps using it after this function returns, up to
      // the flush in playProgram and the stream's close. setvbuf has to come before the first
      // write to the stream.
      std::setvbuf(destination, buffer, _IOFBF, sizeof buffer);
    }
    written = render(destination);
  } else {
    // Beside the file and renamed over it when whole: a failure or a signal
    // leaves what stood there, or nothing.
    written = writeFileReplacing(path.c_str(), render);
  }
  if (!written) {
    const std::string name = namesStandardStream(path.c_str()) ? "standard output" : path;
    std::fprintf(err, "tunepak-play: %s %s%s\n", opened ? "writing" : "cannot write", name.c_str(),
                 opened ? " failed" : "");
    return 1;
  }
  return 0;
}

// "SS.s..." with at least one digit before a point and one after it.
bool parseSeconds(std::string_view text, double& seconds) {
  // `digits` counts the digits before the point only; `point` stays npos until a point is met.
  std::size_t digits = 0, point = std::string_view::npos;
  double whole = 0, scale = 1, fraction = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A point with no digit before it, or a second point, fails this test and, not being a digit
    // either, is refused by the last branch.
    if (c == '.' && point == std::string_view::npos && digits > 0) {
      point = i;
    } else if (c >= '0' && c <= '9') {
      if (point == std::string_view::npos) {
        whole = whole * 10 + (c - '0');
        ++digits;
      } else {
        // Each digit weighs a tenth of the one before it: in "1.25" the 2 adds 0.2 and the 5 adds
        // 0.05.
        scale /= 10;
        fraction += (c - '0') * scale;
      }
    } else {
      return false;
    }
  }
  // Refuses a text that ends in its point: in "12." the point is at 2, and 2 + 1 is the size.
  // Without a point, npos + 1 wraps to 0, which cannot equal the size here because at least one
  // digit was read.
  if (digits == 0 || point + 1 == text.size()) return false;
  seconds = whole + fraction;
  return true;
}

}  // namespace

// Reads "SS.s" or "M:SS.s"; `seconds` is written only on success. "2:05.5" gives 2 * 60 + 5.5 =
// 125.5. A second colon is refused, since parseSeconds takes digits and one point only.
bool parseTime(std::string_view text, double& seconds) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return parseSeconds(text, seconds);
  const std::string_view minutesText = text.substr(0, colon);
  double minutes = 0, rest = 0;
  // Minutes must be whole, and parseSeconds refuses them when empty, so ":30" is no time.
  if (minutesText.find('.') != std::string_view::npos || !parseSeconds(minutesText, minutes)) return false;
  const std::string_view restText = text.substr(colon + 1);
  // After a colon the seconds need at least two digits before any point and must stay below 60:
  // "1:5", "1:5.5" and "1:75" are refused, though a plain "75" is accepted.
  if (restText.size() < 2 || restText[1] == '.' || !parseSeconds(restText, rest) || rest >= 60) return false;
  seconds = minutes * 60 + rest;
  return true;
}

std::string formatBlocks(std::uint64_t blocks) { return formatFrames(blocks * BlockFrames); }

// Fails in two ways: a file that cannot be read or converted gives false with `error` filled in,
// while a lack of memory throws std::bad_alloc, which playProgram reports. playRequest relies on
// the filled `error` to tell this failure from one of startFrame.
bool loadSongFile(const std::string& path, std::string& error) {
  const std::string name = namesStandardStream(path.c_str()) ? "standard input" : path;
  std::vector<std::uint8_t> bytes;
  const WholeInput read = readWholeInput(path.c_str(), bytes);
  if (read.fault == WholeInput::Fault::NoMemory) throw std::bad_alloc();
  if (!read) {
    error = describeInputFault(read, name);
    return false;
  }
  const int loaded = tp_song_load(bytes.data(), bytes.size());
  if (loaded == TP_OK) return true;
  if (loaded == TP_ERROR_NO_MEMORY) throw std::bad_alloc();  // the heap refused the song
  error = name + ": " + tp_error_message();
  return false;
}

namespace {

// "1,3": channels 1 to 4, as a mask of channels 0 to 3.
bool parseChannels(std::string_view text, std::uint8_t& channels) {
  // Channels stand at the even places and commas at the odd ones, hence the steps of two. "1,3"
  // sets bit 0 and then bit 2, giving 5. A channel listed twice sets the same bit again.
  channels = 0;
  for (std::size_t at = 0; at < text.size(); at += 2) {
    const char c = text[at];
    // The last test refuses a trailing comma: in "1," the comma after the 1 is the final
    // character. "12" fails because a comma must follow the 1.
    if (c < '1' || c > '4' || (at + 1 < text.size() && text[at + 1] != ',') || at + 1 == text.size() - 1) {
      return false;
    }
    channels = static_cast<std::uint8_t>(channels | 1u << (c - '1'));
  }
  // An empty list is refused here, as no bit was set.
  return channels != 0;
}

// What the arguments ask for.
struct Request {
  std::vector<std::string> files;
  // Empty means live play; this is what runPlayTool and startFrame go by.
  std::string wav;
  bool loop = false;
  // Says that --seek was given, since a time of 0 is a valid request; `ordered` does the same for
  // `order`.
  bool seeking = false;
  double seekSeconds = 0;
  bool ordered = false;
  unsigned order = 0;
  bool events = false;  // print the song's events
};

// The frame of the loaded song that the request starts at; false, with a
// message, when the song never reaches the order asked for.
bool startFrame(const Request& request, std::uint64_t& from, std::FILE* err) {
  from = 0;
  if (request.seeking) from = frameOfSeconds(request.seekSeconds);
  if (request.ordered) {
    // The cast loses nothing: runPlayTool accepts only orders below OrderCount.
    from = songOrderFrame(static_cast<std::uint8_t>(request.order));
    if (from == NotPlayedFrame) {
      std::fprintf(err, "tunepak-play: the song never reaches order %u\n", request.order);
      return false;
    }
  }
  const bool asked = request.seeking || request.ordered;
  // A start at or past the end is reported but is no failure, so the function still returns true.
  // Without --seek or --order nothing is said, and a looping song gets no such message because it
  // plays on from its start.
  if (!request.wav.empty() && from >= waveFrames() && asked) {
    std::fprintf(err, "tunepak-play: %s lies at or past the end of the song's WAV file (%s): an empty WAV file\n",
                 formatFrames(from).c_str(), formatFrames(waveFrames()).c_str());
  } else if (request.wav.empty() && !request.loop && asked && from >= songDurationFrames()) {
    std::fprintf(err, "tunepak-play: %s lies at or past the song's end (%s): nothing to play\n",
                 formatFrames(from).c_str(), formatFrames(songDurationFrames()).c_str());
  }
  return true;
}

// Takes the first file alone; runPlayTool has already refused --wav with more than one. The song
// is unloaded even when its start was refused.
int renderRequest(const Request& request, std::FILE* out, std::FILE* err) {
  std::string error;
  if (!loadSongFile(request.files.front(), error)) {
    std::fprintf(err, "tunepak-play: %s\n", error.c_str());
    return 1;
  }
  std::uint64_t from = 0;
  const int status = startFrame(request, from, err) ? renderToFile(request.wav, from, out, err, request.events) : 1;
  unloadSong();
  return status;
}

// The files in turn, n and p moving between them. A file that does not play
// is reported and passed over in the direction of travel (back from the
// first, on); a device that fails ends them all.
int playRequest(const Request& request, const std::atomic<int>& stop, std::FILE* out, std::FILE* err) {
  // Lives through the whole list, not just one song, so a signal that arrives while a file loads
  // also sets `stop` and is seen by the loop's condition or by playLive.
  SignalsStopPlay listening;
  // Keys are not read when the song itself comes from standard input. Looking at the first file is
  // enough, since runPlayTool lets - play only alone.
  const bool fromStandardInput = namesStandardStream(request.files.front().c_str());
  TerminalKeys terminal(!fromStandardInput);
  LiveOptions options;
  options.loop = request.loop;
  options.stop = &stop;
  options.out = out;
  options.terminal = TUNEPAK_ISATTY(out) != 0;
  options.events = request.events ? out : nullptr;
  // Left empty when no terminal is read: playLive then sleeps through its waits and watches `stop`
  // alone. The lambda holds a reference, so `terminal` must outlive `options`, as the order of
  // declaration ensures.
  if (terminal.reading()) options.keys = [&terminal](int milliseconds) { return terminal.wait(milliseconds); };
  int status = 0;
  bool back = false;  // p was pressed: the way is back
  for (std::size_t i = 0; i < request.files.size() && stop.load() == 0;) {
    const std::string& file = request.files[i];
    std::string error;
    if (!loadSongFile(file, error) || !startFrame(request, options.from, err)) {
      // An empty `error` means that startFrame refused the song and has printed its own message.
      if (!error.empty()) std::fprintf(err, "tunepak-play: %s\n", error.c_str());
      unloadSong();
      status = 1;
      // With three files of which the second does not load, p in the third goes past it to the
      // first. If the first fails too, `back` is cleared, so the walk turns forward instead of
      // stepping below index 0.
      back = back && i > 0;
      i = back ? i - 1 : i + 1;
      continue;
    }
    if (request.files.size() > 1) std::fprintf(out, "%zu/%zu %s\n", i + 1, request.files.size(), file.c_str());
    const LiveEnd end = playLive(options, error);
    unloadSong();
    if (end == LiveEnd::Failed) {
      std::fprintf(err, "tunepak-play: %s\n", error.c_str());
      return 1;
    }
    // Leaves the loop without touching `status`, so a file passed over earlier still makes the
    // program return 1.
    if (end == LiveEnd::Quit || end == LiveEnd::Stopped) break;
    back = end == LiveEnd::PreviousFile;
    if (back) {
      // On the first file, p plays it again from its start.
      i = i > 0 ? i - 1 : 0;
    } else {
      ++i;
    }
  }
  return status;
}

}  // namespace

// Reads all the arguments, then checks how they combine, then applies the settings and plays.
// Wrong usage returns ExitUsage before any song is loaded; other failures return 1. --help and
// --version answer as soon as they are reached, so a wrong argument before them is reported
// instead.
int runPlayTool(const std::vector<std::string_view>& arguments, const std::atomic<int>& stop, std::FILE* out,
                std::FILE* err) {
  Request request;
  // 0 stands for no --repeat, which works because the option itself refuses values below 1.
  std::uint32_t repeat = 0;
  // Masks of channels 0 to 3, where a `soloed` of 0 means that no --solo was given. With --solo
  // 1,2 --mute 2 the channels heard are 3 & ~2 = 1, the first alone.
  std::uint8_t muted = 0, soloed = 0;
  unsigned musicVolume = FullGroupVolume;
  bool optionsEnded = false;
  auto usage = [err](std::string_view why) {
    std::fprintf(err, "%s", tools::usageErrorText(Program, why, Usage).c_str());
    return tools::ExitUsage;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view a = arguments[i];
    // The next argument is taken as the value whatever it looks like: "--wav --loop" names a file
    // called --loop.
    const bool valued = i + 1 < arguments.size();
    if (optionsEnded || !tools::isOption(a)) {
      request.files.emplace_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--help" || a == "-h") {
      std::fprintf(out, "%s%s%s", Usage, Help, KeysHelp);
      return 0;
    } else if (a == "--version") {
      std::fprintf(out, "%s", tools::versionText(Program).c_str());
      // An option that takes a value has to be listed here as well as in its own branch;
      // otherwise, given last, it would fall through and be reported as unknown.
      return 0;
    } else if (!valued && (a == "--wav" || a == "--seek" || a == "--order" || a == "--repeat" || a == "--mute" ||
                           a == "--solo" || a == "--music-volume")) {
      return usage((std::string(a) + " needs a value (see --help)").c_str());
    } else if (a == "--loop") {
      request.loop = true;
    } else if (a == "--wav" && valued) {
      request.wav = arguments[++i];
      // An empty name has to be refused, since an empty `wav` would later be taken as a request
      // for live play.
      if (request.wav.empty()) return usage("--wav needs a file name, or - for standard output");
    } else if (a == "--seek" && valued) {
      if (!parseTime(arguments[++i], request.seekSeconds)) {
        return usage("--seek takes seconds (SS.s) or minutes and seconds (M:SS.s)");
      }
      request.seeking = true;
    } else if (a == "--order" && valued) {
      const std::string_view n = arguments[++i];
      // The tests run in this order so that std::stoul sees one to three digits and nothing else:
      // it cannot throw or overflow, and signs and spaces, which it would accept, are kept out.
      // "007" is read as 7. --repeat and --music-volume are parsed the same way.
      if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string_view::npos ||
          (request.order = static_cast<unsigned>(std::stoul(std::string(n)))) >= OrderCount) {
        return usage("--order takes a song position from 0 to 127");
      }
      request.ordered = true;
    } else if (a == "--repeat" && valued) {
      const std::string_view n = arguments[++i];
      if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string_view::npos ||
          (repeat = static_cast<std::uint32_t>(std::stoul(std::string(n)))) < 1 || repeat > MaxRepeat) {
        return usage("--repeat takes a number of times from 1 to 1000");
      }
    } else if ((a == "--mute" || a == "--solo") && valued) {
      // Parsed into a local mask first and then added to the option's own, so "--mute 1 --mute 3"
      // silences both channels.
      std::uint8_t channels = 0;
      if (!parseChannels(arguments[++i], channels)) return usage("channels are listed as 1 to 4, such as 1,3");
      std::uint8_t& listed = a == "--mute" ? muted : soloed;
      listed = static_cast<std::uint8_t>(listed | channels);
    } else if (a == "--events") {
      request.events = true;
    } else if (a == "--music-volume" && valued) {
      const std::string_view n = arguments[++i];
      if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string_view::npos ||
          (musicVolume = static_cast<unsigned>(std::stoul(std::string(n)))) > FullGroupVolume) {
        return usage("--music-volume takes a volume from 0 to 256");
      }
    } else {
      std::fprintf(err, "%s", tools::unknownOptionText(Program, a, Usage).c_str());
      return tools::ExitUsage;
    }
  }
  if (request.files.empty()) return usage("no FILE given");
  const bool fromStandardInput =
      std::any_of(request.files.begin(), request.files.end(), [](const std::string& f) { return namesStandardStream(f.c_str()); });
  if (fromStandardInput && request.files.size() > 1) return usage("- (standard input) plays alone");
  if (!request.wav.empty() && request.files.size() > 1) return usage("--wav renders one file: give one");
  if (request.loop && !request.wav.empty()) return usage("--loop plays live; --wav renders the song once");
  if (request.loop && repeat != 0) return usage("--loop and --repeat both say how long to play: give one");
  if (request.seeking && request.ordered) return usage("--seek and --order both say where to start: give one");
  if (request.events && namesStandardStream(request.wav.c_str())) {
    return usage("--events prints on standard output, where --wav - writes the WAV file: give one");
  }
  if (namesStandardStream(request.wav.c_str()) && isTerminal(out)) {
    std::fprintf(err, "tunepak-play: refusing to write a WAV file to a terminal\n");
    return 1;
  }
  // These settings are made before any song is loaded, and the last lines of the function put them
  // back to their defaults.
  setSongPasses(repeat != 0 ? repeat : 1);
  // Those --solo lists (all without it), less those --mute lists.
  setHeardChannels(static_cast<std::uint8_t>((soloed != 0 ? soloed : AllChannels) & ~muted));
  setMusicVolume(static_cast<std::uint16_t>(musicVolume));
  int status = request.wav.empty() ? playRequest(request, stop, out, err) : renderRequest(request, out, err);
  // The events are what --events makes: one lost is a failure.
  if (request.events && status == 0 && (std::fflush(out) != 0 || std::ferror(out) != 0)) {
    // The flush in the condition brings out a write error that buffering would otherwise hide
    // until the program ends, and ferror finds one left by an earlier write. This runs only when
    // `status` is 0, so an earlier failure is not reported twice.
    std::fprintf(err, "tunepak-play: writing standard output failed\n");
    status = 1;
  }
  setMusicVolume(FullGroupVolume);
  setHeardChannels(AllChannels);
  setSongPasses(1);
  return status;
}

// Installs the signal handlers before anything else, runs the tool on the standard streams, and
// then either ends by the signal that stopped live play or returns the exit status. When
// std::bad_alloc arrives here, unwinding has already destroyed the TerminalKeys and
// SignalsStopPlay of playRequest.
int playProgram(const std::vector<std::string_view>& arguments) {
  handleEndingSignals();
  int status;
  try {
    status = runPlayTool(arguments, stopSignal(), stdout, stderr);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: not enough memory\n", Program);
    status = 1;
  }
  // Has to come before endByStopSignal, which may not return: a program ended by a signal's
  // default action does not write out its stdio buffers.
  std::fflush(nullptr);
  endByStopSignal();
  return status;
}

}  // namespace tunepak::play
