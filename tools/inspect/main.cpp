// tunepak-inspect: see what a converted module file holds, or what a
// conversion of a MOD module would keep and lose. Run with --help.

#include <cstdio>
#include <iostream>
#include <new>
#include <string_view>
#include <vector>

#include "tools/inspect/inspector.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);  // "-" reads a module's bytes unchanged
#endif
  int status;
  try {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    status = tunepak::inspect::runInspector(arguments, stdin, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    // Reports are made whole before they are printed: none is cut short.
    std::fputs("tunepak-inspect: not enough memory\n", stderr);
    return tunepak::inspect::ExitError;
  }
  if (!std::cout.flush()) {
    std::cerr << "tunepak-inspect: -: cannot write the file\n";
    status = tunepak::inspect::ExitError;
  }
  return status;
}
