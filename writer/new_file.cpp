#include <tunepak/writer/new_file.h>

#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tunepak {

namespace {

namespace fs = std::filesystem;

// Opens a new file at `path` and returns its descriptor, or -1 with errno set
// (EEXIST when the name is taken).
int openExclusively(const fs::path& path, const std::optional<fs::perms>& permissions) {
#if defined(_WIN32)
  // _O_EXCL with _O_CREAT is CREATE_NEW underneath: it fails on any existing
  // entry, links included. The only permission Windows keeps is read-only.
  int mode = _S_IREAD;
  if (!permissions || (*permissions & fs::perms::owner_write) != fs::perms::none) mode |= _S_IWRITE;
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, mode);
#else
  // O_EXCL never follows a symbolic link at the name. The umask may narrow
  // the permissions at creation; fchmod then sets exactly the ones asked for.
  const auto bits = static_cast<mode_t>(permissions ? *permissions & fs::perms::mask : fs::perms{0666});
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits & 0777);
  if (fd < 0 || !permissions) return fd;
  if (::fchmod(fd, bits) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
    return -1;
  }
  return fd;
#endif
}

std::FILE* streamFor(int fd) {
#if defined(_WIN32)
  return _fdopen(fd, "wb");
#else
  return ::fdopen(fd, "wb");
#endif
}

void closeDescriptor(int fd) {
#if defined(_WIN32)
  _close(fd);
#else
  ::close(fd);
#endif
}

}  // namespace

NewFileResult createNewFile(const fs::path& path, const std::optional<fs::perms>& permissions, std::FILE*& file) {
  file = nullptr;
  const int fd = openExclusively(path, permissions);
  if (fd < 0) return errno == EEXIST ? NewFileResult::NameTaken : NewFileResult::Failed;
  file = streamFor(fd);
  if (file == nullptr) {
    closeDescriptor(fd);
    std::error_code ignored;
    fs::remove(path, ignored);
    return NewFileResult::Failed;
  }
  return NewFileResult::Created;
}

}  // namespace tunepak
