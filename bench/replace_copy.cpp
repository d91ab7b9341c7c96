// replace_copy [--through-memory] IN OUT: copies IN to a new temporary beside
// OUT and renames it over OUT, the way the tool replaces its output, with
// nothing else done. Beside `cp IN OUT`, which rewrites OUT where it stands,
// it shows what the atomic replacement costs by itself, done plainly:
// bench/fresh_process_ratio.py times it beside the tool and cp.
//
// The copy is made inside the system (copy_file_range, as cp makes it);
// with --through-memory IN is read whole into memory newly taken from the
// system and written from there, the trip through the program's memory
// that the tool's sample data takes (read copy, fresh pages, write copy).
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int out, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t put = ::write(out, bytes, count);
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

// Reads all of `in` into fresh memory of its size, then writes it to `out`.
bool copyThroughMemory(int in, int out) {
  struct stat status {};
  if (::fstat(in, &status) != 0) return false;
  const auto size = static_cast<std::size_t>(status.st_size);
  void* memory = ::mmap(nullptr, size + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  char* bytes = static_cast<char*>(memory);
  std::size_t got = 0;
  ssize_t n;
  while (got < size && (n = ::read(in, bytes + got, size - got)) > 0) got += static_cast<std::size_t>(n);
  const bool ok = got == size && writeAll(out, bytes, size);
  ::munmap(memory, size + 1);
  return ok;
}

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
    if (got < 0 || !writeAll(out, buffer, static_cast<std::size_t>(got))) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool throughMemory = argc == 4 && std::strcmp(argv[1], "--through-memory") == 0;
  if (argc != 3 && !throughMemory) {
    std::fprintf(stderr, "usage: replace_copy [--through-memory] IN OUT\n");
    return 2;
  }
  const char* input = argv[argc - 2];
  const char* output = argv[argc - 1];
  const std::string temporary = std::string(output) + ".replace-copy.tmp";
  int in = ::open(input, O_RDONLY);
  int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  bool ok = in >= 0 && out >= 0 && (throughMemory ? copyThroughMemory(in, out) : copyAll(in, out));
  ok = (out < 0 || ::close(out) == 0) && ok;
  if (ok && std::rename(temporary.c_str(), output) == 0) return 0;
  std::perror("replace_copy");
  ::unlink(temporary.c_str());
  return 1;
}
