// tunepak infile outfile: converts a four-channel MOD module into a
// converted module file. "-" as infile is standard input, as outfile
// standard output; an input that cannot seek (a pipe, a terminal) is read
// whole before it is converted.
//
// Messages go to standard output, or to standard error when standard output
// carries the converted file. Exit status: 0 after a successful conversion,
// 1 after a failed one (the load or the write), 2 after the usage line, so
// that scripts can tell.

#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include <tunepak/base/heap.h>
#include <tunepak/base/last_error.h>
#include <tunepak/base/output_config.h>
#include <tunepak/base/standard_streams.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/writer/converted_module_writer.h>
#include <tunepak/writer/file_replacement.h>
#include "tools/common/program.h"

namespace {

constexpr int ExitConverted = 0;
constexpr int ExitFailed = 1;

constexpr const char* Usage = "Usage: tunepak infile outfile\n";
constexpr const char* Help =
    "Converts the four-channel MOD module infile into the converted module file\n"
    "outfile; - as infile reads standard input, as outfile writes standard output.\n"
    "A failed conversion prints one line naming the reason and leaves outfile as\n"
    "it was.\n"
    "  --help     print this text (as the only argument)\n"
    "  --version  print the version (as the only argument)\n"
    "Exit status: 0 converted, 1 failed, 2 fewer than two arguments.\n";

using namespace tunepak;

int convert(const char* infile, const char* outfile) {
  const bool toStandardOutput = namesStandardStream(outfile);
  std::FILE* messages = toStandardOutput ? stderr : stdout;
  if (toStandardOutput && isTerminal(stdout)) {
    std::fprintf(messages, "%s\n", RefusingTerminal);
    return ExitFailed;
  }

  // One song is loaded and written, then the process ends; a signal that
  // ends it half-way leaves no temporary.
  removeTemporaryOnSignals();
  keepBlocksUntilExit();
  outputConfig().mixRate = 21600;
  outputConfig().outputFlags = OutputStereo;
  registerFormatHandler(&modFormatHandler());

  try {
    std::unique_ptr<ModuleRecord> record = loadModuleFile(infile);
    int status = ExitConverted;
    if (!record) {
      std::fprintf(messages, "%s\n", lastError());
      status = ExitFailed;
    } else if (!(toStandardOutput ? writeConvertedModule(binaryStandardOutput(), *record)
                                  : writeConvertedModule(outfile, *record))) {
      std::fprintf(messages, "%s\n", ErrorWritingFile);
      status = ExitFailed;
    }
    destroyModule(std::move(record));
    return status;
  } catch (const std::bad_alloc&) {
    // Whatever the heap refused on the way, the conversion failed for want
    // of memory.
    std::fprintf(messages, "%s\n", ErrorAllocatingMemory);
    return ExitFailed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> answered = tunepak::tools::answerFileToFileArguments(argc, argv, "tunepak", Usage, Help)) {
    return *answered;
  }
  return convert(argv[1], argv[2]);
}
