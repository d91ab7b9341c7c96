// What every program of the project does alike on its command line: --help
// and --version, "--" ending the options, and the message and status of
// wrong arguments.
#pragma once

#include <optional>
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

// The command line of a program that makes one file of another ("NAME
// infile outfile"), whose only options are these exact arguments alone:
// `--help` prints `usage` and `help`, `--version` the version text, each on
// standard output with status 0; fewer than two arguments print `usage` there
// with status ExitUsage. Nothing when infile and outfile are given (any
// argument after them is ignored), and the program goes on with argv[1] and
// argv[2].
std::optional<int> answerFileToFileArguments(int argc, const char* const* argv, std::string_view program,
                                             std::string_view usage, std::string_view help);

// True when `argument`, met before "--", is an option: it begins with '-'
// and is not "-" alone, which names a standard stream.
bool isOption(std::string_view argument);

}  // namespace tunepak::tools
