// Runs a program of the project the way a user would, and captures what it
// prints on standard output and its exit status.
#pragma once

#include <string>
#include <vector>

namespace tunepak::testing {

struct ToolResult {
  int status = -1;     // exit status
  std::string output;  // standard output, with any \r of Windows line ends removed
  std::string rawOutput;  // standard output byte for byte
};

// Runs `program` with `arguments` (each passed as one argument) from the
// current directory.
ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace tunepak::testing
