// tunepak-inspect: see what a converted module file holds, or what a
// conversion of a MOD module would keep and lose. Run with --help.

#include <iostream>
#include <string_view>
#include <vector>

#include "tools/inspect/inspector.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  int status = tunepak::inspect::runInspector(arguments, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
