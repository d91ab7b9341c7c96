// What every program of the project does alike on its command line: --help
// and --version, "--" ending the options, and the message and status of
// wrong arguments.
#pragma once

#include <string>
#include <string_view>

namespace tunepak::tools {

inline constexpr int ExitUsage = 2;  // the arguments are wrong

// The project's version, "MAJOR.MINOR.PATCH".
const char* projectVersion();

// What --version prints: "NAME VERSION" and the licence, a line each.
std::string versionText(std::string_view program);

// A usage error: "NAME: WHAT", then `usage` (the usage lines, each ending
// in a newline).
std::string usageErrorText(std::string_view program, std::string_view what, std::string_view usage);

// "NAME: unknown option OPTION", then `usage`.
std::string unknownOptionText(std::string_view program, std::string_view option, std::string_view usage);

// True when `argument`, met before "--", is an option: it begins with '-'
// and is not "-" alone, which names a standard stream.
bool isOption(std::string_view argument);

}  // namespace tunepak::tools
