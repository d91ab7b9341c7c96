// Fuzz target for the loader and the writer: any bytes as a MOD module.
//
// Each input is loaded twice from memory, into an emptied sample store:
//  1. With a heap that never refuses. The load must succeed exactly when the
//     input has a whole header and a known signature, and fail otherwise with
//     "Unknown module format.". A loaded module is converted in memory, and
//     the converted bytes must pass the independent structural check. For
//     an eighth of the inputs the conversion is also written to a file, which
//     must hold the same bytes and leave no temporary beside it, and the
//     input is loaded again from a file, which must give the same result.
//     The converted file must unpack into a MOD that converts back to it,
//     byte for byte, and that unpacks into itself again.
//  2. For a quarter of the inputs, with the heap refusing every allocation
//     after a number of them chosen from the input. The load then either succeeds and converts to the same
//     bytes as run 1, or fails with an allocation message. Either way the
//     tracks of a failed load are freed (the leak checker sees the rest).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/converted_file_check.h"
#include <tunepak/base/heap.h>
#include <tunepak/base/input_stream.h>
#include <tunepak/base/last_error.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/writer/converted_module_reader.h>
#include <tunepak/writer/converted_module_writer.h>
#include <tunepak/writer/mod_conversion.h>
#include <tunepak/writer/mod_writer.h>

namespace {

using namespace tunepak;
namespace fs = std::filesystem;

void require(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "loader fuzz target: %s\n", what.c_str());
  std::abort();
}

std::string errorText() { return lastError() != nullptr ? lastError() : "(none)"; }

bool errorIs(const char* text) { return lastError() != nullptr && std::strcmp(lastError(), text) == 0; }

bool storeIsEmpty() {
  for (std::size_t s = 0; s < SlotCount; ++s) {
    if (sampleStore().block(s) != nullptr) return false;
  }
  return true;
}

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

// A directory of this process's own for written files, removed at exit.
const fs::path& outputDirectory() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "tunepak-fuzz-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "cannot create a temporary directory");
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(outputDirectory(), ignored);
    });
    return fs::path(pattern);
  }();
  return dir;
}

// Writes `record` to a file and requires the file to hold `expected`, alone
// in its directory.
void checkWrittenFile(const ModuleRecord& record, const std::vector<std::uint8_t>& expected) {
  const fs::path out = outputDirectory() / "out.tpk";
  require(writeConvertedModule(out.string().c_str(), record), "writing the converted file failed");
  std::ifstream in(out, std::ios::binary);
  std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  require(written == expected, "the written file differs from the converted bytes in memory");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(outputDirectory())) ++entries;
  require(entries == 1, "the writer left a temporary file beside its output");
}

// Loads `input` again from a file and requires the same outcome as from
// memory: the same converted bytes, or the same failure.
void checkFileLoad(std::span<const std::uint8_t> input, const std::vector<std::uint8_t>& converted,
                   const char* memoryError) {
  const fs::path in = outputDirectory() / "in.mod";
  {
    std::ofstream out(in, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    require(out.good(), "cannot write the input file");
  }
  sampleStore().clear();
  std::unique_ptr<ModuleRecord> record = loadModuleFile(in.string().c_str());
  if (record == nullptr) {
    require(converted.empty(), "the input loaded from memory but not from a file: " + errorText());
    require(memoryError != nullptr && errorIs(memoryError), "loading from a file failed differently: " + errorText());
  } else {
    require(!converted.empty(), "the input loaded from a file but not from memory");
    require(convertedModuleBytes(*record) == converted, "loading from a file converted to different bytes");
  }
  destroyModule(std::move(record));
  fs::remove(in);
}

// The MOD that `converted` unpacks into must convert back to it and unpack
// into itself, converted while the loaded module's samples are still held.
void checkUnpacking(const std::vector<std::uint8_t>& converted) {
  auto unpack = [](const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& mod) {
    const ConvertedModuleResult read = readConvertedModule(file);
    require(static_cast<bool>(read), "the converted file does not read back: " + read.fault.describe());
    std::string why;
    require(unpackToMod(*read.file, mod, why) == UnpackResult::Unpacked, "the converted file does not unpack: " + why);
  };
  std::vector<std::uint8_t> mod, again, modAgain;
  unpack(converted, mod);
  std::string error;
  require(convertModBytes(mod, again, error), "the unpacked MOD does not convert: " + error);
  require(again == converted, "the unpacked MOD converts to other bytes");
  unpack(again, modAgain);
  require(modAgain == mod, "the unpacked MOD does not unpack into itself");
}

int highestPattern(std::span<const std::uint8_t> input) {
  int highest = 0;
  for (std::size_t i = ModOrdersOffset; i < ModOrdersOffset + 128 && i < input.size(); ++i) {
    highest = std::max<int>(highest, input[i]);
  }
  return highest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    registerFormatHandler(&modFormatHandler());
    return true;
  }();
  (void)registered;
  const std::span<const std::uint8_t> input(data, size);
  const bool shouldLoad = fuzz::modShouldLoad(input);
  const std::uint64_t hash = fnv1a(input);

  // Run 1: the heap never refuses.
  failAllocationsAfter(-1);
  sampleStore().clear();
  std::vector<std::uint8_t> converted;
  {
    MemoryInputStream stream(input);
    std::unique_ptr<ModuleRecord> record = loadModuleStream(stream);
    const char* memoryError = lastError();
    if (record == nullptr) {
      require(!shouldLoad, "a module with a whole header and a known signature failed: " + errorText());
      require(errorIs(ErrorUnknownFormat), "an unrecognised input failed with " + errorText());
      require(workingRecord().tracks == nullptr, "a failed load kept its track table");
      require(storeIsEmpty(), "a load that failed before its samples filled a slot");
    } else {
      require(shouldLoad, "an input without a whole header or a known signature loaded");
      require(lastError() == nullptr, "a successful load left LastError " + errorText());
      converted = convertedModuleBytes(*record);
      const std::string problem = fuzz::checkConvertedModule(input, converted);
      require(problem.empty(), "converted file: " + problem);
      if (hash % 8 == 0) checkWrittenFile(*record, converted);
      checkUnpacking(converted);
    }
    destroyModule(std::move(record));
    require(storeIsEmpty(), "a destroyed record left samples in the store");
    // In memory the samples go from the input straight into the file: the
    // same bytes, or the same failure.
    std::vector<std::uint8_t> direct;
    std::string directError;
    if (convertModBytes(input, direct, directError)) {
      require(!converted.empty() && direct == converted, "converting in memory gave other bytes than the load");
    } else {
      require(converted.empty() && memoryError != nullptr && directError == memoryError,
              "converting in memory failed otherwise than the load: " + directError);
    }
    require(storeIsEmpty(), "converting in memory took a slot");
    if (hash % 8 == 0) checkFileLoad(input, converted, memoryError);
  }

  // Run 2, for a quarter of the inputs (a load of 256 patterns is slow):
  // allocations fail after a number chosen from the input, spread over the
  // encoder, the work buffers, the track table, every track, every sample,
  // the record and the writer's tables.
  if (hash % 4 != 1) return 0;
  const long allocations = 4L * (highestPattern(input) + 1) + 48;
  failAllocationsAfter(static_cast<long>((hash >> 8) % static_cast<std::uint64_t>(allocations)));
  {
    MemoryInputStream stream(input);
    std::unique_ptr<ModuleRecord> record = loadModuleStream(stream);
    std::vector<std::uint8_t> again;
    if (record != nullptr) again = convertedModuleBytes(*record);
    failAllocationsAfter(-1);
    if (record == nullptr) {
      require(errorIs(ErrorAllocatingMemory) || errorIs(messageText(MessageCode::SamplesTooBig)) ||
                  (!shouldLoad && errorIs(ErrorUnknownFormat)),
              "a load short of memory failed with " + errorText());
      require(workingRecord().tracks == nullptr, "a failed load kept its track table");
      require(storeIsEmpty(), "a load short of memory left samples in the store");
    } else {
      require(shouldLoad, "an input without a whole header or a known signature loaded");
      require(again.empty() || again == converted, "a load short of memory converted to different bytes");
    }
    destroyModule(std::move(record));
  }
  require(storeIsEmpty(), "a destroyed record left samples in the store");
  return 0;
}
