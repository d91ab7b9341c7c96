// tunepak-unpack infile outfile: writes a converted module file back as the
// four-channel MOD module that tunepak converts to it, byte for byte. "-" as
// infile is standard input, as outfile standard output.
//
// Messages and statuses are tunepak's: nothing after a success (status 0),
// one line naming the reason after a failure (status 1, and the output left
// as it was), the usage line after fewer than two arguments (status 2).
// Messages go to standard output, or to standard error when standard output
// carries the module.

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <tunepak/base/input_stream.h>
#include <tunepak/base/last_error.h>
#include <tunepak/base/standard_streams.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/writer/converted_module_reader.h>
#include <tunepak/writer/file_replacement.h>
#include <tunepak/writer/mod_writer.h>
#include "tools/common/program.h"

namespace {

using namespace tunepak;

constexpr int ExitUnpacked = 0;
constexpr int ExitFailed = 1;

constexpr const char* Usage = "Usage: tunepak-unpack infile outfile\n";
constexpr const char* Help =
    "Writes the converted module file infile back as the four-channel MOD module\n"
    "that tunepak converts to it, byte for byte, so that the song opens again in a\n"
    "tracker. The title, the sample names and the restart position, which the\n"
    "converted file has no place for, are left empty.\n"
    "\n"
    "  infile     a converted module file as tunepak writes it; - reads standard input\n"
    "  outfile    the MOD module to write, replaced whole or not at all; - writes\n"
    "             standard output\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "\n"
    "A file that no MOD converts to is refused with the reason. Messages go to\n"
    "standard output (standard error when outfile is -). Exit status: 0, 1 after\n"
    "an error, 2 after the usage line.\n";

constexpr const char* NotConverted = "Not a converted module file";
constexpr const char* NoModConverts = "No MOD converts to this file";

bool writeAll(const std::vector<std::uint8_t>& bytes, std::FILE* out) {
  return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0 &&
         std::ferror(out) == 0;
}

// Unpacks `infile` into `outfile`; the message of a failure, or an empty one.
std::string unpack(const char* infile, const char* outfile, bool toStandardOutput) {
  // A longer input is no conversion of a MOD, whatever follows.
  std::vector<std::uint8_t> bytes;
  const WholeInput input = readWholeInput(infile, bytes);
  if (input.fault == WholeInput::Fault::NoMemory) return ErrorAllocatingMemory;
  if (input.fault == WholeInput::Fault::TooLong || input.size > LargestModConversion) {
    return std::string(NoModConverts) + ": it is longer than " + std::to_string(LargestModConversion) +
           " bytes, the most a MOD's conversion takes";
  }
  if (!input) return ErrorOpeningFile;
  const ConvertedModuleResult read = readConvertedModule(bytes);
  if (!read) {
    if (hasModSignature(bytes)) return std::string(NotConverted) + ", but a MOD module";
    return std::string(NotConverted) + ": " + read.fault.describe();
  }
  std::vector<std::uint8_t> mod;
  std::string why;
  switch (unpackToMod(*read.file, mod, why)) {
    case UnpackResult::Unpacked:
      break;
    case UnpackResult::NoModConvertsToIt:
      return std::string(NoModConverts) + ": " + why;
    case UnpackResult::OutOfMemory:
      return ErrorAllocatingMemory;
  }
  const bool written = toStandardOutput ? writeAll(mod, binaryStandardOutput())
                                        : writeFileReplacing(outfile, [&](std::FILE* out) { return writeAll(mod, out); });
  return written ? std::string() : ErrorWritingFile;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> answered =
          tools::answerFileToFileArguments(argc, argv, "tunepak-unpack", Usage, Help)) {
    return *answered;
  }
  const char* infile = argv[1];
  const char* outfile = argv[2];
  const bool toStandardOutput = namesStandardStream(outfile);
  std::FILE* messages = toStandardOutput ? stderr : stdout;
  if (toStandardOutput && isTerminal(stdout)) {
    std::fprintf(messages, "%s\n", RefusingTerminal);
    return ExitFailed;
  }
  // A signal that ends the program half-way leaves no temporary.
  removeTemporaryOnSignals();
  std::string message;
  try {
    message = unpack(infile, outfile, toStandardOutput);
  } catch (const std::bad_alloc&) {
    message = ErrorAllocatingMemory;
  }
  if (message.empty()) return ExitUnpacked;
  std::fprintf(messages, "%s\n", message.c_str());
  return ExitFailed;
}
