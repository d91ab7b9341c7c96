#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tunepak::testing {

namespace {

// Exit status of an exec that failed in the child.
constexpr int ExecFailed = 127;

std::vector<char*> argumentVector(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& argument : argv) out.push_back(const_cast<char*>(argument.c_str()));
  out.push_back(nullptr);
  return out;
}

// In the child after fork: environment, then the program.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const Environment& environment) {
  for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> args = argumentVector(argv);
  execvp(args[0], args.data());
  _exit(ExecFailed);
}

int statusOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

// In the child after fork: its own limits, and the signals that a limit
// raises or a test sends at their default actions, none of them held back.
void applyLimits(const ChildLimits& limits) {
  auto limit = [](int resource, std::uint64_t bytes) {
    if (bytes == 0) return;
    const rlimit value{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (setrlimit(resource, &value) != 0) _exit(ExecFailed);
  };
  limit(RLIMIT_AS, limits.addressSpace);
  limit(RLIMIT_FSIZE, limits.fileSize);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) ::signal(signal, SIG_DFL);
}

void readAvailable(int fd, std::string& into, bool& open) {
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    open = false;
  }
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                     const Environment& environment, const ChildLimits& limits) {
  ChildResult result;
  // Close-on-exec, so that only the child's standard streams reach it: a
  // stray write end kept by a process that outlives the child (wine's
  // service processes) would keep the pipe from ever ending.
  int out[2], err[2];
  if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  const std::string dir = directory.string();
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(devNull, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(ExecFailed);
    applyLimits(limits);
    execChild(argv, environment);
  }
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  // Both pipes are drained together, so neither can fill up and stall the child.
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[2] = {{out[0], outOpen ? short(POLLIN) : short(0), 0}, {err[0], errOpen ? short(POLLIN) : short(0), 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) readAvailable(out[0], result.output, outOpen);
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) readAvailable(err[0], result.errors, errOpen);
  }
  close(out[0]);
  close(err[0]);
  int waitStatus = 0;
  rusage usage{};
  while (wait4(pid, &waitStatus, 0, &usage) < 0 && errno == EINTR) {
  }
  result.status = statusOf(waitStatus);
  result.peakKiB = usage.ru_maxrss;
  result.signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
  return result;
}

BackgroundChild::BackgroundChild(const std::vector<std::string>& argv, const std::filesystem::path& outputFile,
                                 const Environment& environment) {
  if (argv.empty()) return;
  const std::string file = outputFile.string();
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int output = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) _exit(ExecFailed);
    dup2(devNull, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    execChild(argv, environment);
  }
  pid_ = pid;
}

BackgroundChild::~BackgroundChild() { stop(); }

void BackgroundChild::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGINT);
  // A program that ignores SIGINT gets SIGKILL after 3 s.
  for (int i = 0; i < 300; ++i) {
    int waitStatus = 0;
    pid_t done = waitpid(pid_, &waitStatus, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      pid_ = -1;
      return;
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace tunepak::testing
