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

#include <tunepak/base/heap.h>
#include <tunepak/base/last_error.h>
#include <tunepak/base/output_config.h>
#include <tunepak/base/standard_streams.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/writer/converted_module_writer.h>
#include <tunepak/writer/file_replacement.h>

namespace {

constexpr int ExitConverted = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  using namespace tunepak;
  if (argc < 3) {
    std::printf("Usage: tunepak infile outfile\n");
    return ExitUsage;
  }
  const char* infile = argv[1];
  const char* outfile = argv[2];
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
}
