#include <tunepak/writer/file_replacement.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include <tunepak/writer/new_file.h>

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#define TUNEPAK_POSIX_SIGNALS 1
#include <climits>
#include <csignal>
#include <signal.h>
#include <unistd.h>
#endif

namespace tunepak {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t WriteBufferSize = 64 * 1024;

#if defined(TUNEPAK_POSIX_SIGNALS)
// The signals that end a program while it may be writing a temporary.
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// The pending temporary: its path, ready before the first byte is written,
// so that a signal handler needs only unlink(). Changed only while the
// ending signals are held back in the writing thread.
char pendingPath[PATH_MAX];
std::atomic<bool> pending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read by a signal handler");

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : EndingSignals) sigaddset(&set, signal);
  return set;
}

// Holds the ending signals back in this thread while it lives: one that
// comes meanwhile is handled once it goes, when the temporary's creation and
// its registration, or its rename and the end of its registration, are both
// done.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    const sigset_t set = endingSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

void holdPending(const fs::path& temporary) {
  const std::string& name = temporary.native();
  if (name.size() >= sizeof pendingPath) return;  // no such path was created
  std::memcpy(pendingPath, name.c_str(), name.size() + 1);
  pending.store(true);
}

void releasePending() { pending.store(false); }

extern "C" void removeAndEnd(int signal) {
  removePendingTemporary();
  // SA_RESETHAND has put the default action back: raised again, the signal
  // ends the program as soon as this handler returns.
  std::raise(signal);
}
#else
// Without POSIX signals there is nothing to hold back.
struct EndingSignalsHeld {
  EndingSignalsHeld() {}
};
void holdPending(const fs::path&) {}
void releasePending() {}
#endif

// The name of a temporary beside `target`: ".tunepak-" and nine digits, then
// ".tmp". It is short whatever the target's length, so that a target name as
// long as the file system allows still has a temporary beside it, and it says
// what left it behind when a conversion was killed half-way.
fs::path temporaryNameBeside(const fs::path& target) {
  static std::mt19937_64 random{std::random_device{}()};
  return target.parent_path() / (".tunepak-" + std::to_string(random() % 1000000000ULL) + ".tmp");
}

// Creates a new temporary beside `target`, trying other names while the
// chosen one is taken.
std::FILE* createTemporaryBeside(const fs::path& target, const std::optional<fs::perms>& permissions,
                                 fs::path& temporary) {
  constexpr int Attempts = 100;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    temporary = temporaryNameBeside(target);
    std::FILE* file = nullptr;
    switch (createNewFile(temporary, permissions, file)) {
      case NewFileResult::Created:
        return file;
      case NewFileResult::NameTaken:
        continue;
      case NewFileResult::Failed:
        return nullptr;
    }
  }
  return nullptr;
}

bool replaceAtomically(const fs::path& target, const std::function<bool(std::FILE*)>& write) {
  // A file that is replaced keeps its permissions, as when it is rewritten;
  // the temporary has them from its creation, so that a private file's
  // contents are never readable by others in between.
  std::error_code error;
  const fs::file_status existing = fs::status(target, error);
  std::optional<fs::perms> permissions;
  if (fs::is_regular_file(existing)) permissions = existing.permissions();
  fs::path temporary;
  std::FILE* file = nullptr;
  {
    EndingSignalsHeld held;
    file = createTemporaryBeside(target, permissions, temporary);
    if (file != nullptr) holdPending(temporary);
  }
  if (file == nullptr) return false;
  // A file often comes in many small pieces (a header, offsets, tracks): a
  // larger buffer hands them to the system in a few writes. It outlives the
  // stream, which is closed below.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[WriteBufferSize]);
  if (buffer) std::setvbuf(file, buffer.get(), _IOFBF, WriteBufferSize);
  bool ok = write(file);
  ok = (std::fclose(file) == 0) && ok;
  EndingSignalsHeld held;
  if (ok) fs::rename(temporary, target, error);
  if (!ok || error) {
    fs::remove(temporary, error);
    ok = false;
  }
  releasePending();
  return ok;
}

}  // namespace

bool writeFileReplacing(const char* path, const std::function<bool(std::FILE*)>& write) {
  std::error_code error;
  fs::path target(path);
  fs::file_status status = fs::status(target, error);  // follows symbolic links
  if (fs::is_directory(status)) return false;
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // A device or a pipe: written in place, front to back.
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    bool ok = write(file);
    return (std::fclose(file) == 0) && ok;
  }
  if (fs::is_symlink(fs::symlink_status(target, error))) {
    fs::path resolved = fs::canonical(target, error);
    if (error) return false;
    target = resolved;
  }
  return replaceAtomically(target, write);
}

void removePendingTemporary() noexcept {
#if defined(TUNEPAK_POSIX_SIGNALS)
  if (pending.exchange(false)) ::unlink(pendingPath);
#endif
}

void removeTemporaryOnSignals() noexcept {
#if defined(TUNEPAK_POSIX_SIGNALS)
  struct sigaction action {};
  action.sa_handler = removeAndEnd;
  action.sa_mask = endingSignals();  // one handler at a time
  action.sa_flags = SA_RESETHAND;
  for (int signal : EndingSignals) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
#endif
}

}  // namespace tunepak
