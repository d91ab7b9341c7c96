// tunepak-play on a real terminal (a pseudo-terminal that is the program's
// controlling terminal, the program in its foreground): keys read without
// echo while it plays, the terminal given back as it was however it ends
// (q, Ctrl-C, SIGTERM, SIGHUP) and around a stop (Ctrl-Z, then SIGCONT),
// and a signal that ends it ending it by that very signal. The program runs
// as main runs it, in a child process, on a simulated device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tunepak/sound/waveout/simulated_wave_platform.h>
#include "tests/player/sequencer_fixture.h"
#include "tests/support/files.h"
#include "tools/play/play_tool.h"
#include "tools/play/terminal_keys.h"

namespace tunepak::testing {
namespace {

using Clock = std::chrono::steady_clock;
// Only what would otherwise hang the suite; the program answers at once.
constexpr auto HangGuard = std::chrono::seconds(20);
constexpr char LostLine[] = "tunepak-play: the sound server went away\n";

// A song that plays long enough for everything below.
ModBuilder longSong() {
  ModBuilder mod;
  mod.orders({0, 0, 0, 0});
  std::vector<std::int8_t> saw(512);
  for (std::size_t i = 0; i < saw.size(); ++i) saw[i] = static_cast<std::int8_t>(i % 128 - 64);
  mod.sample(0, ModSample{saw, 0, 40, 0, 256, {}});
  mod.cell(0, 0, 0, ModCell{1, 428});
  return mod;
}

// The simulated device, but once it has failed its close never returns, as
// a sound server that no longer answers may leave it.
class CloseHangsAfterAFault final : public WavePlatform {
 public:
  explicit CloseHangsAfterAFault(SimulatedWavePlatform& device) : d_(device) {}
  std::uint32_t deviceCount() override { return d_.deviceCount(); }
  WaveResult deviceCaps(std::uint32_t device, WaveOutCaps& caps) override { return d_.deviceCaps(device, caps); }
  WaveResult open(WaveHandle& h, std::uint32_t device, const PcmWaveFormat& f) override { return d_.open(h, device, f); }
  WaveResult setVolume(std::uint32_t device, std::uint32_t volume) override { return d_.setVolume(device, volume); }
  WaveResult prepareHeader(WaveHandle h, WaveHeader& header) override { return d_.prepareHeader(h, header); }
  WaveResult write(WaveHandle h, WaveHeader& header) override { return d_.write(h, header); }
  WaveResult playedBytes(WaveHandle h, std::uint32_t& bytes) override { return d_.playedBytes(h, bytes); }
  WaveResult reset(WaveHandle h) override { return d_.reset(h); }
  WaveResult unprepareHeader(WaveHandle h, WaveHeader& header) override { return d_.unprepareHeader(h, header); }
  WaveResult close(WaveHandle h) override {
    while (d_.deviceFault(h) != WaveSuccess) pause();
    return d_.close(h);
  }
  WaveResult deviceFault(WaveHandle h) override { return d_.deviceFault(h); }
  WaveResult beginTimerPeriod(std::uint32_t ms) override { return d_.beginTimerPeriod(ms); }
  WaveResult endTimerPeriod(std::uint32_t ms) override { return d_.endTimerPeriod(ms); }
  TimerId startPeriodicTimer(std::uint32_t delay, std::uint32_t resolution, TimerCallback callback,
                             std::uintptr_t user) override {
    return d_.startPeriodicTimer(delay, resolution, callback, user);
  }
  WaveResult killTimer(TimerId timer) override { return d_.killTimer(timer); }
  MemoryHandle allocateMemory(std::size_t bytes) override { return d_.allocateMemory(bytes); }
  std::uint8_t* lockMemory(MemoryHandle memory) override { return d_.lockMemory(memory); }
  void unlockMemory(MemoryHandle memory) override { d_.unlockMemory(memory); }
  void freeMemory(MemoryHandle memory) override { d_.freeMemory(memory); }
  void sleep(std::uint32_t ms) override { d_.sleep(ms); }

 private:
  SimulatedWavePlatform& d_;
};

class PlayOnATerminal : public SequencerTest {
 protected:
  void SetUp() override {
    SequencerTest::SetUp();
    song = (scratch / "song.mod").string();
    writeFile(song, longSong().build());
    termios settings{};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave, &settings), 0);
    ASSERT_NE(settings.c_lflag & ECHO, 0u);
    ASSERT_NE(settings.c_lflag & ICANON, 0u);
  }
  void TearDown() override {
    if (job > 0) kill(job, SIGKILL);
    end();
    close(master);
    close(slave);
    SequencerTest::TearDown();
  }

  // The shell ends with the program.
  void end() {
    if (shell > 0) {
      kill(shell, SIGKILL);
      waitpid(shell, nullptr, 0);
    }
    if (reports >= 0) close(reports);
    shell = job = -1;
    reports = -1;
  }

  // Starts tunepak-play as a shell starts a job: in a session whose
  // controlling terminal is the pseudo-terminal, a process (the shell) starts
  // the program in a process group of its own, in the terminal's foreground,
  // on standard input and output, and reports every change of its state.
  // With `deviceFails`, the device fails a moment after the start, and its
  // close then never returns.
  void start(const std::vector<std::string>& arguments, bool deviceFails = false) {
    std::fflush(nullptr);
    const std::string errors = (scratch / "errors.txt").string();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    shell = fork();
    if (shell == 0) {
      close(pipeEnds[0]);
      close(master);
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      const pid_t program = fork();
      if (program == 0) {
        close(pipeEnds[1]);
        setpgid(0, 0);
        sigset_t ttou, before;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &before);
        tcsetpgrp(slave, getpgrp());
        sigprocmask(SIG_SETMASK, &before, nullptr);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        SimulatedWavePlatform device;
        device.devices = {SimulatedWavePlatform::caps("Simulated", 2, 0xFFF)};
        device.useTimerThread();
        CloseHangsAfterAFault hanging(device);
        setWavePlatform(deviceFails ? static_cast<WavePlatform*>(&hanging) : &device);
        if (deviceFails) {
          std::thread([&device] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            device.failDevice(WaveNoDriver);
          }).detach();
        }
        std::vector<std::string_view> words(arguments.begin(), arguments.end());
        const int status = play::playProgram(words);
        setWavePlatform(nullptr);
        _exit(status);
      }
      setpgid(program, program);
      int report = static_cast<int>(program);
      if (write(pipeEnds[1], &report, sizeof report) != sizeof report) _exit(1);
      while (waitpid(program, &report, WUNTRACED) == program) {
        if (write(pipeEnds[1], &report, sizeof report) != sizeof report) _exit(1);
        if (!WIFSTOPPED(report)) break;
      }
      _exit(0);
    }
    ASSERT_GT(shell, 0);
    close(pipeEnds[1]);
    reports = pipeEnds[0];
    int pid = -1;
    ASSERT_EQ(read(reports, &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    job = pid;
  }

  // Takes what the program showed within up to 100 ms.
  void drain() {
    pollfd in{master, POLLIN, 0};
    if (poll(&in, 1, 100) <= 0) return;
    char bytes[4096];
    const ssize_t n = read(master, bytes, sizeof bytes);
    if (n > 0) shown.append(bytes, static_cast<std::size_t>(n));
  }

  // Reads what the program shows until `text` has appeared (after `from`);
  // false when it never does.
  bool waitFor(const std::string& text, std::size_t from = 0) {
    const auto until = Clock::now() + HangGuard;
    while (shown.find(text, from) == std::string::npos && Clock::now() < until) drain();
    return shown.find(text, from) != std::string::npos;
  }

  // Whether the terminal takes keys one by one without echo, as the program
  // sets it.
  bool inKeyMode() {
    termios settings{};
    tcgetattr(slave, &settings);
    return (settings.c_lflag & (ECHO | ICANON)) == 0;
  }
  bool inUserMode() {
    termios settings{};
    tcgetattr(slave, &settings);
    return (settings.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON);
  }
  // Waits until the terminal is in key mode (it is set by the program's own
  // thread a moment after it continues).
  bool becomesKeyMode() {
    const auto until = Clock::now() + HangGuard;
    while (!inKeyMode() && Clock::now() < until) usleep(10'000);
    return inKeyMode();
  }

  void type(std::string_view keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // The program's next change of state as the shell saw it: its wait
  // status, stopped or ended; -1 when none came.
  int nextState() {
    const auto until = Clock::now() + HangGuard;
    while (Clock::now() < until) {
      pollfd in{reports, POLLIN, 0};
      if (poll(&in, 1, 0) > 0) {
        int status = -1;
        if (read(reports, &status, sizeof status) != static_cast<ssize_t>(sizeof status)) return -1;
        if (!WIFSTOPPED(status)) job = -1;
        return status;
      }
      drain();
    }
    return -1;
  }

  ScratchDirectory scratch{"tunepak-play-terminal"};
  std::string song;
  int master = -1, slave = -1;
  pid_t shell = -1, job = -1;
  int reports = -1;  // the shell's reports of the program's state
  std::string shown;
};

// However a signal ends it, the terminal is as it was, and the program ends
// by that signal, so that a shell sees 130, 143 or 129 and a loop stops.
TEST_F(PlayOnATerminal, ASignalGivesTheTerminalBackAndEndsTheProgramByIt) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    shown.clear();
    start({song, "--loop"});
    ASSERT_TRUE(waitFor("order ")) << shown;
    EXPECT_TRUE(inKeyMode());
    if (signal == SIGINT) {
      type("\x03");  // Ctrl-C
    } else {
      ASSERT_EQ(kill(job, signal), 0);
    }
    const int status = nextState();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << ": " << shown;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(inUserMode());
    EXPECT_NE(shown.find("stopped after"), std::string::npos) << shown;
    end();
  }
}

// A device that fails and then hangs on its close ends the program after a
// while with its line and status 1: with the terminal given back too.
TEST_F(PlayOnATerminal, ADeviceThatHangsOnItsCloseEndsTheProgramWithTheTerminalGivenBack) {
  start({song, "--loop"}, true);
  ASSERT_TRUE(waitFor("order ")) << shown;
  const int status = nextState();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": " << shown;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(inUserMode());
  EXPECT_EQ(readFile(scratch / "errors.txt"), Bytes(std::begin(LostLine), std::end(LostLine) - 1));
}

// Ctrl-Z gives the terminal back before the program stops; once it goes on,
// it takes the terminal again and reads keys: h shows them, q quits.
TEST_F(PlayOnATerminal, AStoppedProgramGivesTheTerminalBackAndTakesItAgain) {
  start({song, "--loop"});
  ASSERT_TRUE(waitFor("order ")) << shown;
  EXPECT_TRUE(inKeyMode());
  type("\x1a");  // Ctrl-Z
  const int stopped = nextState();
  ASSERT_TRUE(WIFSTOPPED(stopped)) << "status " << stopped;
  EXPECT_EQ(WSTOPSIG(stopped), SIGTSTP);
  EXPECT_TRUE(inUserMode());
  ASSERT_EQ(kill(job, SIGCONT), 0);
  EXPECT_TRUE(becomesKeyMode());
  type("h");
  EXPECT_TRUE(waitFor("these keys")) << shown;
  type("q");
  const int status = nextState();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(inUserMode());
  EXPECT_NE(shown.find("stopped after"), std::string::npos) << shown;
}

// n and p move between the files; one that does not play is reported and
// passed over, whichever way playback goes, and makes the status 1.
TEST_F(PlayOnATerminal, NAndPMoveBetweenTheFilesPassingOverOneThatDoesNotPlay) {
  const std::string broken = (scratch / "broken.mod").string();
  writeFile(broken, Bytes{'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'n', 'g'});
  start({song, broken, song, "--loop"});
  ASSERT_TRUE(waitFor("1/3 ")) << shown;
  ASSERT_TRUE(waitFor("order ")) << shown;
  type("n");
  ASSERT_TRUE(waitFor("3/3 ")) << shown;
  const std::size_t third = shown.find("3/3 ");
  ASSERT_TRUE(waitFor("order ", third)) << shown;
  type("p");
  ASSERT_TRUE(waitFor("1/3 ", third)) << shown;
  type("q");
  const int status = nextState();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const Bytes errors = readFile(scratch / "errors.txt");
  const std::string text(errors.begin(), errors.end());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(text.find("tunepak-play: " + broken + ": "), 0u) << text;
}

}  // namespace
}  // namespace tunepak::testing
