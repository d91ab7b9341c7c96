// The signals that end tunepak-play from outside: SIGINT (Ctrl-C), SIGTERM
// and SIGHUP (the terminal went away), and SIGXFSZ (a WAV file past the file
// size limit). However they come, the program ends by the same signal, so
// that a shell sees it (status 128 + its number) and a loop over files stops;
// the terminal is given back first, and a WAV file's temporary is removed.
// One set of handlers for the process.
#pragma once

#include <atomic>

namespace tunepak::play {

// Installs the handlers; once, at the start of the program. Outside live
// play a signal ends the program at once.
void handleEndingSignals();

// While one lives, live play listens: a signal asks it to stop instead
// (stopSignal() says which), so that it closes the device and reports where
// it stopped before endByStopSignal ends the program. One at a time.
class SignalsStopPlay {
 public:
  SignalsStopPlay();
  ~SignalsStopPlay();
  SignalsStopPlay(const SignalsStopPlay&) = delete;
  SignalsStopPlay& operator=(const SignalsStopPlay&) = delete;
};

// The signal that asked live play to stop, 0 while none did. Live play
// watches it (LiveOptions::stop).
const std::atomic<int>& stopSignal();

// Ends the program by the signal that asked live play to stop, with its
// default action; returns when none did.
void endByStopSignal();

}  // namespace tunepak::play
