// tunepak-play: listen to converted module files or MOD modules. Run with --help.
#include <string_view>
#include <vector>

#include "tools/play/play_tool.h"

int main(int argc, char** argv) {
  return tunepak::play::playProgram(std::vector<std::string_view>(argv + 1, argv + argc));
}
