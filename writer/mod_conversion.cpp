#include <tunepak/writer/mod_conversion.h>

#include <memory>

#include <tunepak/base/input_stream.h>
#include <tunepak/base/last_error.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/writer/converted_module_writer.h>

namespace tunepak {

bool convertModBytes(std::span<const std::uint8_t> mod, std::vector<std::uint8_t>& file, std::string& error) {
  // The MOD handler as the one format, however often a module is converted.
  resetFormatHandlers();
  registerFormatHandler(&modFormatHandler());
  // The samples go from the module's bytes straight into the file's, as a
  // load would store them.
  MemoryInputStream stream(mod);
  std::unique_ptr<ModuleRecord> record = loadModuleWithoutSamples(stream);
  if (!record) {
    error = lastError() != nullptr ? lastError() : "the module did not load";
    return false;
  }
  // The record's tracks go with it, whatever happens here.
  const bool written = convertedModuleBytes(*record, stream, file);
  if (!written) error = ErrorAllocatingMemory;
  return written;
}

}  // namespace tunepak
