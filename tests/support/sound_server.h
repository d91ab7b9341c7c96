// A private PulseAudio server (scripts/pulse.sh) that a test starts for
// itself, with null sinks in the mixer's format: for tests that play on a
// server of their own, or stop or kill it. POSIX only.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace tunepak::testing {

// A new directory for a server, below TUNEPAK_PULSE_ROOT when the caller
// set it (CI then stops every server below it, whatever becomes of the
// test), else in the temporary directory. The server's socket lives in it,
// and a socket's path must stay short (108 bytes at most), so its name is
// short.
std::filesystem::path soundServerDirectory();

// The server started in `dir` by the script at `pulseScript` with `sinks`
// null sinks, for as long as the object lives.
class SoundServer {
 public:
  SoundServer(const std::string& pulseScript, const std::filesystem::path& dir, int sinks);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool started() const { return started_; }
  const std::string& startErrors() const { return startErrors_; }
  // PULSE_SERVER and PULSE_CLIENTCONFIG for a client of this server.
  Environment clientEnvironment() const;
  // The server's process, -1 when it did not start.
  int pid() const;

 private:
  std::string script_;
  std::filesystem::path dir_;
  bool started_ = false;
  std::string startErrors_;
};

}  // namespace tunepak::testing
