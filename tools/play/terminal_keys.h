// The keys of live play, read from the terminal on standard input without
// echo. The terminal stays the user's: it is in that mode only while the
// program runs in the foreground, is given back as it was before the program
// stops (Ctrl-Z, SIGTSTP) and taken again when it goes on in the
// foreground, and is given back however the program ends (the reader goes,
// or a signal ends the program: restoreTerminalFromSignal).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tunepak::play {

enum class Key {
  None,
  Pause,         // space
  Previous,      // left: the previous song position
  Next,          // right: the next song position
  PreviousFile,  // p
  NextFile,      // n
  Channel1,      // 1 to 4: a channel heard or muted
  Channel2,
  Channel3,
  Channel4,
  Help,          // h or ?
  Quit,          // q
};

// What the keys do, as --help and the h key show it: lines of two columns.
inline constexpr const char* KeysHelp =
    "  space        pause, and go on from where it paused\n"
    "  left, right  the previous, the next song position\n"
    "  p, n         the previous, the next file\n"
    "  1 to 4       mute or hear channel 1 to 4\n"
    "  h, ?         these keys\n"
    "  q            quit\n";

// The channel (0..3) that a key toggles, or -1.
int channelOfKey(Key key);

// The first key press in `bytes`, and how many bytes it takes (at least 1
// when `bytes` is not empty): a character, or an escape sequence (the
// arrows are ESC [ D / ESC [ C, or ESC O D / ESC O C). None for a key of no
// meaning here.
Key firstKey(std::string_view bytes, std::size_t& length);

class TerminalKeys {
 public:
  // Reads keys when standard input is a terminal and `wanted`; otherwise
  // waits without reading anything. One reader at a time.
  explicit TerminalKeys(bool wanted);
  ~TerminalKeys();
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  bool reading() const { return reading_; }
  // Waits up to `milliseconds` for a key press; None when none came.
  Key wait(int milliseconds);

 private:
  bool reading_ = false;
  std::string pending_;  // bytes read and not yet taken
};

// Gives the terminal back as it was before the reader took it, for good.
// Async-signal-safe: for the handlers of the signals that end the program.
void restoreTerminalFromSignal() noexcept;

}  // namespace tunepak::play
