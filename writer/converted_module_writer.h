// The converted module file: the song record as header, the track offset
// table, the tracks, padding to a multiple of 4, the sample offset table for
// slots 0..30 and the sample blocks. Little-endian throughout.
//
// The file holds the record's own samples, whatever else the sample store
// holds: its slots 0, 1, 2, ... are the record's samples with data in
// descriptor order (the slots a load into an empty store gives them), each
// block taken from the store slot its descriptor names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <cstdio>
#include <vector>

#include <tunepak/base/export.h>
#include <tunepak/base/input_stream.h>
#include <tunepak/loader/module_record.h>
#include <tunepak/samples/sample_store.h>

namespace tunepak TUNEPAK_API {

inline constexpr std::size_t WrittenSlots = 31;  // the file's slots 0..30
inline constexpr std::size_t SampleOffsetTableSize = 4 * WrittenSlots;

// Where each part of the file goes, computed before anything is written.
struct ConvertedModuleLayout {
  std::vector<std::uint32_t> trackOffsets;  // one per track, in track table order
  std::uint32_t trackAreaEnd = 0;           // first byte after the last track
  std::uint32_t sampleTableOffset = 0;      // trackAreaEnd rounded up to a multiple of 4
  std::uint32_t sampleOffsets[WrittenSlots] = {};  // 0 for an empty slot
  std::array<const SampleBlock*, WrittenSlots> blocks{};  // each slot's block in the store, or null
  std::array<std::uint64_t, WrittenSlots> blockSizes{};    // bytes of each slot's block; 0 for an empty slot
  std::array<std::uint8_t, WrittenSlots> descriptors{};    // the descriptor of each slot with a block
  std::array<std::uint16_t, DescriptorCount> slots{};     // each descriptor's slot in the file
  std::uint32_t fileSize = 0;
};

// The layout for `record` and its samples in the sample store; false when a
// table cannot be allocated, more samples than the file's slots have data,
// or the file would not fit 32-bit offsets.
bool computeLayout(const ModuleRecord& record, ConvertedModuleLayout& layout);

// Writes the whole file to an open stream, front to back without seeking,
// and flushes it. True when every byte was written and flushed.
bool writeConvertedModule(std::FILE* out, const ModuleRecord& record);

// The whole file in memory; empty when a table or the file's memory cannot
// be allocated.
std::vector<std::uint8_t> convertedModuleBytes(const ModuleRecord& record);
// The same into `file`, whose bytes it replaces and whose memory it reuses
// (a host converting one module after another allocates it once); false,
// with `file` empty, when a table or the file's memory cannot be allocated.
bool convertedModuleBytes(const ModuleRecord& record, std::vector<std::uint8_t>& file);

// The whole file in memory for a record loaded without its samples
// (loadModuleWithoutSamples), whose data `samples`, the stream it was loaded
// from, still holds: each sample is read from there as a load reads it, its
// block written straight into the file, so that the file's bytes are those
// of the record loaded with its samples, and no slot of the store is taken.
// False, with `file` empty, when a table or the file's memory cannot be
// allocated.
bool convertedModuleBytes(const ModuleRecord& record, InputStream& samples, std::vector<std::uint8_t>& file);

// Writes the file to `path`. A new path or an existing regular file (a
// symbolic link is followed) is replaced atomically through a temporary file
// in the same directory, so a failure leaves what stood there untouched; any
// other existing file (a device, a pipe) is written directly. True when every
// byte reached the file; false for a directory or any failed step.
bool writeConvertedModule(const char* path, const ModuleRecord& record);

}  // namespace tunepak
