// tunepak-play: listen to a converted module file (or a MOD, converted in
// memory first), live on the wave-output device or rendered into a WAV file.
// The program's parts are a library of their own, shared with the tests.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tunepak/player/song_events.h>
#include <tunepak/player/sequencer.h>
#include "tools/common/program.h"
#include "tools/play/terminal_keys.h"

namespace tunepak::play {

// Loads the file at `path` as the sequencer's song: a converted module file
// as it is, a MOD module converted in memory. False with `error` set (the
// file's name and what is wrong); throws std::bad_alloc when the heap
// refuses the song.
bool loadSongFile(const std::string& path, std::string& error);

// The frames of the loaded song's WAV file: the whole blocks that hold the
// song, the last one silent from the song's end on.
std::uint64_t waveFrames();

// Renders the loaded song once through renderBlock into `out` as a WAV
// file, from frame `from` (0: its start) to its end: the frames that the
// whole song's WAV file holds from `from` on (the silence after the song's
// end in its last block too), none when `from` lies at or past the WAV
// file's end. `progress` is told the blocks done and the blocks in
// all after every block. With `events`, the song's events are printed there
// (formatSongEvent) after the block that holds them. True when every byte
// was written.
bool renderSongToWave(std::FILE* out, std::uint64_t from,
                      const std::function<void(std::uint32_t, std::uint32_t)>& progress,
                      std::FILE* events = nullptr);

// One line for a song event, without the newline, its fields separated by
// one space in this order: the song frame (counted from the song's start, as
// --seek counts), the type (sync, end, restart), the order, the row, the
// channel, the command (8 for 8xx, E8 for E8x) and its value in decimal;
// the last three are - for end and restart. "10368 sync 0 4 2 E8 3".
std::string formatSongEvent(const SongEvent& event);

// A time given as seconds, "SS.s" (any number of seconds, any number of
// decimals) or "M:SS.s" (SS below 60), into `seconds`; false when it is
// neither.
bool parseTime(std::string_view text, double& seconds);

using tunepak::frameOfSeconds;  // player/sequencer.h: the frame nearest to a time

struct LiveOptions {
  bool loop = false;                      // play the song for ever
  const std::atomic<int>* stop = nullptr;  // non-zero (a signal's number) asks to stop
  std::FILE* out = stdout;                // where the position is shown
  bool terminal = false;                  // `out` is a terminal: redraw one line
  std::uint64_t from = 0;                 // the frame to start at (a seek)
  std::FILE* events = nullptr;            // where the song's events are printed as they are heard
  // Waits up to the milliseconds given for a key (the terminal's, or a
  // test's); none: no keys.
  std::function<Key(int)> keys;
  // How long the device may take no blocks, while it plays and is not
  // paused, before it counts as gone.
  std::chrono::milliseconds stallLimit{2000};
};

// How live play ended.
enum class LiveEnd {
  Finished,      // the song came to its end
  Quit,          // q
  Stopped,       // `stop` asked
  NextFile,      // n
  PreviousFile,  // p
  Failed,        // no device, or the device failed; the error says which
};

// Plays the loaded song through the SoundDriver on the wave-output device
// until it ends, `stop` asks or a key ends it, showing order, pattern, row
// and the time played; the keys are those of KeysHelp. Whatever it is doing
// it sees a key or `stop` within 100 ms (a seek goes in steps). A device
// that fails, or that takes no blocks for `stallLimit` while playing, ends
// it with `error` set, as does a device that cannot play at all.
LiveEnd playLive(const LiveOptions& options, std::string& error);

// The whole program: arguments (without the program name) to exit status.
// 0 played or rendered, 1 a file or device failed, 2 the arguments are
// wrong. Live play stops when `stop` is set (by a signal, which the caller
// then ends the program with).
int runPlayTool(const std::vector<std::string_view>& arguments, const std::atomic<int>& stop, std::FILE* out,
                std::FILE* err);

// The program as main runs it: the signals that end it handled
// (ending_signals.h), the arguments run with the standard streams, and the
// program ended by the signal that stopped live play, if one did; else the
// exit status.
int playProgram(const std::vector<std::string_view>& arguments);

// "m:ss.s" of a number of 20 ms blocks, and of a number of frames.
std::string formatBlocks(std::uint64_t blocks);
using tunepak::formatFrames;  // player/sequencer.h

}  // namespace tunepak::play
