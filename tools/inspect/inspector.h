// tunepak-inspect FILE: shows what a converted module file holds, or what
// converting a MOD module would keep and lose.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>

namespace tunepak::inspect {

inline constexpr int ExitOk = 0;
inline constexpr int ExitError = 1;

// The program's version, from the project's version.
const char* inspectorVersion();

// The whole program: `arguments` without the program name. Reports go to
// `out`, errors to `err` as one line each. ExitOk, or ExitError after any
// error. Uses the process-wide loader and sample store.
int runInspector(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err);

// Inspects the bytes of one file; `name` is used in error lines.
int inspectBytes(std::span<const std::uint8_t> bytes, bool tracks, std::string_view name, std::ostream& out,
                 std::ostream& err);

}  // namespace tunepak::inspect
