/*
 * Runs a program through the shell with popen and collects its standard output until the pipe
 * ends. Standard error is not redirected, so it goes where the caller's goes.
 */
#include "tests/support/run_tool.h"

#include <cstdio>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace tunepak::testing {

namespace {

// One argument for the shell, quoted so that it stays one word.
std::string quoted(const std::string& argument) {
#if defined(_WIN32)
  return "\"" + argument + "\"";
#else
  std::string out = "'";
  // A single quote closes the quoted text, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : argument) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
#endif
}

}  // namespace

ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments) {
  std::string command = quoted(program);
  for (const std::string& argument : arguments) command.append(" ").append(quoted(argument));
  ToolResult result;
#if defined(_WIN32)
  // cmd.exe strips the outermost quotes, so the whole command gets a pair of its own.
  std::FILE* pipe = _popen(("\"" + command + "\"").c_str(), "rb");
#else
  std::FILE* pipe = popen(command.c_str(), "r");
#endif
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    result.rawOutput.append(buffer, n);
    for (std::size_t i = 0; i < n; ++i) {
      if (buffer[i] != '\r') result.output += buffer[i];
    }
  }
#if defined(_WIN32)
  result.status = _pclose(pipe);
#else
  int status = pclose(pipe);
  // pclose gives a wait status: exit status 2 arrives as 512.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return result;
}

}  // namespace tunepak::testing
