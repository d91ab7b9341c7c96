// One input, analysed once for every report: a MOD with its conversion and
// what the conversion loses, or a converted module file, or why it is
// neither. No I/O: the caller hands in the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tunepak/loader/module_record.h>
#include <tunepak/inspect/mod_report.h>
#include <tunepak/writer/converted_module_reader.h>

namespace tunepak::inspect {

struct Inspection {
  enum class Kind { Mod, Converted, Failed };

  Kind kind = Kind::Failed;
  std::string error;                       // Failed: what is wrong, one line
  std::span<const std::uint8_t> input;     // the bytes inspected; the caller keeps them alive
  std::unique_ptr<ModuleRecord> record;    // Mod: the loaded record, its tracks released; it names no slot
  ModFindings findings;                    // Mod: what the conversion changes or drops
  LostMetadata metadata;                   // Mod: what the converted file has no place for
  std::vector<std::uint8_t> convertedBytes;      // Mod: the conversion
  std::optional<ConvertedModuleFile> converted;  // Mod: of convertedBytes; Converted: of input
  std::uint64_t unread = 0;  // bytes of the file past `input`, not read

  // The size of the file inspected.
  std::uint64_t fileSize() const { return input.size() + unread; }

  // The MOD loses nothing, of the music or beside it.
  bool nothingLost() const { return findings.empty() && metadata.empty(); }
};

// Loads `bytes` as a MOD (through the process-wide loader; its samples go
// straight from `bytes` into the conversion, and the sample store is not
// touched) or, when they are no MOD, reads them as a converted module file.
// `unread`: bytes of the file that follow `bytes` and were not read (a file
// longer than any module). Throws std::bad_alloc when the heap refuses what
// the inspection needs. Moving the result keeps its views valid.
Inspection inspectInput(std::span<const std::uint8_t> bytes, std::uint64_t unread = 0);

}  // namespace tunepak::inspect
