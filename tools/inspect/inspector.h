// tunepak-inspect: shows what a converted module file holds, or what
// converting a MOD module would keep and lose; as text, as a table of
// several files, as JSON, or as an SVG picture. The reports themselves are
// the library's (<tunepak/inspect/reports.h>); this is the program around
// them: its arguments, its files and its output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include <tunepak/inspect/reports.h>

namespace tunepak::inspect {

// The program's version, from the project's version.
const char* inspectorVersion();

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
