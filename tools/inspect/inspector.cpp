#include "tools/inspect/inspector.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include <tunepak/base/input_stream.h>
#include "tools/inspect/converted_report.h"
#include "tools/inspect/inspection.h"
#include "tools/inspect/json_report.h"
#include "tools/inspect/mod_report.h"
#include "tools/inspect/svg_picture.h"
#include "tools/inspect/table_report.h"
#include <tunepak/writer/file_replacement.h>

#ifndef TUNEPAK_VERSION
#error "TUNEPAK_VERSION must be defined by the build"
#endif

namespace tunepak::inspect {

namespace {

constexpr std::string_view Program = "tunepak-inspect";
constexpr std::string_view StandardStream = "-";
constexpr const char* CannotRead = "cannot read the file";

constexpr const char* HelpText =
    "Usage: tunepak-inspect [--tracks] FILE\n"
    "       tunepak-inspect FILE FILE...\n"
    "       tunepak-inspect --json FILE...\n"
    "       tunepak-inspect --svg OUT.svg FILE\n"
    "Shows what a converted module file holds, or what converting a MOD module would\n"
    "keep and lose.\n"
    "\n"
    "  FILE       a converted module file, as tunepak writes it: prints the song\n"
    "             fields, orders, samples and the sizes of the track and sample\n"
    "             areas; a broken file is reported with its first broken rule and\n"
    "             that rule's byte offset\n"
    "             or a four-channel MOD module: prints what converting it changes\n"
    "             or drops, each cell as pattern/row/channel, what the converted\n"
    "             file has no place for (title, sample names, restart position),\n"
    "             and the sizes before and after\n"
    "             - reads standard input\n"
    "  FILE...    several files: a table, one line per file with its size before\n"
    "             and after conversion and what converting it loses\n"
    "  --tracks   also print every pattern as 64 rows of cells: note and octave,\n"
    "             instrument, effect and parameter, in hex (for a MOD: as converted)\n"
    "  --json     the same facts as one JSON document: an array with one object\n"
    "             per FILE, in the order given\n"
    "  --svg OUT.svg\n"
    "             draw FILE into OUT.svg (- for standard output): the file's make-up\n"
    "             to scale and every sample's waveform with its loop and guard\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "\n"
    "Reports go to standard output, errors to standard error. Exit status: 0, or 1\n"
    "after an error.\n";

std::string errorLine(std::string_view message) { return std::string(Program) + ": " + std::string(message) + "\n"; }

int fail(std::ostream& err, std::string_view message) {
  err << errorLine(message);
  return ExitError;
}

// One input's name and its inspection.
struct Entry {
  std::string_view name;
  Inspection inspection;
};

Inspection failedInspection(std::string error) {
  Inspection inspection;
  inspection.error = std::move(error);
  return inspection;
}

std::vector<Entry> inspectAll(std::span<const NamedInput> inputs) {
  std::vector<Entry> entries;
  entries.reserve(inputs.size());
  for (const NamedInput& input : inputs) entries.push_back(Entry{input.name, inspectInput(input.bytes)});
  return entries;
}

// The error line of a failed entry, and the status it gives.
void addError(const Entry& entry, ReportText& report) {
  if (entry.inspection.kind != Inspection::Kind::Failed) return;
  report.err += errorLine(std::string(entry.name) + ": " + entry.inspection.error);
  report.status = ExitError;
}

ReportText textOf(const Entry& entry, bool tracks) {
  ReportText report;
  const Inspection& inspection = entry.inspection;
  addError(entry, report);
  if (inspection.kind == Inspection::Kind::Failed) return report;
  std::ostringstream out;
  if (inspection.kind == Inspection::Kind::Mod) {
    printModReport(inspection.input, *inspection.record, *inspection.converted, out);
  } else {
    printConvertedSummary(*inspection.converted, out);
  }
  if (tracks) printTrackGrids(*inspection.converted, out);
  report.out = out.str();
  return report;
}

ReportText tableOf(const std::vector<Entry>& entries) {
  std::vector<TableEntry> rows;
  for (const Entry& e : entries) rows.push_back(TableEntry{e.name, &e.inspection});
  ReportText report;
  report.out = inspectionTable(rows);
  for (const Entry& e : entries) addError(e, report);
  return report;
}

ReportText jsonOf(const std::vector<Entry>& entries) {
  JsonWriter json;
  json.beginArray();
  for (const Entry& e : entries) writeInspectionJson(json, e.inspection, e.name);
  json.endArray();
  ReportText report;
  report.out = json.text();
  for (const Entry& e : entries) addError(e, report);
  return report;
}

ReportText svgOf(const Entry& entry) {
  ReportText report;
  const Inspection& inspection = entry.inspection;
  addError(entry, report);
  if (inspection.kind == Inspection::Kind::Failed) return report;
  std::string caption(entry.name);
  if (inspection.kind == Inspection::Kind::Mod) {
    caption += ": MOD";
    if (!inspection.metadata.title.empty()) caption += " " + quotedName(inspection.metadata.title);
    caption += ", as converted";
  } else {
    caption += ": converted module file";
  }
  report.out = svgPicture(*inspection.converted, caption);
  return report;
}

// True when every byte of `text` reached `path`, which is created or
// replaced as a whole: a failed write leaves what stood there.
bool writeWholeFile(const std::string& path, const std::string& text) {
  return writeFileReplacing(path.c_str(), [&](std::FILE* out) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
  });
}

struct Options {
  bool tracks = false;
  bool json = false;
  bool svg = false;
  std::string svgPath;
  std::vector<std::string_view> files;
};

}  // namespace

const char* inspectorVersion() { return TUNEPAK_VERSION; }

ReportText textReport(const NamedInput& input, bool tracks) {
  return textOf(Entry{input.name, inspectInput(input.bytes)}, tracks);
}

ReportText tableReport(std::span<const NamedInput> inputs) { return tableOf(inspectAll(inputs)); }

ReportText jsonReport(std::span<const NamedInput> inputs) { return jsonOf(inspectAll(inputs)); }

ReportText svgReport(const NamedInput& input) { return svgOf(Entry{input.name, inspectInput(input.bytes)}); }

int inspectBytes(std::span<const std::uint8_t> bytes, bool tracks, std::string_view name, std::ostream& out,
                 std::ostream& err) {
  const ReportText report = textReport(NamedInput{name, bytes}, tracks);
  out << report.out;
  err << report.err;
  return report.status;
}

int runInspector(std::span<const std::string_view> arguments, std::FILE* in, std::ostream& out,
                 std::ostream& err) {
  Options options;
  bool optionsEnded = false;
  for (std::size_t a = 0; a < arguments.size(); ++a) {
    const std::string_view argument = arguments[a];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      options.files.push_back(argument);
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      out << HelpText << Program << " " << inspectorVersion() << "\n";
      return ExitOk;
    }
    if (argument == "--version") {
      out << Program << " " << inspectorVersion() << "\n";
      return ExitOk;
    }
    if (argument == "--tracks") {
      options.tracks = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--svg" || argument.starts_with("--svg=")) {
      if (argument == "--svg" && a + 1 == arguments.size()) return fail(err, "--svg needs OUT.svg (see --help)");
      options.svg = true;
      options.svgPath = argument == "--svg" ? std::string(arguments[++a]) : std::string(argument.substr(6));
      if (options.svgPath.empty()) return fail(err, "--svg needs OUT.svg (see --help)");
    } else if (argument == "--") {
      optionsEnded = true;
    } else {
      return fail(err, "unknown option " + std::string(argument) + " (see --help)");
    }
  }
  if (options.files.empty()) return fail(err, "no FILE given (see --help)");
  if (options.json && options.svg) return fail(err, "--json and --svg do not go together (see --help)");
  if (options.tracks && (options.json || options.svg)) {
    return fail(err, "--tracks goes with the text report only (see --help)");
  }
  if (options.files.size() > 1 && (options.tracks || options.svg)) {
    return fail(err, std::string(options.svg ? "--svg" : "--tracks") + " takes one FILE (see --help)");
  }

  // Every file is read whole first; one that cannot be read is an entry
  // that failed.
  std::vector<std::vector<std::uint8_t>> contents(options.files.size());
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    const std::string_view name = options.files[i];
    const bool read = name == StandardStream ? readWholeStream(in, contents[i])
                                             : readWholeInput(std::string(name).c_str(), contents[i]);
    entries.push_back(Entry{name, read ? inspectInput(contents[i]) : failedInspection(CannotRead)});
  }

  ReportText report;
  if (options.json) {
    report = jsonOf(entries);
  } else if (options.svg) {
    report = svgOf(entries[0]);
  } else if (entries.size() > 1) {
    report = tableOf(entries);
  } else {
    report = textOf(entries[0], options.tracks);
  }
  if (options.svg && report.status == ExitOk && options.svgPath != StandardStream) {
    if (!writeWholeFile(options.svgPath, report.out)) return fail(err, options.svgPath + ": cannot write the file");
    report.out.clear();
  }
  out << report.out;
  err << report.err;
  return report.status;
}

}  // namespace tunepak::inspect
