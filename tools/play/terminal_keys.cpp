#include "tools/play/terminal_keys.h"

#include <atomic>
#include <chrono>
#include <thread>

#if defined(_WIN32)
#include <conio.h>
#include <io.h>
#else
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tunepak::play {

namespace {

constexpr char Escape = '\x1b';

Key keyOfCharacter(char c) {
  switch (c) {
    case ' ':
      return Key::Pause;
    case 'q':
    case 'Q':
      return Key::Quit;
    case 'n':
      return Key::NextFile;
    case 'p':
      return Key::PreviousFile;
    case '1':
      return Key::Channel1;
    case '2':
      return Key::Channel2;
    case '3':
      return Key::Channel3;
    case '4':
      return Key::Channel4;
    case 'h':
    case '?':
      return Key::Help;
    default:
      return Key::None;
  }
}

}  // namespace

int channelOfKey(Key key) {
  switch (key) {
    case Key::Channel1:
      return 0;
    case Key::Channel2:
      return 1;
    case Key::Channel3:
      return 2;
    case Key::Channel4:
      return 3;
    default:
      return -1;
  }
}

Key firstKey(std::string_view bytes, std::size_t& length) {
  length = bytes.empty() ? 0 : 1;
  if (bytes.empty()) return Key::None;
  if (bytes[0] != Escape) return keyOfCharacter(bytes[0]);
  if (bytes.size() < 2 || (bytes[1] != '[' && bytes[1] != 'O')) return Key::None;  // Escape itself
  // ESC [ or ESC O, parameters, and a final byte from @ to ~.
  std::size_t end = 2;
  while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
  if (end == bytes.size()) {
    length = bytes.size();
    return Key::None;
  }
  length = end + 1;
  if (end != 2) return Key::None;  // with parameters: a modified key
  return bytes[2] == 'D' ? Key::Previous : bytes[2] == 'C' ? Key::Next : Key::None;
}

#if defined(_WIN32)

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
      return keyOfCharacter(static_cast<char>(c));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return Key::None;
}

void restoreTerminalFromSignal() noexcept {}

#else

namespace {

// The one terminal: its settings before, and ours (key by key, without
// echo; Ctrl-C and Ctrl-Z still send their signals).
termios userSettings;
termios keySettings;
std::atomic<bool> taken{false};    // a reader has the settings above
std::atomic<bool> keyMode{false};  // the terminal is in keySettings now
std::atomic<bool> ending{false};   // given back for good
struct sigaction previousStop, previousContinue;

// Sets the terminal, also from the background (SIGTTOU held, which
// otherwise stops a process of the background that changes it).
// Async-signal-safe.
bool setTerminal(const termios& settings) {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &before);
  const bool set = tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return set;
}

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Takes the terminal for keys, only while the program has it in the foreground.
void takeTerminal() {
  if (taken.load() && !ending.load() && !keyMode.load() && inForeground() && setTerminal(keySettings)) {
    keyMode.store(true);
  }
}

void giveTerminalBack() noexcept {
  if (keyMode.exchange(false)) setTerminal(userSettings);
}

extern "C" void onContinue(int) {
  const int error = errno;
  takeTerminal();
  errno = error;
}

extern "C" void onStop(int) {
  const int error = errno;
  giveTerminalBack();
  // Stops as SIGTSTP does by default; on SIGCONT it goes on here.
  struct sigaction stop {}, ours;
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  raise(SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  errno = error;
}

void install(int signal, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, previous);
}

}  // namespace

TerminalKeys::TerminalKeys(bool wanted) {
  if (!wanted || isatty(STDIN_FILENO) == 0 || taken.load()) return;
  if (tcgetattr(STDIN_FILENO, &userSettings) != 0) return;
  keySettings = userSettings;
  keySettings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keySettings.c_cc[VMIN] = 1;
  keySettings.c_cc[VTIME] = 0;
  taken.store(true);
  install(SIGTSTP, onStop, &previousStop);
  install(SIGCONT, onContinue, &previousContinue);
  takeTerminal();
  reading_ = true;
}

TerminalKeys::~TerminalKeys() {
  if (!reading_) return;
  giveTerminalBack();
  sigaction(SIGTSTP, &previousStop, nullptr);
  sigaction(SIGCONT, &previousContinue, nullptr);
  taken.store(false);
}

Key TerminalKeys::wait(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (true) {
    if (!pending_.empty()) {
      std::size_t length = 0;
      const Key key = firstKey(pending_, length);
      pending_.erase(0, length);
      if (key != Key::None) return key;
      continue;
    }
    const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  until - std::chrono::steady_clock::now()));
    // In the background the terminal is not ours to read (that would stop
    // the program); back in the foreground it is taken again.
    takeTerminal();
    if (!reading_ || !keyMode.load()) {
      if (left.count() == 0) return Key::None;
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
      continue;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // A signal ends the wait, so that what it asks for is seen at once.
    if (poll(&in, 1, static_cast<int>(left.count())) <= 0) return Key::None;
    char bytes[16];
    const ssize_t n = (in.revents & POLLIN) != 0 ? read(STDIN_FILENO, bytes, sizeof bytes) : 0;
    if (n < 0 && errno == EINTR) return Key::None;
    if (n <= 0) {
      // The terminal went away: no more keys, only the wait.
      reading_ = false;
      continue;
    }
    pending_.append(bytes, static_cast<std::size_t>(n));
  }
}

void restoreTerminalFromSignal() noexcept {
  ending.store(true);
  giveTerminalBack();
}

#endif

}  // namespace tunepak::play
