#include <tunepak/writer/converted_module_writer.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include <tunepak/base/little_endian.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/writer/file_replacement.h>
#include <tunepak/writer/gathered_output.h>

namespace tunepak {

namespace {

std::size_t trackLength(const ModuleRecord& record, std::size_t i) {
  if (!record.tracks || i >= record.tracks->size()) return 0;
  return (*record.tracks)[i].size();
}

// Receives the file's bytes in order; remembers whether any write failed.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  void write(const std::uint8_t* bytes, std::size_t count) {
    if (count > 0 && !put(bytes, count)) ok_ = false;
  }
  bool ok() const { return ok_; }

 private:
  virtual bool put(const std::uint8_t* bytes, std::size_t count) = 0;
  bool ok_ = true;
};

// The tracks and sample blocks stay where they are while the file is
// written, so large ones go out from there, without a copy.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(std::FILE* file) : output_(file) {}
  bool finish() { return output_.flush(); }

 private:
  bool put(const std::uint8_t* bytes, std::size_t count) override {
    output_.add(bytes, count);
    return true;
  }
  GatheredOutput output_;
};

class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::vector<std::uint8_t>& out) : out_(out) {}

 private:
  bool put(const std::uint8_t* bytes, std::size_t count) override {
    out_.insert(out_.end(), bytes, bytes + count);
    return true;
  }
  std::vector<std::uint8_t>& out_;
};

void writeOffsets(ByteSink& sink, const std::uint32_t* offsets, std::size_t count) {
  constexpr std::size_t Batch = 256;
  std::uint8_t bytes[4 * Batch];
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(Batch, count - done);
    for (std::size_t i = 0; i < n; ++i) putLittleEndian32(bytes + 4 * i, offsets[done + i]);
    sink.write(bytes, 4 * n);
    done += n;
  }
}

// Everything before the sample blocks: the header, the track offsets, the
// tracks, the padding and the sample offsets.
void writeHead(ByteSink& sink, const ModuleRecord& record, const ConvertedModuleLayout& layout) {
  auto header = serializeRecord(record, layout.sampleTableOffset, layout.slots);
  sink.write(header.data(), header.size());
  writeOffsets(sink, layout.trackOffsets.data(), layout.trackOffsets.size());
  for (std::size_t i = 0; i < layout.trackOffsets.size(); ++i) {
    if (trackLength(record, i) > 0) sink.write((*record.tracks)[i].data(), trackLength(record, i));
  }
  const std::uint8_t padding[3] = {0, 0, 0};
  sink.write(padding, layout.sampleTableOffset - layout.trackAreaEnd);
  writeOffsets(sink, layout.sampleOffsets, WrittenSlots);
}

void writeFile(ByteSink& sink, const ModuleRecord& record, const ConvertedModuleLayout& layout) {
  writeHead(sink, record, layout);
  for (const SampleBlock* block : layout.blocks) {
    if (block != nullptr) sink.write(block->data(), block->size());
  }
}

// Where the file's sample blocks come from.
enum class SampleSource {
  Store,  // the store slots that the record's descriptors name
  Input,  // the input of a record loaded without its samples, read as a load reads it
};

// Numbers the record's samples with data in the file from 0, in descriptor
// order, each with its block: from the store, the block in the slot its
// descriptor names (a descriptor naming none is left out); from the input,
// the block its data becomes. The other descriptors keep their slot as it
// is. False when more samples than the file's slots have data.
bool placeSamples(const ModuleRecord& record, ConvertedModuleLayout& layout, SampleSource source) {
  std::size_t next = 0;
  for (std::size_t k = 0; k < DescriptorCount; ++k) {
    const SampleDescriptor& d = record.samples[k];
    layout.slots[k] = d.slot;
    if (!hasSampleData(record, k)) continue;
    const SampleBlock* block = source == SampleSource::Store ? sampleStore().block(d.slot) : nullptr;
    if (source == SampleSource::Store && block == nullptr) continue;
    if (next == WrittenSlots) return false;
    layout.slots[k] = static_cast<std::uint16_t>(next);
    layout.descriptors[next] = static_cast<std::uint8_t>(k);
    layout.blocks[next] = block;
    layout.blockSizes[next++] = block != nullptr ? block->size() : std::uint64_t{d.length} + GuardSize;
  }
  return true;
}

bool computeLayout(const ModuleRecord& record, ConvertedModuleLayout& layout, SampleSource source) {
  if (!allocationAllowed()) return false;
  try {
    layout.trackOffsets.assign(record.trackCount, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::uint64_t offset = RecordSize + 4ull * record.trackCount;
  for (std::size_t i = 0; i < record.trackCount; ++i) {
    layout.trackOffsets[i] = static_cast<std::uint32_t>(offset);
    offset += trackLength(record, i);
  }
  layout.trackAreaEnd = static_cast<std::uint32_t>(offset);
  offset = (offset + 3) & ~std::uint64_t{3};
  layout.sampleTableOffset = static_cast<std::uint32_t>(offset);
  offset += SampleOffsetTableSize;
  if (!placeSamples(record, layout, source)) return false;
  for (std::size_t k = 0; k < WrittenSlots; ++k) {
    layout.sampleOffsets[k] = layout.blockSizes[k] != 0 ? static_cast<std::uint32_t>(offset) : 0;
    offset += layout.blockSizes[k];
  }
  layout.fileSize = static_cast<std::uint32_t>(offset);
  return offset <= UINT32_MAX;
}

// Empties `file` and makes room in it for the whole file; false when the
// heap refuses.
bool reserveFile(std::vector<std::uint8_t>& file, const ConvertedModuleLayout& layout) {
  file.clear();
  if (!allocationAllowed()) return false;
  try {
    file.reserve(layout.fileSize);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace

bool computeLayout(const ModuleRecord& record, ConvertedModuleLayout& layout) {
  return computeLayout(record, layout, SampleSource::Store);
}

bool writeConvertedModule(std::FILE* out, const ModuleRecord& record) {
  ConvertedModuleLayout layout;
  if (!computeLayout(record, layout)) return false;
  FileSink sink(out);
  writeFile(sink, record, layout);
  return sink.finish() && std::fflush(out) == 0 && sink.ok() && std::ferror(out) == 0;
}

std::vector<std::uint8_t> convertedModuleBytes(const ModuleRecord& record) {
  std::vector<std::uint8_t> bytes;
  convertedModuleBytes(record, bytes);
  return bytes;
}

bool convertedModuleBytes(const ModuleRecord& record, std::vector<std::uint8_t>& file) {
  file.clear();
  ConvertedModuleLayout layout;
  if (!computeLayout(record, layout, SampleSource::Store) || !reserveFile(file, layout)) return false;
  MemorySink sink(file);
  writeFile(sink, record, layout);
  return true;
}

bool convertedModuleBytes(const ModuleRecord& record, InputStream& samples, std::vector<std::uint8_t>& file) {
  file.clear();
  ConvertedModuleLayout layout;
  if (!computeLayout(record, layout, SampleSource::Input) || !reserveFile(file, layout)) return false;
  MemorySink sink(file);
  writeHead(sink, record, layout);
  for (std::size_t slot = 0; slot < WrittenSlots && layout.blockSizes[slot] != 0; ++slot) {
    const SampleDescriptor& d = record.samples[layout.descriptors[slot]];
    seekToSampleData(samples, d);
    if (!appendSampleBlock(samples, d.length, d.loopStart, d.loopEnd, d.flags, file)) {
      file.clear();
      return false;
    }
  }
  return true;
}

bool writeConvertedModule(const char* path, const ModuleRecord& record) {
  return writeFileReplacing(path, [&](std::FILE* file) { return writeConvertedModule(file, record); });
}

}  // namespace tunepak
