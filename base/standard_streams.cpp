/*
 * Recognises the standard stream name and hands out the streams ready for bytes, switching modes
 * only on Windows.
 */
#include <tunepak/base/standard_streams.h>

#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tunepak {

// The whole name must match: "-a" is an ordinary path.
bool namesStandardStream(const char* path) noexcept { return std::strcmp(path, StandardStreamName) == 0; }

#ifdef _WIN32

std::FILE* binaryStandardInput() noexcept {
  // Text mode would turn CR LF into LF and end input at byte 0x1A.
  _setmode(_fileno(stdin), _O_BINARY);
  return stdin;
}

std::FILE* binaryStandardOutput() noexcept {
  _setmode(_fileno(stdout), _O_BINARY);
  return stdout;
}

bool isTerminal(std::FILE* file) noexcept { return _isatty(_fileno(file)) != 0; }

#else

std::FILE* binaryStandardInput() noexcept { return stdin; }
std::FILE* binaryStandardOutput() noexcept { return stdout; }
bool isTerminal(std::FILE* file) noexcept { return isatty(fileno(file)) != 0; }

#endif

}  // namespace tunepak
