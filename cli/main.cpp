// tunepak infile outfile: converts a four-channel MOD module into a
// converted module file.
//
// Exit status: 0 after a successful conversion, 1 after a failed one (the
// load or the write), 2 after the usage line, so that scripts can tell.

#include <cstdio>
#include <memory>

#include "base/last_error.h"
#include "loader/load_sequence.h"
#include "loader/mod_reader.h"
#include "base/output_config.h"
#include "writer/converted_module_writer.h"

namespace {

constexpr int ExitConverted = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

constexpr const char* ErrorWritingFile = "Error writing file";

}  // namespace

int main(int argc, char** argv) {
  using namespace tunepak;
  if (argc < 3) {
    std::printf("Usage: tunepak infile outfile\n");
    return ExitUsage;
  }
  const char* infile = argv[1];
  const char* outfile = argv[2];

  outputConfig().mixRate = 21600;
  outputConfig().outputFlags = OutputStereo;
  registerFormatHandler(&modFormatHandler());

  std::unique_ptr<ModuleRecord> record = loadModuleFile(infile);
  int status = ExitConverted;
  if (!record) {
    std::printf("%s\n", lastError());
    status = ExitFailed;
  } else if (!writeConvertedModule(outfile, *record)) {
    std::printf("%s\n", ErrorWritingFile);
    status = ExitFailed;
  }
  destroyModule(std::move(record));
  return status;
}
