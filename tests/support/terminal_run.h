// Runs a program of the project with its standard output on a terminal (a
// pseudo-terminal), for the checks that binary output never goes there.
// POSIX only; link with util (openpty).
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"

namespace tunepak::testing {

struct TerminalRun {
  int status = -1;            // exit status, -1 when the program did not exit
  std::string errors;         // what it wrote on standard error
  bool wroteToTerminal = true;  // something reached the terminal
};

// Runs `program` with `arguments`, standard output on a new terminal and
// standard error into `errorsFile`.
inline TerminalRun runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::string& errorsFile) {
  TerminalRun run;
  int terminal, device;
  if (openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0) return run;
  std::vector<char*> argv;
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(device, STDOUT_FILENO);
    const int errors = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errors, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(device);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  const Bytes errors = readFile(errorsFile);
  run.errors.assign(errors.begin(), errors.end());
  fcntl(terminal, F_SETFL, O_NONBLOCK);
  char byte;
  run.wroteToTerminal = read(terminal, &byte, 1) > 0;
  close(terminal);
  return run;
}

}  // namespace tunepak::testing
