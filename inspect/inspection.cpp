#include <tunepak/inspect/inspection.h>

#include <new>
#include <string>

#include <tunepak/base/input_stream.h>
#include <tunepak/base/last_error.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/writer/converted_module_writer.h>

namespace tunepak::inspect {

Inspection inspectInput(std::span<const std::uint8_t> bytes, std::uint64_t unread) {
  Inspection inspection;
  inspection.input = bytes;
  inspection.unread = unread;
  resetFormatHandlers();
  registerFormatHandler(&modFormatHandler());
  // The samples go from the bytes straight into the conversion, as in
  // convertModBytes: no slot of the sample store is taken, so the report is
  // the same whatever the store holds.
  MemoryInputStream stream(bytes);
  inspection.record = loadModuleWithoutSamples(stream);
  if (inspection.record) {
    if (!convertedModuleBytes(*inspection.record, stream, inspection.convertedBytes)) throw std::bad_alloc();
    releaseTracks(*inspection.record);
    ConvertedModuleResult converted = readConvertedModule(inspection.convertedBytes);
    if (!converted) {
      inspection.error = "its conversion is broken: " + converted.fault.describe();
      return inspection;
    }
    inspection.kind = Inspection::Kind::Mod;
    inspection.converted = std::move(converted.file);
    inspection.findings = findConversionLosses(bytes, *inspection.record, unread);
    inspection.metadata = findLostMetadata(bytes);
    return inspection;
  }
  if (lastError() == std::string_view(ErrorAllocatingMemory)) {
    throw std::bad_alloc();  // the heap refused the song: no report can be made
  }
  if (lastError() != std::string_view(ErrorUnknownFormat)) {
    inspection.error = lastError();
    return inspection;
  }
  const std::string otherMod = describeOtherModFormat(bytes);
  if (!otherMod.empty()) {
    inspection.error = otherMod;
    return inspection;
  }
  ConvertedModuleResult converted = readConvertedModule(bytes);
  if (converted && unread > 0) {
    // The bytes read are a whole converted module file: those after them
    // are what breaks it.
    inspection.error = "not a MOD, and a broken converted module file: offset " + std::to_string(bytes.size()) +
                       ": " + std::to_string(unread) + " bytes follow the last sample block";
    return inspection;
  }
  if (!converted) {
    ConvertedModuleFault& fault = converted.fault;
    if (fault.rule == FileRule::TrailingBytes && unread > 0) {
      fault.detail = std::to_string(bytes.size() - fault.offset + unread) + " bytes follow the last sample block";
    }
    inspection.error = "not a MOD, and a broken converted module file: " + fault.describe();
    return inspection;
  }
  inspection.kind = Inspection::Kind::Converted;
  inspection.converted = std::move(converted.file);
  return inspection;
}

}  // namespace tunepak::inspect
