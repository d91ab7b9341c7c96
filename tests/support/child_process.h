// Starts other programs from a Linux test and collects what they print: the
// Windows programs under wine, the native tool, the sound server's clients.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tunepak::testing {

// Extra environment entries, NAME and value, on top of the test's own.
using Environment = std::vector<std::pair<std::string, std::string>>;

struct ChildResult {
  int status = -1;     // exit status; -1 when the program was killed or could not start
  int signal = 0;      // the signal that ended it, 0 when it exited
  long peakKiB = 0;    // its largest resident set, and its children's, in KiB
  std::string output;  // standard output exactly as written (line ends untouched)
  std::string errors;  // standard error
};

// Limits of the child's own, set between fork and exec; 0 is no limit.
struct ChildLimits {
  std::uint64_t addressSpace = 0;  // bytes (RLIMIT_AS, as `ulimit -v`)
  std::uint64_t fileSize = 0;      // bytes (RLIMIT_FSIZE); SIGXFSZ at its default action
};

// Runs argv[0] (found on PATH unless it holds a '/') with the arguments in
// argv, in `directory`, standard input from /dev/null, and waits for it.
ChildResult runChild(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                     const Environment& environment = {}, const ChildLimits& limits = {});

// The exit status of a wine that died of SIGSEGV in its own teardown, after
// the program's work (see scripts/windows/wine-run). A caller that starts
// wine-run with TUNEPAK_WINE_RETRY=0 sets the run up afresh and repeats it.
inline constexpr int WineCrashedAtExit = 139;

// A program that runs beside the test, its standard output going to a file,
// until stop() or destruction sends it SIGINT and waits for it.
class BackgroundChild {
 public:
  BackgroundChild(const std::vector<std::string>& argv, const std::filesystem::path& outputFile,
                  const Environment& environment = {});
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  void stop();

 private:
  int pid_ = -1;
};

}  // namespace tunepak::testing
