#include <tunepak/writer/converted_module_writer.h>

#include <new>
#include <stdexcept>
#include <string>

#include <tunepak/base/little_endian.h>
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
  std::uint8_t bytes[4];
  for (std::size_t i = 0; i < count; ++i) {
    putLittleEndian32(bytes, offsets[i]);
    sink.write(bytes, 4);
  }
}

void writeFile(ByteSink& sink, const ModuleRecord& record, const ConvertedModuleLayout& layout) {
  auto header = serializeRecord(record, layout.sampleTableOffset, layout.slots);
  sink.write(header.data(), header.size());
  writeOffsets(sink, layout.trackOffsets.data(), layout.trackOffsets.size());
  for (std::size_t i = 0; i < layout.trackOffsets.size(); ++i) {
    if (trackLength(record, i) > 0) sink.write((*record.tracks)[i].data(), trackLength(record, i));
  }
  const std::uint8_t padding[3] = {0, 0, 0};
  sink.write(padding, layout.sampleTableOffset - layout.trackAreaEnd);
  writeOffsets(sink, layout.sampleOffsets, WrittenSlots);
  for (const SampleBlock* block : layout.blocks) {
    if (block != nullptr) sink.write(block->data(), block->size());
  }
}

// Numbers the record's samples with data in the file from 0, in descriptor
// order, each with its block in the store; the other descriptors keep their
// slot as it is. False when more samples than the file's slots have data.
bool placeSamples(const ModuleRecord& record, ConvertedModuleLayout& layout) {
  std::size_t next = 0;
  for (std::size_t k = 0; k < DescriptorCount; ++k) {
    const SampleDescriptor& d = record.samples[k];
    layout.slots[k] = d.slot;
    const SampleBlock* block = k < record.sampleCount && d.length != 0 ? sampleStore().block(d.slot) : nullptr;
    if (block == nullptr) continue;
    if (next == WrittenSlots) return false;
    layout.slots[k] = static_cast<std::uint16_t>(next);
    layout.blocks[next++] = block;
  }
  return true;
}

}  // namespace

bool computeLayout(const ModuleRecord& record, ConvertedModuleLayout& layout) {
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
  if (!placeSamples(record, layout)) return false;
  for (std::size_t k = 0; k < WrittenSlots; ++k) {
    const SampleBlock* block = layout.blocks[k];
    layout.sampleOffsets[k] = block != nullptr ? static_cast<std::uint32_t>(offset) : 0;
    if (block != nullptr) offset += block->size();
  }
  layout.fileSize = static_cast<std::uint32_t>(offset);
  return offset <= UINT32_MAX;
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
  if (!computeLayout(record, layout)) return false;
  try {
    file.reserve(layout.fileSize);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  MemorySink sink(file);
  writeFile(sink, record, layout);
  return true;
}

bool writeConvertedModule(const char* path, const ModuleRecord& record) {
  return writeFileReplacing(path, [&](std::FILE* file) { return writeConvertedModule(file, record); });
}

}  // namespace tunepak
