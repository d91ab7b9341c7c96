// The facts of the text reports as JSON, for build scripts and asset
// pipelines. Keys are named like the fields of the song record; the README
// and the manual page list them.
#pragma once

#include <string_view>

#include <tunepak/inspect/inspection.h>
#include <tunepak/inspect/json_writer.h>

namespace tunepak::inspect {

// One object for `inspection` of the file called `name`: for a converted
// file its header fields, orders, pans, every descriptor and the sizes; for
// a MOD its own fields, the sizes before and after, every loss with its
// places, the metadata not kept and its conversion as a converted file's
// object; for a failed one its error.
void writeInspectionJson(JsonWriter& json, const Inspection& inspection, std::string_view name);

}  // namespace tunepak::inspect
