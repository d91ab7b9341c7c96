// The command line when conversions race for one output, and when one is
// killed at any moment: the output is always one whole conversion or what
// stood there before, never a mixture or a part.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <poll.h>
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/mod_builder.h"

extern char** environ;

namespace tunepak {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ModBuilder;
using testing::ModCell;
using testing::ModSample;
using testing::readFile;
using testing::writeFile;

const std::string Tool = TUNEPAK_TOOL;

// Module `variant`: its own notes and about 600 KB of samples, so that a
// conversion takes long enough to overlap with others and to be killed
// half-way.
Bytes bigModule(int variant) {
  ModBuilder mod;
  mod.orders({0, 1});
  for (int p = 0; p < 2; ++p) {
    for (int row = 0; row < 64; row += 2) {
      mod.cell(p, row, (row / 2 + variant) % 4,
               ModCell{static_cast<std::uint8_t>(1 + (row + variant) % 5), 428, 0xC, static_cast<std::uint8_t>(variant)});
    }
  }
  for (int s = 0; s < 5; ++s) {
    mod.sample(s, ModSample{std::vector<std::int8_t>(120000, static_cast<std::int8_t>(variant * 7 + s)), 0, 64, 0, 0, {}});
  }
  return mod.build();
}

// This process's environment, with leak checking turned off for the
// sanitizer runtime of a tool built with it: a process killed while its
// exit-time leak check runs leaves a report of threads it could not stop.
std::vector<std::string> environmentForKilledRuns() {
  std::vector<std::string> variables;
  bool asanOptions = false;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string text = *variable;
    if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
      text += ":detect_leaks=0";
      asanOptions = true;
    }
    variables.push_back(text);
  }
  if (!asanOptions) variables.push_back("ASAN_OPTIONS=detect_leaks=0");
  return variables;
}

// Starts the tool on `input` and `output` with its standard streams on
// /dev/null and the signals a test sends at their default actions, in this
// process's environment or in `environment`; the process id.
pid_t startConversion(const fs::path& input, const fs::path& output,
                      const std::vector<std::string>* environment = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const std::string in = input.string(), out = output.string();
  char* argv[] = {const_cast<char*>(Tool.c_str()), const_cast<char*>(in.c_str()), const_cast<char*>(out.c_str()),
                  nullptr};
  std::vector<char*> variables;
  if (environment != nullptr) {
    for (const std::string& variable : *environment) variables.push_back(const_cast<char*>(variable.c_str()));
    variables.push_back(nullptr);
  }
  pid_t pid = -1;
  const int error = posix_spawn(&pid, Tool.c_str(), &actions, &attributes, argv,
                                environment != nullptr ? variables.data() : environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// How `pid` ended, as waitpid tells it.
int waitStatusOf(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

// The exit status of `pid`, or -1 when a signal ended it.
int waitFor(pid_t pid) {
  const int status = waitStatusOf(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isTemporaryName(const std::string& name) {
  // ".tunepak-", nine digits at most, ".tmp"
  const std::string prefix = ".tunepak-", suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || name.size() > prefix.size() + 9 + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                     name.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char c) { return c >= '0' && c <= '9'; });
}

class CliConcurrency : public ::testing::Test {
 protected:
  static constexpr int Modules = 8;

  void SetUp() override {
    for (int i = 0; i < Modules; ++i) {
      const fs::path input = dir / ("in" + std::to_string(i) + ".mod");
      writeFile(input, bigModule(i));
      inputs.push_back(input);
      const fs::path alone = dir / "alone.tpk";
      ASSERT_EQ(waitFor(startConversion(input, alone)), 0);
      expected.push_back(readFile(alone));
      fs::remove(alone);
    }
    for (int i = 1; i < Modules; ++i) ASSERT_NE(expected[i], expected[0]);
  }

  // The names in the work directory other than the inputs.
  std::vector<std::string> others() const {
    std::vector<std::string> names;
    for (const std::string& name : scratch.entries()) {
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".mod") != 0) names.push_back(name);
    }
    return names;
  }

  testing::ScratchDirectory scratch{"tunepak-cli-concurrency"};
  const fs::path& dir = scratch.path();
  std::vector<fs::path> inputs;
  std::vector<Bytes> expected;
};

TEST_F(CliConcurrency, ConversionsStartedAtOnceOntoOneOutputLeaveOneWholeConversion) {
  const fs::path output = dir / "out.tpk";
  for (int round = 0; round < 12; ++round) {
    if (round % 2 == 1) writeFile(output, {'o', 'l', 'd'});  // new and replaced outputs alike
    std::vector<pid_t> running;
    for (const fs::path& input : inputs) running.push_back(startConversion(input, output));
    for (pid_t pid : running) {
      ASSERT_GT(pid, 0);
      EXPECT_EQ(waitFor(pid), 0) << "round " << round;
    }
    EXPECT_NE(std::find(expected.begin(), expected.end(), readFile(output)), expected.end())
        << "round " << round << ": the output is none of the conversions";
    EXPECT_EQ(others(), std::vector<std::string>{"out.tpk"}) << "round " << round;
    fs::remove(output);
  }
}

#if defined(__linux__)
// The temporaries that appeared in, and were removed from, the directory
// that an inotify descriptor watches.
struct TemporaryEvents {
  int created = 0;
  int removed = 0;  // unlinked (a rename moves it instead)
};

void countTemporaryEvents(int watch, TemporaryEvents& events) {
  alignas(inotify_event) char buffer[4096];
  ssize_t got;
  while ((got = ::read(watch, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && isTemporaryName(event->name)) {
        if ((event->mask & IN_CREATE) != 0) ++events.created;
        if ((event->mask & IN_DELETE) != 0) ++events.removed;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// Waits up to two seconds for a file of the temporary's name to be created in
// the directory that `watch` (an inotify descriptor) watches; true when one
// was. Counts what it reads into `events`.
bool temporaryCreated(int watch, TemporaryEvents& events) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  const int before = events.created;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    countTemporaryEvents(watch, events);
    if (events.created > before) return true;
  }
  return false;
}
#endif

// Kills conversions at random moments with one signal: a third of them
// spread over how long a whole conversion takes, a third over the stretch
// where the kills found the temporary being written (learnt from the runs so
// far), and a third (where the system tells when a file is created) just
// after the temporary appears, so that some kills surely come while it is
// written. The output is then the old file byte for byte, or the new one
// whole (the kill came after the rename). SIGKILL may leave a temporary of
// the documented name beside it; SIGINT, SIGTERM, SIGHUP remove it, and the
// tool then ends by that signal (or had finished).
class KilledConversions : public CliConcurrency, public ::testing::WithParamInterface<int> {};

TEST_P(KilledConversions, LeaveTheOldOutputWholeAndATemporaryOnlyAfterSigkill) {
  const int signal = GetParam();
  const bool caught = signal != SIGKILL;
  const fs::path output = dir / "out.tpk";
  const Bytes old(3000, 0x6F);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(waitFor(startConversion(inputs[0], output)), 0);
  const long whole =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  std::mt19937 random(std::random_device{}());
  long beforeWriting = 0, afterRename = std::max(whole, 1L);  // the window found so far

#if defined(__linux__)
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_DELETE), 0);
  constexpr int Kinds = 3;
  TemporaryEvents events;
#else
  constexpr int Kinds = 2;
#endif
  const std::vector<std::string> environment = environmentForKilledRuns();
  const int runs = caught ? 90 : 200;
  int keptOld = 0, replaced = 0, temporariesLeft = 0;
  for (int run = 0; run < runs; ++run) {
    writeFile(output, old);
    const int kind = run % Kinds;
    const long low = kind == 0 ? 0 : std::min(beforeWriting, afterRename);
    const long high = kind == 0 ? std::max(whole, 1L) : std::max(beforeWriting, afterRename);
    long delay = std::uniform_int_distribution<long>(low, high)(random);
#if defined(__linux__)
    countTemporaryEvents(watch, events);
#endif
    const pid_t pid = startConversion(inputs[1], output, &environment);
    ASSERT_GT(pid, 0);
#if defined(__linux__)
    if (kind == 2) {
      temporaryCreated(watch, events);
      delay = -1;  // not a delay from the start: learns nothing about the window
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
    }
#else
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
#endif
    ::kill(pid, signal);
    const int status = waitStatusOf(pid);
    if (caught) {
      EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signal) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
          << "run " << run << ": wait status " << status;
    }
    const Bytes now = readFile(output);
    bool temporaryLeft = false;
    for (const std::string& name : others()) {
      if (name == "out.tpk") continue;
      EXPECT_TRUE(isTemporaryName(name)) << "run " << run << " left " << name;
      temporaryLeft = true;
      fs::remove(dir / name);
    }
    if (now == old) {
      ++keptOld;
      if (!temporaryLeft && delay >= 0) beforeWriting = std::max(beforeWriting, delay);
    } else {
      EXPECT_EQ(now, expected[1]) << "run " << run << ": the output is neither the old file nor the new one";
      ++replaced;
      if (delay >= 0) afterRename = std::min(afterRename, delay);
    }
    temporariesLeft += temporaryLeft;
  }
#if defined(__linux__)
  countTemporaryEvents(watch, events);
  ::close(watch);
#endif
  std::printf("%d conversions killed by signal %d (a whole one takes %ld us): %d kept the old output, %d had "
              "replaced it, %d left a temporary\n",
              runs, signal, whole, keptOld, replaced, temporariesLeft);
  if (caught) {
    EXPECT_EQ(temporariesLeft, 0);
#if defined(__linux__)
    // The tool's own removals, made by the files' deletion (a rename is no deletion).
    std::printf("  the tool removed %d temporaries\n", events.removed - temporariesLeft);
    EXPECT_GT(events.removed, 0) << "no signal came while the temporary was written";
#endif
  } else {
#if defined(__linux__)
    EXPECT_GT(temporariesLeft, 0) << "no kill came while the temporary was written";
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledConversions, ::testing::Values(SIGKILL, SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           switch (info.param) {
                             case SIGKILL: return std::string("Sigkill");
                             case SIGINT: return std::string("Sigint");
                             case SIGTERM: return std::string("Sigterm");
                             default: return std::string("Sighup");
                           }
                         });

}  // namespace
}  // namespace tunepak
