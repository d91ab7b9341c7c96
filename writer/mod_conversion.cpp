#include <tunepak/writer/mod_conversion.h>

#include <memory>

#include <tunepak/base/input_stream.h>
#include <tunepak/base/last_error.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/writer/converted_module_writer.h>

namespace tunepak {

bool convertModBytes(std::span<const std::uint8_t> mod, std::vector<std::uint8_t>& file, std::string& error) {
  // The MOD handler as the one format, however often a module is converted.
  resetFormatHandlers();
  registerFormatHandler(&modFormatHandler());
  MemoryInputStream stream(mod);
  std::unique_ptr<ModuleRecord> record = loadModuleStream(stream);
  if (!record) {
    error = lastError() != nullptr ? lastError() : "the module did not load";
    return false;
  }
  const bool written = convertedModuleBytes(*record, file);
  for (const SampleDescriptor& d : record->samples) {
    if (d.slot != NoSlot) freeSample(d.slot);
  }
  destroyModule(std::move(record));
  if (!written) error = ErrorAllocatingMemory;
  return written;
}

}  // namespace tunepak
