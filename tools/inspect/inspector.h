// tunepak-inspect: shows what a converted module file holds, or what
// converting a MOD module would keep and lose; as text, as a table of
// several files, as JSON, or as an SVG picture.
//
// The report functions take bytes and return text, with no I/O inside, so
// that a host without files (a browser page) can call them too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace tunepak::inspect {

inline constexpr int ExitOk = 0;
inline constexpr int ExitError = 1;

// The program's version, from the project's version.
const char* inspectorVersion();

// One input: the name it is shown by ("-" for standard input) and its bytes.
struct NamedInput {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
};

// What the program prints: `out` for standard output, `err` one line per
// error (each "tunepak-inspect: NAME: what"), and the exit status.
struct ReportText {
  int status = ExitOk;
  std::string out;
  std::string err;
};

// The text report of one input; with `tracks`, every pattern as 64 rows too.
ReportText textReport(const NamedInput& input, bool tracks);
// One line per input: format, size before and after, what conversion loses.
ReportText tableReport(std::span<const NamedInput> inputs);
// One JSON document: an array with one object per input, in order. A failed
// input has its object too ({"file", "format": null, "error"}) and an error line.
ReportText jsonReport(std::span<const NamedInput> inputs);
// The SVG picture of one input (a MOD: of its conversion) in `out`.
ReportText svgReport(const NamedInput& input);

// The whole program: `arguments` without the program name; `in` is standard
// input (in binary mode), read whole when a FILE is "-". Reports go to `out`, errors to `err` as one
// line each. ExitOk, or ExitError after any error. Uses the process-wide
// loader and sample store.
int runInspector(std::span<const std::string_view> arguments, std::FILE* in, std::ostream& out,
                 std::ostream& err);

// The text report of one file's bytes; `name` is used in error lines.
int inspectBytes(std::span<const std::uint8_t> bytes, bool tracks, std::string_view name, std::ostream& out,
                 std::ostream& err);

}  // namespace tunepak::inspect
