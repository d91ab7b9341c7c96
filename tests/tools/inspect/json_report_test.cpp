// tunepak-inspect --json: the writer's escaping and layout, and the document
// for every test module and its conversion, compared value by value with
// the converted file's reader and with the MOD's own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include <tunepak/base/input_stream.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/samples/sample_store.h>
#include "tests/support/global_state.h"
#include "tests/support/json_parser.h"
#include "tests/tools/inspect/inspect_fixtures.h"
#include <tunepak/player/sequencer.h>
#include "tools/inspect/inspector.h"
#include <tunepak/inspect/json_writer.h>
#include <tunepak/inspect/mod_report.h>
#include <tunepak/writer/converted_module_reader.h>

namespace tunepak::inspect {
namespace {

using namespace fixtures;
using tunepak::testing::JsonValue;
using tunepak::testing::parseJson;

TEST(JsonWriter, StringsAreAsciiWithLatin1Escapes) {
  const struct {
    // Held as std::string rather than const char* because one case starts with a zero byte. That
    // case passes its length of 3, without which the constructor would stop at the first zero and
    // leave an empty string.
    std::string bytes;
    const char* json;
  } cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"\"quoted\" back\\slash /", R"("\"quoted\" back\\slash /")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1F", 3), R"("\u0000\u0001\u001f")"},
      {"\x7F", R"("\u007f")"},
      {"caf\xE9 \x80\xFF", R"("caf\u00e9 \u0080\u00ff")"},
      {"\xC3\xA9", R"("\u00c3\u00a9")"},  // bytes, not UTF-8: each is its Latin-1 character
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.bytes), c.json) << c.json;
}

// File names are read as UTF-8 where they are well-formed, byte by byte as
// Latin-1 where not.
TEST(JsonWriter, Utf8TextKeepsItsCharacters) {
  // Multi-byte characters are decoded first and then written as UTF-16 units. E2 82 AC gives
  // U+20AC, one escape. F0 9F 8E B5 gives U+1F3B5, which is beyond 16 bits: less 0x10000 it is
  // 0xF3B5, whose upper ten bits make D83C and whose lower ten make DFB5. In the malformed cases
  // each byte gets its own escape.
  const struct {
    std::string bytes;
    const char* json;
  } cases[] = {
      {"song.mod", R"("song.mod")"},
      {"caf\xC3\xA9.mod", R"("caf\u00e9.mod")"},
      {"\xE2\x82\xAC", R"("\u20ac")"},
      {"\xF0\x9F\x8E\xB5", R"("\ud83c\udfb5")"},
      {"\xC3", R"("\u00c3")"},                          // cut short
      {"\xC0\xAF", R"("\u00c0\u00af")"},                // overlong
      {"\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"},      // a surrogate
      {"\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},  // above U+10FFFF
      {"a\"\n\xE9", R"("a\"\n\u00e9")"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonStringUtf8(c.bytes), c.json) << c.json;
  // Round trip: the parser has to turn the escapes, surrogate pair included, back into the same
  // UTF-8 bytes.
  for (const char* text : {"caf\xC3\xA9", "\xE2\x82\xAC x \xF0\x9F\x8E\xB5"}) {
    EXPECT_EQ(parseJson(jsonStringUtf8(text)).string(), text);
  }
}

// A block container puts each entry on its own line, two spaces deeper than its parent. The whole
// layout is compared as one string, so commas, spaces and the final newline count too.
TEST(JsonWriter, BlocksIndentAndInlineContainersStayOnOneLine) {
  JsonWriter json;
  json.beginObject();
  json.key("a").value(1);
  json.key("list").beginArray(JsonWriter::Layout::Inline);
  json.value(true);
  // No layout is given here, yet the expected text has this object on the same line: whatever is
  // nested in an inline container stays inline.
  json.beginObject();
  json.key("x").null();
  json.endObject();
  json.endArray();
  // A block array with no entries closes at once as [], without a line break between the brackets.
  json.key("empty").beginArray();
  json.endArray();
  json.key("rows").beginArray();
  json.value(std::int64_t{-2});
  // The expected "s" also shows that a literal is taken as text and not converted to bool.
  json.value("s");
  json.endArray();
  json.endObject();
  EXPECT_EQ(json.text(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"list\": [true, {\"x\": null}],\n"
            "  \"empty\": [],\n"
            "  \"rows\": [\n"
            "    -2,\n"
            "    \"s\"\n"
            "  ]\n"
            "}\n");
}

// What a JSON string holds for bytes read as Latin-1.
std::string latin1AsUtf8(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Plain char may be signed, in which case 0xE9 would be negative, pass the test below and be
    // copied as if it were ASCII.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // Two bytes are enough for anything up to 0xFF: the top two bits go in the first and the low
      // six in the second. For example, 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// A MOD name field: bytes up to the first 0, without trailing spaces.
std::string nameAt(const Bytes& mod, std::size_t at, std::size_t size) {
  // The whole field is taken first, so a name that fills it without a terminating zero stops at
  // the field's end.
  std::string name(reinterpret_cast<const char*>(&mod[at]), size);
  // Cutting at the zero comes before trimming, so spaces in front of the zero are removed and
  // bytes after it are ignored. Without a zero, find returns npos and substr keeps the whole
  // field.
  name = name.substr(0, name.find('\0'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// MOD lengths are big-endian 16-bit counts of two-byte words, returned here in bytes. The bytes 01
// 80 mean 384 words, so 768. The largest result is 131070, which no longer fits 16 bits.
std::uint32_t wordsAt(const Bytes& mod, std::size_t at) { return 2u * ((mod[at] << 8) | mod[at + 1]); }

void expectNumbers(const JsonValue& list, std::span<const std::uint8_t> numbers, const char* what) {
  // A size mismatch leaves this helper before the loop can index past the shorter list.
  ASSERT_EQ(list.array().size(), numbers.size()) << what;
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(list[i].number(), numbers[i]) << what << " " << i;
}

// Every field of the converted file's object against what the reader reads
// from `bytes`; the sizes against the tracks and blocks the reader finds.
void expectConvertedAsRead(const JsonValue& j, const Bytes& bytes) {
  // The references taken below point into this result, so it has to stay alive for the whole
  // function.
  ConvertedModuleResult read = readConvertedModule(bytes);
  ASSERT_TRUE(read) << read.fault.describe();
  const ConvertedModuleFile& file = *read.file;
  const ConvertedModuleHeader& h = file.header();
  EXPECT_EQ(j["fileSize"].number(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(j["songLength"].number(), h.songLength);
  EXPECT_EQ(j["patternCount"].number(), h.patternCount);
  EXPECT_EQ(j["trackCount"].number(), h.trackCount);
  EXPECT_EQ(j["sampleCount"].number(), h.sampleCount);
  EXPECT_EQ(j["channelCount"].number(), h.channelCount);
  EXPECT_EQ(j["initialSpeed"].number(), h.initialSpeed);
  EXPECT_EQ(j["initialTempo"].number(), h.initialTempo);
  // The duration is the one the sequencer finds when it loads the file.
  std::string error;
  // The duration functions take no argument and work on the currently loaded song, so both checks
  // have to come between this load and the unload.
  ASSERT_TRUE(loadSong(bytes, error)) << error;
  EXPECT_EQ(j["durationFrames"].number(), static_cast<std::int64_t>(songDurationFrames()));
  EXPECT_EQ(j["duration"].string(), formatFrames(songDurationFrames()));
  unloadSong();
  expectNumbers(j["orders"], h.orders, "orders");
  expectNumbers(j["channelPan"], h.channelPan, "channelPan");
  ASSERT_EQ(j["samples"].array().size(), DescriptorCount);
  for (std::size_t k = 0; k < DescriptorCount; ++k) {
    const JsonValue& s = j["samples"][k];
    const SampleDescriptor& d = h.samples[k];
    // The exact key count makes a field added to the report fail here until a comparison for it is
    // added below.
    EXPECT_EQ(s.object().size(), 8u);
    EXPECT_EQ(s["length"].number(), d.length) << k;
    EXPECT_EQ(s["loopStart"].number(), d.loopStart) << k;
    EXPECT_EQ(s["loopEnd"].number(), d.loopEnd) << k;
    EXPECT_EQ(s["dataOffset"].number(), d.dataOffset) << k;
    EXPECT_EQ(s["baseRate"].number(), d.baseRate) << k;
    EXPECT_EQ(s["flags"].number(), d.flags) << k;
    EXPECT_EQ(s["slot"].number(), d.slot) << k;
    EXPECT_EQ(s["volume"].number(), d.volume) << k;
  }
  EXPECT_EQ(j["sampleTableOffset"].number(), h.sampleTableOffset);

  // Summed from the spans the reader returns, so the reported totals are checked against the
  // actual contents and not against another total in the report.
  std::int64_t tracks = 0, blocks = 0;
  for (std::size_t i = 0; i < h.trackCount; ++i) tracks += static_cast<std::int64_t>(file.track(i).bytes().size());
  for (std::size_t k = 0; k < WrittenSlots; ++k) blocks += static_cast<std::int64_t>(file.sampleBlock(k).size());
  const JsonValue& sizes = j["sizes"];
  EXPECT_EQ(sizes["fileSize"].number(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(sizes["header"].number(), 1176);
  // The offset table takes four bytes per track and is counted inside trackArea as well. With 10
  // tracks, trackOffsets is 40 and trackArea is 40 plus the track bytes.
  EXPECT_EQ(sizes["trackOffsets"].number(), 4 * h.trackCount);
  EXPECT_EQ(sizes["tracks"].number(), tracks);
  EXPECT_EQ(sizes["trackArea"].number(), 4 * h.trackCount + tracks);
  // The gap between the end of the last track data and the sample table.
  EXPECT_EQ(sizes["padding"].number(), static_cast<std::int64_t>(h.sampleTableOffset - file.trackAreaEnd()));
  EXPECT_EQ(sizes["sampleOffsets"].number(), 124);
  EXPECT_EQ(sizes["sampleBlocks"].number(), blocks);
  EXPECT_EQ(sizes["sampleArea"].number(), 124 + blocks);
  // These four parts cover the file without overlap. The two offset tables are left out of the sum
  // because trackArea and sampleArea already contain them.
  EXPECT_EQ(sizes["header"].number() + sizes["trackArea"].number() + sizes["padding"].number() +
                sizes["sampleArea"].number(),
            static_cast<std::int64_t>(bytes.size()));
  // The size the same tracks would have as MOD cells: 64 rows of four bytes for each track.
  EXPECT_EQ(sizes["modPatternData"].number(), 256 * h.trackCount);
}

// Places are compared index by index, so their order has to match as well as their contents.
void expectPlaces(const JsonValue& list, const std::vector<CellPlace>& places) {
  ASSERT_EQ(list.array().size(), places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(list[i]["pattern"].number(), places[i].pattern);
    EXPECT_EQ(list[i]["row"].number(), places[i].row);
    EXPECT_EQ(list[i]["channel"].number(), places[i].channel);
  }
}

// The same finding type is reported under different key names, so the caller passes the one that
// holds the value. The replacement value is not compared here, and callers check it where the
// report has one.
void expectCellFindings(const JsonValue& list, const std::vector<CellFinding>& findings, const char* valueKey) {
  ASSERT_EQ(list.array().size(), findings.size()) << valueKey;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    EXPECT_EQ(list[i][valueKey].number(), findings[i].value);
    expectPlaces(list[i]["places"], findings[i].places);
  }
}

void expectSampleFindings(const JsonValue& list, const std::vector<SampleFinding>& findings) {
  ASSERT_EQ(list.array().size(), findings.size());
  for (std::size_t i = 0; i < findings.size(); ++i) {
    EXPECT_EQ(list[i]["sample"].number(), findings[i].sample);
    EXPECT_EQ(list[i]["length"].number(), findings[i].length);
    EXPECT_EQ(list[i]["loopStart"].number(), findings[i].loopStart);
    EXPECT_EQ(list[i]["loopEnd"].number(), findings[i].loopEnd);
    EXPECT_EQ(list[i]["present"].number(), findings[i].present);
  }
}

// A MOD's object against its bytes, the record it loads to and the findings.
void expectModAsLoaded(const JsonValue& j, const Bytes& mod) {
  // Handlers are registered globally. Clearing them first leaves the MOD handler as the only one
  // that can claim the stream.
  resetFormatHandlers();
  registerFormatHandler(&modFormatHandler());
  MemoryInputStream stream(mod);
  std::unique_ptr<ModuleRecord> record = loadModuleStream(stream);
  ASSERT_NE(record, nullptr);
  // The store is shared, so it is emptied before anything else loads. The record itself is still
  // used below.
  sampleStore().clear();

  EXPECT_EQ(j["fileSize"].number(), static_cast<std::int64_t>(mod.size()));
  EXPECT_EQ(j["title"].string(), latin1AsUtf8(nameAt(mod, 0, 20)));
  // The four signature bytes at 1080 are the last of the header, which is why pattern data starts
  // at 1084.
  EXPECT_EQ(j["signature"].string(), std::string(mod.begin() + 1080, mod.begin() + 1084));
  EXPECT_EQ(j["channelCount"].number(), record->channelCount);
  EXPECT_EQ(j["patternCount"].number(), record->patternCount);
  EXPECT_EQ(j["songLength"].number(), mod[950]);
  EXPECT_EQ(j["songLength"].number(), record->songLength);
  EXPECT_EQ(j["restartPosition"].number(), mod[951]);
  // All 128 entries are expected, including those beyond the song length.
  expectNumbers(j["orders"], std::span(mod).subspan(952, 128), "MOD orders");
  std::int64_t sampleData = 0;
  for (std::size_t i = 0; i < 31; ++i) {
    // Thirty-byte sample headers follow the 20-byte title. The second starts at 50 and the last at
    // 920, ending at 950 where the song length byte is.
    const std::size_t at = 20 + 30 * i;
    const JsonValue& s = j["samples"][i];
    EXPECT_EQ(s["name"].string(), latin1AsUtf8(nameAt(mod, at, 22))) << i;
    EXPECT_EQ(s["length"].number(), wordsAt(mod, at + 22)) << i;
    EXPECT_EQ(s["length"].number(), record->samples[i].length) << i;
    EXPECT_EQ(s["finetune"].number(), mod[at + 24]) << i;
    EXPECT_EQ(s["volume"].number(), mod[at + 25]) << i;
    EXPECT_EQ(s["loopStart"].number(), wordsAt(mod, at + 26)) << i;
    EXPECT_EQ(s["loopLength"].number(), wordsAt(mod, at + 28)) << i;
    // Adds up the declared lengths, each just checked against the header. A file cut short holds
    // less than this sum.
    sampleData += s["length"].number();
  }

  const JsonValue& before = j["sizes"]["before"];
  const std::int64_t size = static_cast<std::int64_t>(mod.size());
  // Four channels of 64 four-byte cells make 1024 bytes per pattern.
  const std::int64_t patternData = std::int64_t{record->patternCount} * 1024;
  EXPECT_EQ(before["fileSize"].number(), size);
  EXPECT_EQ(before["header"].number(), 1084);
  EXPECT_EQ(before["patternData"].number(), patternData);
  // Signed arithmetic lets a short file go below zero and be clamped. With two patterns and a size
  // of 2108, 1024 of the 2048 pattern bytes are present. The sample line then gets -1024, which
  // becomes 0, and so does bytesNotRead.
  EXPECT_EQ(before["patternDataPresent"].number(), std::clamp<std::int64_t>(size - 1084, 0, patternData));
  EXPECT_EQ(before["sampleData"].number(), sampleData);
  EXPECT_EQ(before["sampleDataPresent"].number(), std::clamp<std::int64_t>(size - 1084 - patternData, 0, sampleData));
  EXPECT_EQ(before["bytesNotRead"].number(), std::max<std::int64_t>(0, size - 1084 - patternData - sampleData));

  const ModFindings found = findConversionLosses(mod, *record);
  const JsonValue& losses = j["losses"];
  expectCellFindings(losses["inexactPeriods"], found.inexactPeriods, "period");
  for (std::size_t i = 0; i < found.inexactPeriods.size(); ++i) {
    EXPECT_EQ(losses["inexactPeriods"][i]["note"].number(), found.inexactPeriods[i].becomes);
    // Table entry 0 belongs to note 24, hence the subtraction. The report gives this period next
    // to the inexact one found in the module.
    EXPECT_EQ(losses["inexactPeriods"][i]["notePeriod"].number(), PeriodTable[found.inexactPeriods[i].becomes - 24]);
  }
  expectCellFindings(losses["noNotePeriods"], found.noNotePeriods, "period");
  expectCellFindings(losses["highSampleNumbers"], found.highSampleNumbers, "sampleNumber");
  for (std::size_t i = 0; i < found.highSampleNumbers.size(); ++i) {
    EXPECT_EQ(losses["highSampleNumbers"][i]["becomes"].number(), found.highSampleNumbers[i].becomes);
  }
  expectSampleFindings(losses["loopsDropped"], found.loopsDropped);
  expectSampleFindings(losses["loopEndsLowered"], found.loopEndsLowered);
  expectSampleFindings(losses["samplesCut"], found.samplesCut);
  EXPECT_EQ(losses["patternsCut"].isNull(), !found.patternsCut);
  // The report has a single object here, or null, instead of a list. Wrapping it in a one-element
  // array lets expectPlaces check it.
  if (found.patternsCut) expectPlaces(JsonValue{JsonValue::Array{losses["patternsCut"]}}, {found.firstMissingCell});
  EXPECT_EQ(losses["bytesNotRead"].number(), static_cast<std::int64_t>(found.bytesNotRead));

  const LostMetadata lost = findLostMetadata(mod);
  const JsonValue& notKept = j["notKept"];
  EXPECT_EQ(notKept["title"].isNull(), lost.title.empty());
  if (!lost.title.empty()) {
    EXPECT_EQ(notKept["title"].string(), j["title"].string());
  }
  ASSERT_EQ(notKept["sampleNames"].array().size(), lost.sampleNames.size());
  for (std::size_t i = 0; i < lost.sampleNames.size(); ++i) {
    const JsonValue& name = notKept["sampleNames"][i];
    // Sample numbers in the report count from 1 while the samples array counts from 0, so sample 3
    // is looked up at index 2.
    EXPECT_EQ(name["name"].string(), j["samples"][name["sample"].number() - 1]["name"].string());
    EXPECT_EQ(name["sample"].number(), lost.sampleNames[i].sample);
  }
  // Restart values 0 and 127 are not counted as a loss. Any other value has to appear under
  // notKept.
  const bool restartLost = mod[951] != 0 && mod[951] != 127;
  EXPECT_EQ(notKept["restartPosition"].isNull(), !restartLost);
  if (restartLost) {
    EXPECT_EQ(notKept["restartPosition"].number(), mod[951]);
  }
  EXPECT_EQ(j["musicLost"].boolean(), !found.empty());
  // Stricter than the negation of musicLost: a module that loses only its title has both flags
  // false.
  EXPECT_EQ(j["nothingLost"].boolean(), found.empty() && lost.title.empty() && lost.sampleNames.empty() && !restartLost);
}

// The helpers above change the format handlers, the sample store and the loaded song, all of them
// global, so these tests use a fixture. The JsonWriter tests touch none of that and do without
// one.
class InspectorJson : public tunepak::testing::FreshState {};

// The acceptance check: every test module and its conversion agree with
// the reader and the module, field by field.
TEST_F(InspectorJson, EveryTestModuleAndItsConversionAgreeWithTheReader) {
  for (const NamedModule& m : testModules()) {
    SCOPED_TRACE(m.name);
    ASSERT_FALSE(m.bytes.empty());
    const Bytes converted = convert(m.bytes);
    const std::string convertedName = std::string(m.name) + ".tpk";
    // Both go into one report, whose array has to keep the input order.
    const NamedInput inputs[] = {{m.name, m.bytes}, {convertedName, converted}};
    const ReportText report = jsonReport(inputs);
    EXPECT_EQ(report.status, ExitOk) << report.err;
    EXPECT_EQ(report.err, "");
    const JsonValue doc = parseJson(report.out);
    ASSERT_EQ(doc.array().size(), 2u);
    EXPECT_EQ(doc[0]["file"].string(), m.name);
    EXPECT_EQ(doc[0]["format"].string(), "mod");
    EXPECT_EQ(doc[1]["file"].string(), convertedName);
    EXPECT_EQ(doc[1]["format"].string(), "converted");
    expectModAsLoaded(doc[0], m.bytes);
    // A MOD's object carries its own conversion nested inside. It is held to the same bytes as the
    // stand-alone file, so the report's conversion has to match what convert produced.
    expectConvertedAsRead(doc[0]["converted"], converted);
    expectConvertedAsRead(doc[1], converted);
  }
}

TEST_F(InspectorJson, MetadataNotKeptIsGivenInFull) {
  const Bytes mod = namedMod();
  const NamedInput input{"named.mod", mod};
  const ReportText report = jsonReport({&input, 1});
  // The raw text is searched for the exact escapes, because parsing would hide how they were
  // spelled. The parsed values are checked afterwards.
  EXPECT_NE(report.out.find(R"("title": "Caf\u00e9 \"tune\"")"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find(R"({"sample": 3, "name": "tab\there\\\u0001\u007f"})"), std::string::npos);
  const JsonValue j = parseJson(report.out)[0];
  EXPECT_EQ(j["notKept"]["title"].string(), "Caf\xC3\xA9 \"tune\"");
  const JsonValue::Array& names = j["notKept"]["sampleNames"].array();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0]["sample"].number(), 1);
  EXPECT_EQ(names[0]["name"].string(), "bass by someone");
  EXPECT_EQ(names[1]["name"].string(), "tab\there\\\x01\x7F");
  EXPECT_EQ(names[2]["sample"].number(), 31);
  EXPECT_EQ(j["notKept"]["restartPosition"].number(), 5);
  // Lost names and a lost restart position count as metadata, so musicLost stays false while
  // nothingLost is false too.
  EXPECT_FALSE(j["musicLost"].boolean());
  EXPECT_FALSE(j["nothingLost"].boolean());

  // The opposite case: with nothing to report, single values are null while the list of names is
  // present but empty.
  const Bytes clean = cleanMod();
  const NamedInput cleanInput{"clean.mod", clean};
  const JsonValue c = parseJson(jsonReport({&cleanInput, 1}).out)[0];
  EXPECT_TRUE(c["notKept"]["title"].isNull());
  EXPECT_TRUE(c["notKept"]["sampleNames"].array().empty());
  EXPECT_TRUE(c["notKept"]["restartPosition"].isNull());
  EXPECT_TRUE(c["nothingLost"].boolean());
}

TEST_F(InspectorJson, AFailedFileKeepsItsPlaceWithItsError) {
  const Bytes mod = cleanMod();
  const Bytes junk(2000, 0x41);
  const NamedInput inputs[] = {{"junk.bin", junk}, {"clean.mod", mod}};
  const ReportText report = jsonReport(inputs);
  // One bad input is enough to set the error status, but the file after it is still reported.
  EXPECT_EQ(report.status, ExitError);
  // Finding the text at position 0 with rfind is a starts-with test. It leaves the offset and
  // whatever follows it open.
  EXPECT_EQ(report.err.rfind("tunepak-inspect: junk.bin: not a MOD, and a broken converted module file: offset ", 0),
            0u)
      << report.err;
  const JsonValue doc = parseJson(report.out);
  ASSERT_EQ(doc.array().size(), 2u);
  // Only file, format and error are present, so a failed input carries no half-filled fields.
  EXPECT_EQ(doc[0].object().size(), 3u);
  EXPECT_EQ(doc[0]["file"].string(), "junk.bin");
  EXPECT_TRUE(doc[0]["format"].isNull());
  // The error in the document is the same message as on the error stream, without the program and
  // file prefix and the newline.
  EXPECT_EQ("tunepak-inspect: junk.bin: " + doc[0]["error"].string() + "\n", report.err);
  EXPECT_EQ(doc[1]["format"].string(), "mod");
}

}  // namespace
}  // namespace tunepak::inspect
