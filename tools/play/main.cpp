// tunepak-play: listen to a converted module file or a MOD module. Run with --help.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "tools/play/play_tool.h"

namespace {

std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int) { interrupted.store(true); }

}  // namespace

int main(int argc, char** argv) {
  static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
  std::signal(SIGINT, onInterrupt);
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return tunepak::play::runPlayTool(arguments, interrupted, stdout, stderr);
}
