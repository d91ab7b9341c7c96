// The reports of tunepak-inspect on bytes in memory: what a converted module
// file holds, or what converting a MOD module would keep and lose; as text,
// as a table of several inputs, as JSON, or as an SVG picture. No I/O: the
// caller hands in the bytes and gets text back, so that a host without files
// (a browser page) reports as the program does.
//
// Each report loads a MOD through the process-wide loader, one load at a
// time; the sample store is not touched.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tunepak::inspect {

inline constexpr int ExitOk = 0;
inline constexpr int ExitError = 1;

// The program's name, in front of every error line.
inline constexpr std::string_view InspectorName = "tunepak-inspect";

// One input: the name it is shown by ("-" for standard input) and its bytes.
struct NamedInput {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
  std::string_view failure = {};  // not empty: the input could not be read, and why, naming it
                                  // ("cannot open NAME: No such file or directory")
  std::uint64_t unread = 0;       // bytes of the file past `bytes`, not read (no module is so long)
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
// Each report throws std::bad_alloc when the heap refuses what it needs.
ReportText jsonReport(std::span<const NamedInput> inputs);
// The SVG picture of one input (a MOD: of its conversion) in `out`.
ReportText svgReport(const NamedInput& input);

}  // namespace tunepak::inspect
