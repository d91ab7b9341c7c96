#include "tools/play/terminal_keys.h"

#include <chrono>
#include <memory>
#include <thread>

#if defined(_WIN32)
#include <conio.h>
#include <io.h>
#else
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace tunepak::play {

Key keyOf(std::string_view bytes) {
  if (bytes == " ") return Key::Pause;
  if (bytes == "q" || bytes == "Q") return Key::Quit;
  if (bytes == "\x1b[D" || bytes == "\x1bOD") return Key::Previous;
  if (bytes == "\x1b[C" || bytes == "\x1bOC") return Key::Next;
  return Key::None;
}

#if defined(_WIN32)

struct TerminalKeys::Saved {};

TerminalKeys::TerminalKeys(bool wanted) : reading_(wanted && _isatty(_fileno(stdin)) != 0) {}

TerminalKeys::~TerminalKeys() = default;

Key TerminalKeys::wait(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  do {
    if (reading_ && _kbhit() != 0) {
      const int c = _getch();
      if (c == 0 || c == 0xE0) {  // an arrow: a second code follows
        const int arrow = _getch();
        return arrow == 'K' ? Key::Previous : arrow == 'M' ? Key::Next : Key::None;
      }
      const char text[2] = {static_cast<char>(c), 0};
      return keyOf(text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return Key::None;
}

#else

struct TerminalKeys::Saved {
  termios settings;
};

TerminalKeys::TerminalKeys(bool wanted) {
  if (!wanted || isatty(STDIN_FILENO) == 0) return;
  termios settings;
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return;
  saved_ = std::make_unique<Saved>(Saved{settings});
  // Key by key, without echo; Ctrl-C still interrupts.
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  reading_ = tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
}

TerminalKeys::~TerminalKeys() {
  if (saved_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_->settings);
}

Key TerminalKeys::wait(int milliseconds) {
  if (!reading_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return Key::None;
  }
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, milliseconds) <= 0) return Key::None;
  char bytes[8];
  const ssize_t n = (in.revents & POLLIN) != 0 ? read(STDIN_FILENO, bytes, sizeof bytes) : 0;
  if (n <= 0) {
    // The terminal went away: no more keys, only the wait.
    reading_ = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return Key::None;
  }
  return keyOf(std::string_view(bytes, static_cast<std::size_t>(n)));
}

#endif

}  // namespace tunepak::play
