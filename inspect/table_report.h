// Several files at a glance: one line per file with its size before and
// after conversion and, in a few words, what the conversion loses.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <tunepak/inspect/inspection.h>

namespace tunepak::inspect {

// What converting loses, in a few words: the music's losses counted by kind,
// then "not kept:" and the metadata; "nothing" when nothing is lost; "-" for
// a converted file or a failed inspection.
std::string lossSummary(const Inspection& inspection);

struct TableEntry {
  std::string_view name;
  const Inspection* inspection = nullptr;
};

// A heading line and one line per entry: name, format (MOD, converted or
// error), the size before and after conversion ("-" where there is none),
// and the loss summary. Ends with a newline.
std::string inspectionTable(std::span<const TableEntry> entries);

}  // namespace tunepak::inspect
