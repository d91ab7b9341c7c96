// The list of format handlers and the load sequence that turns an input
// stream into a finished song record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <tunepak/base/export.h>
#include <tunepak/base/input_stream.h>
#include <tunepak/loader/module_record.h>

namespace tunepak TUNEPAK_API {

// One module format. Its operations take no arguments: they read
// currentStream() and fill workingRecord(). `init` and `load` set LastError
// before they return 0; `detect` returning 0 sets nothing.
struct FormatHandler {
  FormatHandler* next = nullptr;   // next handler in the list
  const char* label1 = nullptr;    // never read
  const char* label2 = nullptr;    // never read
  int (*init)() = nullptr;         // prepares work buffers; non-zero on success
  int (*detect)() = nullptr;       // non-zero when currentStream() holds this format
  int (*load)() = nullptr;         // fills workingRecord(); non-zero on success
  void (*cleanup)() = nullptr;     // releases what init and load allocated
};

// Puts `handler` in front of the list, so that it is tried first.
// A handler is registered once.
void registerFormatHandler(FormatHandler* handler);

// Empties the handler list (for tests; nothing in a run takes handlers out).
void resetFormatHandlers();

// Opens the input named `path` with openInputStream ("-": standard input; a
// pipe or another stream that cannot seek is read whole first), loads from it
// and closes it. A new record, or null with lastError() set ("Error opening
// file" when it cannot be opened or read).
std::unique_ptr<ModuleRecord> loadModuleFile(const char* path);

// Loads from a stream whose position 0 is the module's first byte. A new
// record owning its tracks and the sample store slots of its samples (the
// lowest free ones, in descriptor order), which go when the record goes; or
// null with lastError() set, and then the tracks built and the samples read
// so far are freed again.
std::unique_ptr<ModuleRecord> loadModuleStream(InputStream& stream);

// As loadModuleStream, without the samples' data: the record holds no slot
// and its descriptors name none, and the stream is left where the format
// handler leaves it, at the first sample's data (see seekToSampleData), for
// a caller that takes the samples from there itself.
std::unique_ptr<ModuleRecord> loadModuleWithoutSamples(InputStream& stream);

// True when descriptor k of `record` is one whose data a load reads: one of
// the leading sampleCount, with a length.
bool hasSampleData(const ModuleRecord& record, std::size_t k);

// Where a load reads the data of sample `d`, in descriptor order: at its
// dataOffset, or where the stream stands when that is 0 (the data following
// the previous sample's).
void seekToSampleData(InputStream& stream, const SampleDescriptor& d);

// Chooses and runs the first handler that detects the stream; non-zero on success.
int runHandlers();

// Reads every described sample's data into the sample store, the slots held
// by workingRecord(); non-zero on success. On failure the samples read so far
// are freed again.
int loadSamples();

// Gives workingRecord() a track table of trackCount empty entries; non-zero on
// success, 0 with "Error allocating memory".
int allocateTrackTable();

// A zero-filled block of count * size bytes, or an empty block with
// "Error allocating memory" set.
ByteBlock allocateZeroed(std::size_t count, std::size_t size);

// Moves the stream to an absolute position.
void seekInput(InputStream& stream, std::uint64_t position);

// The stream of the load in progress, and the record it is building.
InputStream& currentStream();
ModuleRecord& workingRecord();

}  // namespace tunepak
