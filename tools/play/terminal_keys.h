// The keys of live play, read from the terminal on standard input without
// echo: space pauses and resumes, the left and right arrows jump to the
// previous and next order, q quits. The terminal is put back as it was when
// the reader goes, however playback ends.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace tunepak::play {

enum class Key { None, Pause, Previous, Next, Quit };

// The key that a terminal's bytes for one key press mean: " ", "q" or "Q",
// the arrows as ESC [ D / ESC [ C (or ESC O D / ESC O C); None for others.
Key keyOf(std::string_view bytes);

class TerminalKeys {
 public:
  // Reads keys when standard input is a terminal and `wanted`; otherwise
  // waits without reading anything.
  explicit TerminalKeys(bool wanted);
  ~TerminalKeys();
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  bool reading() const { return reading_; }
  // Waits up to `milliseconds` for a key press; None when none came.
  Key wait(int milliseconds);

 private:
  bool reading_ = false;
  struct Saved;
  std::unique_ptr<Saved> saved_;  // the terminal's settings before
};

}  // namespace tunepak::play
