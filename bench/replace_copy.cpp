// replace_copy IN OUT: copies IN to a new temporary beside OUT and renames it
// over OUT, the way the tool replaces its output, with nothing else done.
// Beside `cp IN OUT`, which rewrites OUT where it stands, it shows what the
// atomic replacement costs by itself, done plainly: bench/fresh_process_ratio.py
// times it beside the tool and cp.
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies the rest of `in` to `out`: inside the system where it can, else
// through a buffer.
bool copyAll(int in, int out) {
  struct stat status {};
  if (::fstat(in, &status) != 0) return false;
#if defined(__linux__)
  off_t left = status.st_size;
  while (left > 0) {
    ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
    if (copied <= 0) break;
    left -= copied;
  }
  if (left == 0) return true;
#endif
  static char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0 || ::write(out, buffer, static_cast<std::size_t>(got)) != got) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: replace_copy IN OUT\n");
    return 2;
  }
  const std::string temporary = std::string(argv[2]) + ".replace-copy.tmp";
  int in = ::open(argv[1], O_RDONLY);
  int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  bool ok = in >= 0 && out >= 0 && copyAll(in, out);
  ok = (out < 0 || ::close(out) == 0) && ok;
  if (ok && std::rename(temporary.c_str(), argv[2]) == 0) return 0;
  std::perror("replace_copy");
  ::unlink(temporary.c_str());
  return 1;
}
