#include <tunepak/inspect/inspection.h>

#include <tunepak/base/input_stream.h>
#include <tunepak/base/last_error.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/writer/converted_module_writer.h>

namespace tunepak::inspect {

namespace {

// Loads `bytes` with the MOD handler alone; null with lastError() set when
// they are no MOD or fail to load.
std::unique_ptr<ModuleRecord> loadAsMod(std::span<const std::uint8_t> bytes) {
  resetFormatHandlers();
  registerFormatHandler(&modFormatHandler());
  MemoryInputStream stream(bytes);
  return loadModuleStream(stream);
}

}  // namespace

Inspection inspectInput(std::span<const std::uint8_t> bytes) {
  Inspection inspection;
  inspection.input = bytes;
  inspection.record = loadAsMod(bytes);
  if (inspection.record) {
    inspection.convertedBytes = convertedModuleBytes(*inspection.record);
    releaseSamples(*inspection.record);
    releaseTracks(*inspection.record);
    ConvertedModuleResult converted = readConvertedModule(inspection.convertedBytes);
    if (!converted) {
      inspection.error = "its conversion is broken: " + converted.fault.describe();
      return inspection;
    }
    inspection.kind = Inspection::Kind::Mod;
    inspection.converted = std::move(converted.file);
    inspection.findings = findConversionLosses(bytes, *inspection.record);
    inspection.metadata = findLostMetadata(bytes);
    return inspection;
  }
  if (lastError() != std::string_view(ErrorUnknownFormat)) {
    inspection.error = lastError();
    return inspection;
  }
  ConvertedModuleResult converted = readConvertedModule(bytes);
  if (!converted) {
    inspection.error = "not a MOD, and a broken converted module file: " + converted.fault.describe();
    return inspection;
  }
  inspection.kind = Inspection::Kind::Converted;
  inspection.converted = std::move(converted.file);
  return inspection;
}

}  // namespace tunepak::inspect
