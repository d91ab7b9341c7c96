/*
 * Runs one load at a time around file-level state: load points loadStream at the input and clears
 * loadRecord, and the handlers reach both through currentStream and workingRecord. runHandlers
 * picks a handler and lets it fill the record, loadSamples reads the sample data from there on,
 * and the finished record is moved out to the caller. Because the state is shared, loads must not
 * overlap or nest.
 */
#include <tunepak/loader/load_sequence.h>

#include <new>

#include <tunepak/base/last_error.h>
#include <tunepak/loader/track_encoder.h>
#include <tunepak/samples/sample_store.h>

namespace tunepak {

namespace {

FormatHandler* handlerList = nullptr;
InputStream* loadStream = nullptr;
ModuleRecord loadRecord;

}  // namespace

void registerFormatHandler(FormatHandler* handler) {
  handler->next = handlerList;
  handlerList = handler;
}

void resetFormatHandlers() { handlerList = nullptr; }

InputStream& currentStream() { return *loadStream; }
ModuleRecord& workingRecord() { return loadRecord; }

void seekInput(InputStream& stream, std::uint64_t position) { stream.seek(position); }

ByteBlock allocateZeroed(std::size_t count, std::size_t size) {
  ByteBlock block;
  // Dividing first keeps count * size from wrapping around to a small block; size 0 is tested
  // before that to avoid dividing by zero.
  if (size == 0 || count <= SIZE_MAX / size) block = ByteBlock::allocate(count * size);
  if (!block) setLastError(ErrorAllocatingMemory);
  return block;
}

int allocateTrackTable() {
  if (allocationAllowed()) {
    try {
      loadRecord.tracks = std::make_unique<TrackTable>(loadRecord.trackCount);
      return 1;
    } catch (const std::bad_alloc&) {
    }
  }
  // Reached both when allocation is not allowed and when it throws.
  setLastError(ErrorAllocatingMemory);
  return 0;
}

int runHandlers() {
  FormatHandler* chosen = nullptr;
  for (FormatHandler* handler = handlerList; handler != nullptr; handler = handler->next) {
    // An earlier detect may have moved the stream, so each handler starts at the first byte.
    seekInput(*loadStream, 0);
    if (handler->detect() != 0) {
      chosen = handler;
      break;
    }
  }
  if (chosen == nullptr) {
    setLastError(ErrorUnknownFormat);
    return 0;
  }
  if (openTrackEncoder() == 0) return 0;
  int result = chosen->init();
  if (result != 0) {
    seekInput(*loadStream, 0);
    result = chosen->load();
  }
  // Runs after a failed init or load too, so a handler's cleanup has to cope with buffers that
  // were never allocated.
  chosen->cleanup();
  closeTrackEncoder();
  return result;
}

bool hasSampleData(const ModuleRecord& record, std::size_t k) {
  return k < record.sampleCount && k < DescriptorCount && record.samples[k].length != 0;
}

void seekToSampleData(InputStream& stream, const SampleDescriptor& d) {
  if (d.dataOffset != 0) seekInput(stream, d.dataOffset);
}

int loadSamples() {
  for (std::size_t k = 0; k < DescriptorCount; ++k) {
    if (!hasSampleData(loadRecord, k)) continue;
    SampleDescriptor& d = loadRecord.samples[k];
    seekToSampleData(*loadStream, d);
    d.slot = loadSampleAndUpdate(*loadStream, d.length, d.loopStart, d.loopEnd, d.flags);
    // Bit 15 marks a failed read; such a slot is never handed to sampleSlots.
    if ((d.slot & 0x8000) != 0) {
      releaseSamples(loadRecord);  // the samples read so far go with the load
      return 0;
    }
    loadRecord.sampleSlots.take(d.slot);
  }
  return 1;
}

namespace {

std::unique_ptr<ModuleRecord> load(InputStream& stream, bool withSamples) {
  loadStream = &stream;
  clearLastError();
  loadRecord.clear();

  std::unique_ptr<ModuleRecord> result;
  if (runHandlers() != 0 && (!withSamples || loadSamples() != 0)) {
    if (allocationAllowed()) result.reset(new (std::nothrow) ModuleRecord);
    if (result) {
      *result = std::move(loadRecord);  // the new record takes the track table and the sample slots
    } else {
      setLastError(ErrorAllocatingMemory);
    }
  }
  // loadRecord is static and would otherwise keep a failed load's tracks and slots after the
  // return.
  if (!result) {
    releaseTracks(loadRecord);
    releaseSamples(loadRecord);
  }
  loadStream = nullptr;
  return result;
}

}  // namespace

std::unique_ptr<ModuleRecord> loadModuleStream(InputStream& stream) { return load(stream, true); }

std::unique_ptr<ModuleRecord> loadModuleWithoutSamples(InputStream& stream) { return load(stream, false); }

std::unique_ptr<ModuleRecord> loadModuleFile(const char* path) {
  std::unique_ptr<InputStream> stream = openInputStream(path);
  if (!stream) return nullptr;  // openInputStream has set the reason
  return loadModuleStream(*stream);  // the stream closes when it goes out of scope
}

}  // namespace tunepak
