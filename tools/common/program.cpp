#include "tools/common/program.h"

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

bool isOption(std::string_view argument) { return argument.size() > 1 && argument[0] == '-'; }

}  // namespace tunepak::tools
