#include "tools/inspect/inspector.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/last_error.h"
#include "loader/load_sequence.h"
#include "loader/mod_reader.h"
#include "samples/sample_store.h"
#include "tools/inspect/converted_report.h"
#include "tools/inspect/mod_report.h"
#include "writer/converted_module_reader.h"
#include "writer/converted_module_writer.h"

#ifndef TUNEPAK_VERSION
#error "TUNEPAK_VERSION must be defined by the build"
#endif

namespace tunepak::inspect {

namespace {

constexpr std::string_view Program = "tunepak-inspect";

constexpr const char* HelpText =
    "Usage: tunepak-inspect [--tracks] FILE\n"
    "Shows what a converted module file holds, or what converting a MOD module would\n"
    "keep and lose.\n"
    "\n"
    "  FILE       a converted module file, as tunepak writes it: prints the song\n"
    "             fields, orders, samples and the sizes of the track and sample\n"
    "             areas; a broken file is reported with its first broken rule and\n"
    "             that rule's byte offset\n"
    "             or a four-channel MOD module: prints what converting it changes\n"
    "             or drops, each cell as pattern/row/channel, and the sizes before\n"
    "             and after\n"
    "  --tracks   also print every pattern as 64 rows of cells: note and octave,\n"
    "             instrument, effect and parameter, in hex (for a MOD: as converted)\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "\n"
    "Reports go to standard output, errors to standard error. Exit status: 0, or 1\n"
    "after an error.\n";

int fail(std::ostream& err, std::string_view message) {
  err << Program << ": " << message << "\n";
  return ExitError;
}

// False when the file cannot be opened or read (a directory included).
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) return false;
  std::uint8_t chunk[16384];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return std::ferror(in.get()) == 0;
}

// Loads `bytes` as a module with the MOD handler; null with lastError() set
// when it is not one or fails to load.
std::unique_ptr<ModuleRecord> loadAsMod(std::span<const std::uint8_t> bytes) {
  resetFormatHandlers();
  registerFormatHandler(&modFormatHandler());
  sampleStore().clear();
  MemoryInputStream stream(bytes);
  return loadModuleStream(stream);
}

}  // namespace

const char* inspectorVersion() { return TUNEPAK_VERSION; }

int inspectBytes(std::span<const std::uint8_t> bytes, bool tracks, std::string_view name, std::ostream& out,
                 std::ostream& err) {
  const std::string where(name);
  std::unique_ptr<ModuleRecord> record = loadAsMod(bytes);
  if (record) {
    const std::vector<std::uint8_t> convertedBytes = convertedModuleBytes(*record);
    ConvertedModuleResult converted = readConvertedModule(convertedBytes);
    sampleStore().clear();
    if (!converted) return fail(err, where + ": its conversion is broken: " + converted.fault.describe());
    printModReport(bytes, *record, *converted.file, out);
    if (tracks) printTrackGrids(*converted.file, out);
    return ExitOk;
  }
  if (lastError() != std::string_view(ErrorUnknownFormat)) {
    sampleStore().clear();
    return fail(err, where + ": " + lastError());
  }
  ConvertedModuleResult converted = readConvertedModule(bytes);
  if (!converted) {
    return fail(err, where + ": not a MOD, and a broken converted module file: " + converted.fault.describe());
  }
  printConvertedSummary(*converted.file, out);
  if (tracks) printTrackGrids(*converted.file, out);
  return ExitOk;
}

int runInspector(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err) {
  bool tracks = false;
  bool optionsEnded = false;
  std::vector<std::string_view> files;
  for (std::string_view argument : arguments) {
    if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      if (argument == "--help" || argument == "-h") {
        out << HelpText << Program << " " << inspectorVersion() << "\n";
        return ExitOk;
      }
      if (argument == "--version") {
        out << Program << " " << inspectorVersion() << "\n";
        return ExitOk;
      }
      if (argument == "--tracks") {
        tracks = true;
      } else if (argument == "--") {
        optionsEnded = true;
      } else {
        return fail(err, "unknown option " + std::string(argument) + " (see --help)");
      }
      continue;
    }
    files.push_back(argument);
  }
  if (files.empty()) return fail(err, "no FILE given (see --help)");
  if (files.size() > 1) return fail(err, "one FILE at a time (see --help)");

  const std::string path(files[0]);
  std::vector<std::uint8_t> bytes;
  if (!readWholeFile(path, bytes)) return fail(err, path + ": cannot read the file");
  return inspectBytes(bytes, tracks, path, out, err);
}

}  // namespace tunepak::inspect
