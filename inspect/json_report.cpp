/*
 * Writes one inspection as a JSON object whose members depend on what the input turned out to be.
 * writeInspectionJson opens the object, writes the name and branches on the kind; the helpers then
 * fill in their parts through the one JsonWriter passed along. That writer holds the position in
 * the document, so calls must follow JSON order: a key, then exactly one value, with each begin
 * matched by its end. Values that do not apply are mostly written as null instead of being left
 * out, so a reader finds the same keys for each input of a kind.
 */
#include <tunepak/inspect/json_report.h>

#include <tunepak/loader/mod_reader.h>
#include <tunepak/loader/track_encoder.h>
#include <tunepak/inspect/converted_report.h>

namespace tunepak::inspect {

namespace {

using Layout = JsonWriter::Layout;

constexpr std::size_t SignatureSize = 4;
// Offsets within one sample header, counted from its first byte; the sample name fills the 22
// bytes before the length.
constexpr std::size_t SampleLengthField = 22;  // in a MOD sample header
constexpr std::size_t FinetuneField = 24;
constexpr std::size_t VolumeField = 25;
constexpr std::size_t LoopStartField = 26;
constexpr std::size_t LoopLengthField = 28;

// MOD sample lengths and loop points are big-endian counts of 16-bit words. Bytes 0x01 0x80 make
// 384 words, so 768 bytes. The largest count gives 131070, which no longer fits 16 bits, hence the
// 32-bit result.
std::uint32_t wordsAsBytes(const std::uint8_t* at) { return 2u * static_cast<std::uint32_t>((at[0] << 8) | at[1]); }

// Writes the span to its end: for orders that includes the entries past the song length.
void writeNumbers(JsonWriter& json, std::string_view key, std::span<const std::uint8_t> numbers) {
  json.key(key).beginArray(Layout::Inline);
  for (std::uint8_t n : numbers) json.value(unsigned{n});
  json.endArray();
}

// Writes a whole object, so the caller must have written its key just before. The casts give the
// writer one fixed 64-bit type whatever std::size_t is on the platform.
void writeConvertedSizes(JsonWriter& json, const ConvertedSizes& s) {
  json.beginObject();
  json.key("fileSize").value(std::uint64_t{s.fileSize});
  json.key("header").value(std::uint64_t{s.header});
  json.key("trackArea").value(std::uint64_t{s.trackArea});
  json.key("trackOffsets").value(std::uint64_t{s.trackOffsets});
  json.key("tracks").value(std::uint64_t{s.tracks});
  json.key("padding").value(std::uint64_t{s.padding});
  json.key("sampleArea").value(std::uint64_t{s.sampleArea});
  json.key("sampleOffsets").value(std::uint64_t{s.sampleOffsets});
  json.key("sampleBlocks").value(std::uint64_t{s.sampleBlocks});
  json.key("modPatternData").value(std::uint64_t{s.modPatternData});
  json.endObject();
}

// The members of a converted file's object, inside an open object.
void writeConvertedMembers(JsonWriter& json, const ConvertedModuleFile& file) {
  const ConvertedModuleHeader& h = file.header();
  // The enclosing object is left to the caller because these members appear in two places: at the
  // top level for a converted file, and under "converted" for a MOD.
  json.key("fileSize").value(std::uint64_t{file.bytes().size()});
  json.key("songLength").value(unsigned{h.songLength});
  json.key("patternCount").value(unsigned{h.patternCount});
  json.key("trackCount").value(unsigned{h.trackCount});
  json.key("sampleCount").value(unsigned{h.sampleCount});
  json.key("channelCount").value(unsigned{h.channelCount});
  json.key("initialSpeed").value(unsigned{h.initialSpeed});
  json.key("initialTempo").value(unsigned{h.initialTempo});
  const SongDuration duration = songDuration(file);
  if (duration.frames) {
    json.key("durationFrames").value(*duration.frames);
    json.key("duration").value(std::string_view(duration.text));
  } else {
    // Both keys stay present without a duration; the "-" that the text report shows is not passed
    // on.
    json.key("durationFrames").null();
    json.key("duration").null();
  }
  writeNumbers(json, "orders", h.orders);
  writeNumbers(json, "channelPan", h.channelPan);
  json.key("samples").beginArray();
  // Samples without data are listed too, so the index in the array plus 1 is the sample number.
  // The text report skips them and prints the number instead.
  for (const SampleDescriptor& s : h.samples) {
    json.beginObject(Layout::Inline);
    json.key("length").value(s.length);
    json.key("loopStart").value(s.loopStart);
    json.key("loopEnd").value(s.loopEnd);
    json.key("dataOffset").value(s.dataOffset);
    json.key("baseRate").value(unsigned{s.baseRate});
    json.key("flags").value(unsigned{s.flags});
    json.key("slot").value(unsigned{s.slot});
    json.key("volume").value(unsigned{s.volume});
    json.endObject();
  }
  json.endArray();
  json.key("sampleTableOffset").value(h.sampleTableOffset);
  json.key("sizes");
  writeConvertedSizes(json, convertedSizes(file));
}

void writePlace(JsonWriter& json, const CellPlace& place) {
  json.beginObject(Layout::Inline);
  json.key("pattern").value(unsigned{place.pattern});
  json.key("row").value(unsigned{place.row});
  json.key("channel").value(unsigned{place.channel});
  json.endObject();
}

// [{valueKey: value, what `becomes` writes, places: [...]}, ...].
void writeCellFindings(JsonWriter& json, std::string_view key, const std::vector<CellFinding>& findings,
                       std::string_view valueKey, void (*becomes)(JsonWriter&, const CellFinding&)) {
  // `becomes` runs inside the open object of a finding, between its value and its places, so it
  // may write only complete key and value pairs, or nothing. It is a plain function pointer, so
  // the lambdas passed in cannot capture.
  json.key(key).beginArray();
  for (const CellFinding& f : findings) {
    json.beginObject();
    json.key(valueKey).value(unsigned{f.value});
    becomes(json, f);
    json.key("places").beginArray(Layout::Inline);
    for (const CellPlace& place : f.places) writePlace(json, place);
    json.endArray();
    json.endObject();
  }
  json.endArray();
}

// Shared by the three kinds of sample loss, which differ only in their key. An empty list is
// written as an empty array.
void writeSampleFindings(JsonWriter& json, std::string_view key, const std::vector<SampleFinding>& findings) {
  json.key(key).beginArray();
  for (const SampleFinding& s : findings) {
    json.beginObject(Layout::Inline);
    json.key("sample").value(unsigned{s.sample});
    json.key("length").value(s.length);
    json.key("loopStart").value(s.loopStart);
    json.key("loopEnd").value(s.loopEnd);
    json.key("present").value(s.present);
    json.endObject();
  }
  json.endArray();
}

void writeLosses(JsonWriter& json, const ModFindings& found) {
  json.beginObject();
  writeCellFindings(json, "inexactPeriods", found.inexactPeriods, "period", [](JsonWriter& j, const CellFinding& f) {
    j.key("note").value(unsigned{f.becomes});
    // The table starts at FirstNote, so that note reads entry 0 and the next one entry 1. A note
    // below FirstNote would index outside the table, so this holds only for findings that did map
    // to a note.
    j.key("notePeriod").value(unsigned{PeriodTable[f.becomes - FirstNote]});
  });
  // These periods have no note to report, so the callback writes nothing and a finding holds just
  // the period and its places.
  writeCellFindings(json, "noNotePeriods", found.noNotePeriods, "period", [](JsonWriter&, const CellFinding&) {});
  writeCellFindings(json, "highSampleNumbers", found.highSampleNumbers, "sampleNumber",
                    [](JsonWriter& j, const CellFinding& f) { j.key("becomes").value(unsigned{f.becomes}); });
  writeSampleFindings(json, "loopsDropped", found.loopsDropped);
  writeSampleFindings(json, "loopEndsLowered", found.loopEndsLowered);
  writeSampleFindings(json, "samplesCut", found.samplesCut);
  json.key("patternsCut");
  // The place is meaningful only when patterns were cut; otherwise null keeps it from being read
  // as a real cell.
  if (found.patternsCut) {
    writePlace(json, found.firstMissingCell);
  } else {
    json.null();
  }
  json.key("bytesNotRead").value(found.bytesNotRead);
  json.endObject();
}

void writeNotKept(JsonWriter& json, const LostMetadata& lost) {
  json.beginObject();
  json.key("title");
  // Null means here that no title is lost. The MOD's own "title" member carries the same string
  // but stays an empty string in that case.
  if (lost.title.empty()) {
    json.null();
  } else {
    json.value(std::string_view(lost.title));
  }
  json.key("sampleNames").beginArray();
  for (const SampleName& name : lost.sampleNames) {
    json.beginObject(Layout::Inline);
    json.key("sample").value(unsigned{name.sample});
    json.key("name").value(std::string_view(name.text));
    json.endObject();
  }
  json.endArray();
  json.key("restartPosition");
  // Written only when the conversion loses the position. The MOD's own fields give the number in
  // either case, so the two members can differ.
  if (lost.restartLost) {
    json.value(unsigned{lost.restartPosition});
  } else {
    json.null();
  }
  json.endObject();
}

// The MOD's own fields, its header as it lies in the file.
void writeModFields(JsonWriter& json, const Inspection& inspection) {
  // The fields below are read from the raw bytes at fixed offsets with no length check. This
  // relies on the kind being Mod, meaning the loader accepted the input, and on the caller still
  // keeping those bytes alive.
  const std::span<const std::uint8_t> mod = inspection.input;
  const ModuleRecord& record = *inspection.record;
  json.key("title").value(std::string_view(inspection.metadata.title));
  json.key("signature").value(
      std::string_view(reinterpret_cast<const char*>(mod.data() + ModSignatureOffset), SignatureSize));
  json.key("channelCount").value(unsigned{record.channelCount});
  json.key("patternCount").value(unsigned{record.patternCount});
  json.key("songLength").value(unsigned{mod[ModSongLengthOffset]});
  json.key("restartPosition").value(unsigned{inspection.metadata.restartPosition});
  writeNumbers(json, "orders", mod.subspan(ModOrdersOffset, OrderCount));
  json.key("samples").beginArray();
  std::size_t named = 0;
  for (std::size_t i = 0; i < DescriptorCount; ++i) {
    const std::uint8_t* header = mod.data() + ModSampleHeadersOffset + ModSampleHeaderSize * i;
    const std::vector<SampleName>& names = inspection.metadata.sampleNames;
    std::string_view name;
    // sampleNames holds only samples with a name, numbered from 1 and expected in rising order, so
    // one cursor walks it beside the headers. With names for samples 1 and 4, i = 0 takes the
    // first, i = 1 and 2 write an empty name, and i = 3 takes the second. An entry out of order
    // would stop the cursor and leave the later names empty.
    if (named < names.size() && names[named].sample == i + 1) name = names[named++].text;
    json.beginObject(Layout::Inline);
    json.key("name").value(name);
    json.key("length").value(wordsAsBytes(header + SampleLengthField));
    json.key("finetune").value(unsigned{header[FinetuneField]});
    json.key("volume").value(unsigned{header[VolumeField]});
    json.key("loopStart").value(wordsAsBytes(header + LoopStartField));
    // A MOD stores the length of the loop, whereas the converted samples give its end, so the two
    // are not directly comparable.
    json.key("loopLength").value(wordsAsBytes(header + LoopLengthField));
    json.endObject();
  }
  json.endArray();
}

// bytesNotRead comes separately because it belongs to the findings and not to ModSizes; "losses"
// repeats the same number.
void writeModSizes(JsonWriter& json, const ModSizes& s, std::uint64_t bytesNotRead) {
  json.beginObject();
  json.key("fileSize").value(s.fileSize);
  json.key("header").value(s.header);
  json.key("patternData").value(s.patternData);
  json.key("patternDataPresent").value(s.patternDataPresent);
  json.key("sampleData").value(s.sampleData);
  json.key("sampleDataPresent").value(s.sampleDataPresent);
  json.key("bytesNotRead").value(bytesNotRead);
  json.endObject();
}

}  // namespace

// The kind decides which parts of the inspection may be dereferenced: `converted` for Converted
// and Mod, `record` for Mod alone. A failed inspection has neither and yields just the file, a
// null format and the error.
void writeInspectionJson(JsonWriter& json, const Inspection& inspection, std::string_view name) {
  json.beginObject();
  // The name goes through valueUtf8, unlike the strings taken from the module, which go through
  // value.
  json.key("file").valueUtf8(name);
  switch (inspection.kind) {
    case Inspection::Kind::Failed:
      json.key("format").null();
      json.key("error").value(std::string_view(inspection.error));
      break;
    case Inspection::Kind::Converted:
      json.key("format").value("converted");
      writeConvertedMembers(json, *inspection.converted);
      break;
    case Inspection::Kind::Mod: {
      json.key("format").value("mod");
      json.key("fileSize").value(inspection.fileSize());
      writeModFields(json, inspection);
      json.key("sizes").beginObject();
      json.key("before");
      writeModSizes(json, modSizes(inspection.input, *inspection.record, inspection.unread),
                    inspection.findings.bytesNotRead);
      json.key("after");
      writeConvertedSizes(json, convertedSizes(*inspection.converted));
      json.endObject();
      json.key("losses");
      writeLosses(json, inspection.findings);
      json.key("notKept");
      writeNotKept(json, inspection.metadata);
      // Covers the findings alone, while "nothingLost" also needs the metadata to be empty. A MOD
      // that loses only its title therefore gets false for both.
      json.key("musicLost").value(!inspection.findings.empty());
      json.key("nothingLost").value(inspection.nothingLost());
      json.key("converted").beginObject();
      writeConvertedMembers(json, *inspection.converted);
      json.endObject();
      break;
    }
  }
  json.endObject();
}

}  // namespace tunepak::inspect
