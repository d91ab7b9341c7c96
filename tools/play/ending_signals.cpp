#include "tools/play/ending_signals.h"

#include <csignal>

#include <tunepak/writer/file_replacement.h>
#include "tools/play/terminal_keys.h"

namespace tunepak::play {

namespace {

#if defined(_WIN32)
constexpr int EndingSignals[] = {SIGINT, SIGTERM};
#else
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
#endif

std::atomic<bool> listening{false};
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "touched by a signal handler");

// A signal ignored when the program started (nohup) stays ignored.
void install(int signal, void (*handler)(int)) {
#if defined(_WIN32)
  if (std::signal(signal, handler) == SIG_IGN) std::signal(signal, SIG_IGN);
#else
  struct sigaction previous {};
  if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int other : EndingSignals) sigaddset(&action.sa_mask, other);  // one handler at a time
  // A second signal of the kind, while the first is still being acted on,
  // ends the program at once.
  action.sa_flags = SA_RESETHAND;
  sigaction(signal, &action, nullptr);
#endif
}

void endNow(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);  // taken once the handler returns
}

extern "C" void onEndingSignal(int signal) {
  // The terminal first, should anything below stall.
  restoreTerminalFromSignal();
  removePendingTemporary();
  if (listening.load() && requested.load() == 0) {
    requested.store(signal);
    return;
  }
  endNow(signal);
}

}  // namespace

void handleEndingSignals() {
  for (int signal : EndingSignals) install(signal, onEndingSignal);
}

SignalsStopPlay::SignalsStopPlay() { listening.store(true); }

SignalsStopPlay::~SignalsStopPlay() { listening.store(false); }

const std::atomic<int>& stopSignal() { return requested; }

void endByStopSignal() {
  const int signal = requested.load();
  if (signal != 0) endNow(signal);
}

}  // namespace tunepak::play
