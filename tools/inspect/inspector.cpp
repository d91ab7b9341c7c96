/*
 * Turns a command line into one report. The arguments are sorted into Options and checked for
 * combinations that do not fit, then the inputs are read whole and handed to the JSON, SVG, table
 * or text report. A report comes back as output text, error text and a status, and is written out
 * after it is complete, so wrong arguments or a lack of memory leave no half-printed report. Usage
 * errors return before any input is read.
 */
#include "tools/inspect/inspector.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <tunepak/base/input_stream.h>
#include <tunepak/writer/file_replacement.h>
#include "tools/common/program.h"

namespace tunepak::inspect {

namespace {

constexpr std::string_view Program = InspectorName;
constexpr std::string_view StandardStream = "-";

// Each line ends in a newline because the usage error text appends this as it stands.
constexpr const char* Usage =
    "Usage: tunepak-inspect [--tracks] FILE\n"
    "       tunepak-inspect FILE FILE...\n"
    "       tunepak-inspect --json FILE...\n"
    "       tunepak-inspect --svg OUT.svg FILE\n";
constexpr const char* HelpText =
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
    "  --         end the options: every argument after it is a FILE\n"
    "\n"
    "Reports go to standard output, errors to standard error. Exit status: 0, 1\n"
    "after an error, 2 when the arguments are wrong.\n";

std::string errorLine(std::string_view message) { return std::string(Program) + ": " + std::string(message) + "\n"; }

// Returns the status so that a caller can report and leave in one statement.
int fail(std::ostream& err, std::string_view message) {
  err << errorLine(message);
  return ExitError;
}

int usageError(std::ostream& err, std::string_view what) {
  err << tools::usageErrorText(Program, what, Usage);
  return tools::ExitUsage;
}

// True when every byte of `text` reached `path`, which is created or
// replaced as a whole: a failed write leaves what stood there.
bool writeWholeFile(const std::string& path, const std::string& text) {
  // The flush belongs to the test: fwrite may merely have filled the buffer, and a full disk would
  // show up when it is emptied. A false result here makes the replacement fail.
  return writeFileReplacing(path.c_str(), [&](std::FILE* out) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
  });
}

struct Options {
  bool tracks = false;
  bool json = false;
  bool svg = false;
  std::string svgPath;
  // Views of the caller's arguments, which have to outlive the run.
  std::vector<std::string_view> files;
};

}  // namespace

const char* inspectorVersion() { return tools::projectVersion(); }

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
    // "-" is not an option and lands here as a file name, as does anything after "--", even
    // "--json".
    if (optionsEnded || !tools::isOption(argument)) {
      options.files.push_back(argument);
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      out << Usage << HelpText << Program << " " << inspectorVersion() << "\n";
      // Answers at once, whatever follows; a wrong option before it has already ended the run.
      return ExitOk;
    }
    if (argument == "--version") {
      out << tools::versionText(Program);
      return ExitOk;
    }
    if (argument == "--tracks") {
      options.tracks = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--svg" || argument.starts_with("--svg=")) {
      // Checked before the index moves on to the next argument, which would otherwise be read past
      // the end.
      if (argument == "--svg" && a + 1 == arguments.size()) return usageError(err, "--svg needs OUT.svg");
      options.svg = true;
      // The separate form takes the next argument whatever it looks like and skips it in the loop;
      // the joined form drops the six characters of "--svg=", so "--svg=a.svg" gives "a.svg".
      options.svgPath = argument == "--svg" ? std::string(arguments[++a]) : std::string(argument.substr(6));
      // Catches "--svg=" with nothing after it, and an empty argument after "--svg".
      if (options.svgPath.empty()) return usageError(err, "--svg needs OUT.svg");
    } else if (argument == "--") {
      optionsEnded = true;
    } else {
      err << tools::unknownOptionText(Program, argument, Usage);
      return tools::ExitUsage;
    }
  }
  if (options.files.empty()) return usageError(err, "no FILE given");
  if (options.json && options.svg) return usageError(err, "--json and --svg do not go together");
  if (options.tracks && (options.json || options.svg)) return usageError(err, "--tracks goes with the text report only");
  // The check above has ruled out both options together, so the message can name the one that was
  // given.
  if (options.files.size() > 1 && (options.tracks || options.svg)) {
    return usageError(err, std::string(options.svg ? "--svg" : "--tracks") + " takes one FILE");
  }

  // Every file is read whole first; one that cannot be read is an input
  // that failed.
  std::vector<std::vector<std::uint8_t>> contents(options.files.size());
  std::vector<std::string> failures(options.files.size());
  std::vector<NamedInput> inputs;
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    const std::string_view name = options.files[i];
    // A view need not end in a zero byte, so the path is copied into a string that lives until the
    // call returns.
    const WholeInput read = name == StandardStream ? readWholeStream(in, contents[i])
                                                   : readWholeInput(std::string(name).c_str(), contents[i]);
    // Lack of memory ends the whole run through the caller's handler; other faults are kept as
    // text with their input, and the remaining files are still read.
    if (read.fault == WholeInput::Fault::NoMemory) throw std::bad_alloc();
    failures[i] = describeInputFault(read, name);
    inputs.push_back(NamedInput{name, contents[i], failures[i], read.unread(contents[i].size())});
  }

  ReportText report;
  if (options.json) {
    report = jsonReport(inputs);
  } else if (options.svg) {
    report = svgReport(inputs[0]);
  } else if (inputs.size() > 1) {
    report = tableReport(inputs);
  } else {
    report = textReport(inputs[0], options.tracks);
  }
  // A report that failed never touches OUT.svg. With "-" as the path this is skipped and the
  // picture goes to `out` below like other reports.
  if (options.svg && report.status == ExitOk && options.svgPath != StandardStream) {
    if (!writeWholeFile(options.svgPath, report.out)) return fail(err, options.svgPath + ": cannot write the file");
    // The picture is in its file now and must not be printed as well; error text and status still
    // go the usual way.
    report.out.clear();
  }
  out << report.out;
  err << report.err;
  return report.status;
}

}  // namespace tunepak::inspect
