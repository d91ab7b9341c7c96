/*
 * Builds the shared command line texts as strings, which the caller prints where it likes; an
 * unknown option is worded as a usage error and goes through the same function. Only
 * answerFileToFileArguments prints by itself, and its result tells the program whether to exit
 * with a status or go on.
 */
#include "tools/common/program.h"

#include <cstdio>

#ifndef TUNEPAK_VERSION
#error "TUNEPAK_VERSION must be defined by the build"
#endif

namespace tunepak::tools {

const char* projectVersion() { return TUNEPAK_VERSION; }

std::string versionText(std::string_view program) {
  return std::string(program) + " " + projectVersion() + "\nLicense: MIT\n";
}

std::string usageErrorText(std::string_view program, std::string_view what, std::string_view usage) {
  return std::string(program) + ": " + std::string(what) + "\n" + std::string(usage);
}

std::string unknownOptionText(std::string_view program, std::string_view option, std::string_view usage) {
  return usageErrorText(program, "unknown option " + std::string(option), usage);
}

std::optional<int> answerFileToFileArguments(int argc, const char* const* argv, std::string_view program,
                                             std::string_view usage, std::string_view help) {
  const auto print = [](const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  // Stays empty unless there is exactly one argument, so "--help x" counts as an infile and an
  // outfile.
  const std::string_view only = argc == 2 ? argv[1] : "";
  if (only == "--help") {
    print(std::string(usage) + std::string(help));
    return 0;
  }
  if (only == "--version") {
    print(versionText(program));
    return 0;
  }
  if (argc < 3) {
    print(std::string(usage));
    return ExitUsage;
  }
  return std::nullopt;
}

// The size test comes first, which also keeps an empty argument from being indexed.
bool isOption(std::string_view argument) { return argument.size() > 1 && argument[0] == '-'; }

}  // namespace tunepak::tools
