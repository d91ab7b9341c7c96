// tunepak-inspect: tracker notation, the report of a converted file and of a
// MOD's conversion losses, the demo module's output as the README shows it,
// and the command line's options, streams and statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/samples/sample_store.h>
#include "tests/support/global_state.h"
#include "tests/support/mod_builder.h"
#include "tests/support/run_tool.h"
#include "tests/tools/inspect/inspect_fixtures.h"
#include "tools/inspect/inspector.h"
#include <tunepak/inspect/mod_report.h>
#include <tunepak/inspect/tracker_notation.h>
#include <tunepak/writer/converted_module_reader.h>
#include <tunepak/writer/converted_module_writer.h>
#include <tunepak/writer/mod_writer.h>

namespace tunepak::inspect {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using tunepak::testing::ModBuilder;
using tunepak::testing::ModCell;
using tunepak::testing::ModSample;

const fs::path SourceDir = TUNEPAK_SOURCE_DIR;
// Must stay below SourceDir: objects of one source file are initialized in the order of their
// definitions.
const fs::path ExpectedDir = SourceDir / "tests" / "tools" / "inspect" / "expected";

// A file that cannot be opened gives no bytes and no error, so callers for which that matters
// check for an empty result.
Bytes readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The text of a file, without any \r that a checkout on Windows may have added.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  for (char c : std::string(std::istreambuf_iterator<char>(in), {})) {
    if (c != '\r') text += c;
  }
  return text;
}

// The stream closes on return, so the inspector can open the file right after the call. Write
// errors are not reported.
void writeBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Status -1 means that the inspector was not run, as when no temporary file could be made for its
// input.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program's code; `input` is what standard input holds.
Outcome inspect(std::vector<std::string_view> arguments, const std::string& input = "") {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::tmpfile(), std::fclose);
  EXPECT_NE(in, nullptr);
  if (!in) return {};
  std::fwrite(input.data(), 1, input.size(), in.get());
  // A stream that was written must be repositioned before it is read, and the inspector has to
  // start at the first byte. With empty input it meets the end of the file at once.
  std::rewind(in.get());
  std::ostringstream out, err;
  Outcome run;
  run.status = runInspector(arguments, in.get(), out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Goes past the command line and the file reading. The name "test.bin" is the one that error
// messages then carry.
Outcome inspectBytesOf(const Bytes& bytes, bool tracks = false) {
  std::ostringstream out, err;
  Outcome run;
  run.status = inspectBytes(bytes, tracks, "test.bin", out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Compares with a file of expected output; TUNEPAK_UPDATE_EXPECTED=1 rewrites it.
void expectOutputFile(const std::string& actual, const std::string& name) {
  const fs::path path = ExpectedDir / name;
  // The variable only has to exist: an empty value or 0 rewrites the file as well. A rewriting run
  // compares nothing, so it passes whatever the output is.
  if (std::getenv("TUNEPAK_UPDATE_EXPECTED") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, readText(path)) << "differs from " << path.string() << "; the README shows this output";
}

class Inspector : public tunepak::testing::FreshState {};

// Note numbers count semitones, with octave 0 starting at 24. Note 70 is 5 * 12 + 10, the eleventh
// name (A#) of octave 5 - 2 = 3.
TEST(TrackerNotation, NotesAreNameAndOctaveFromC0At1712) {
  const struct {
    std::uint8_t note;
    const char* text;
  } cases[] = {{0, "---"}, {24, "C-0"}, {25, "C#0"}, {35, "B-0"}, {36, "C-1"}, {48, "C-2"},
               {54, "F#2"}, {60, "C-3"}, {70, "A#3"}, {83, "B-4"}};
  // The braces turn the note into an int; a std::uint8_t would be printed as a character.
  for (const auto& c : cases) EXPECT_EQ(noteText(c.note), c.text) << "note " << int{c.note};
}

// The row's fields are instrument, note, effect and parameter. Instrument 31 shows as 1F. Dots
// stand for an effect only when both effect and parameter are 0: effect 0 with 0x37 still shows as
// 037, and effect 15 with parameter 0 as F00.
TEST(TrackerNotation, RowsShowInstrumentAndEffectInHex) {
  const struct {
    TrackRow row;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0}, "--- .. ..."},       {{1, 48, 0, 0}, "C-2 01 ..."},   {{31, 83, 15, 255}, "B-4 1F FFF"},
      {{0, 0, 0, 0x37}, "--- .. 037"},    {{0, 0, 15, 0}, "--- .. F00"},  {{16, 0, 0xA, 2}, "--- 10 A02"},
      {{0, 24, 0xC, 0x40}, "C-0 .. C40"},
  };
  for (const auto& c : cases) EXPECT_EQ(rowText(c.row), c.text);
}

TEST_F(Inspector, FindsEveryLossWithItsPlace) {
  const Bytes mod = lossyMod();
  // This test loads the module itself, so it has to register the MOD handler first. The search for
  // losses takes both the file's bytes and the loaded record.
  registerFormatHandler(&modFormatHandler());
  MemoryInputStream stream(mod);
  std::unique_ptr<ModuleRecord> record = loadModuleStream(stream);
  ASSERT_NE(record, nullptr);
  const ModFindings found = findConversionLosses(mod, *record);

  // The sizes are asserted, not just expected, because the lines after them index into the lists.
  // Period 430 comes first although the cell with 4095 stands earlier in the pattern, so the list
  // does not follow the places.
  ASSERT_EQ(found.inexactPeriods.size(), 2u);
  EXPECT_EQ(found.inexactPeriods[0].value, 430);
  EXPECT_EQ(found.inexactPeriods[0].becomes, 48);
  // Places are pattern, row, channel, all counted from 0.
  EXPECT_EQ(found.inexactPeriods[0].places, (std::vector<CellPlace>{{0, 5, 1}, {2, 7, 0}}));
  EXPECT_EQ(found.inexactPeriods[1].value, 4095);
  EXPECT_EQ(found.inexactPeriods[1].becomes, 24);
  ASSERT_EQ(found.noNotePeriods.size(), 1u);
  EXPECT_EQ(found.noNotePeriods[0].places, (std::vector<CellPlace>{{1, 0, 3}}));
  ASSERT_EQ(found.highSampleNumbers.size(), 1u);
  EXPECT_EQ(found.highSampleNumbers[0].value, 0xE2);
  EXPECT_EQ(found.highSampleNumbers[0].becomes, 2);
  ASSERT_EQ(found.loopsDropped.size(), 1u);
  // Samples are numbered from 1 here, so this is the builder's index 0. Its loop starts at 60,
  // past the 40 bytes of data, and is dropped whole. Sample 2's loop starts at 20, inside the
  // data, so only its end of 120 is lowered. Sample 3 has a loop but no data and is in neither
  // list.
  EXPECT_EQ(found.loopsDropped[0].sample, 1);
  ASSERT_EQ(found.loopEndsLowered.size(), 1u);
  EXPECT_EQ(found.loopEndsLowered[0].sample, 2);
  EXPECT_EQ(found.loopEndsLowered[0].loopEnd, 120u);
  EXPECT_TRUE(found.samplesCut.empty());
  EXPECT_FALSE(found.patternsCut);
  EXPECT_EQ(found.bytesNotRead, 12u);
}

// The sizes add up: 1084 + 3072 + 100 + 12 = 4268 before, and 1176 + 182 + 2 + 272 = 1632 after.
// Twelve tracks at 4 bytes each make the 48 bytes of track offsets, and 31 samples the 124 of
// sample offsets. The blocks are the 100 data bytes and 16 more for each of three samples. The
// song lasts 3 * 64 rows of 6 ticks at 20 ms, 23.04 seconds.
TEST_F(Inspector, ModReportNamesEachLoss) {
  const Outcome run = inspectBytesOf(lossyMod());
  EXPECT_EQ(run.status, ExitOk) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "MOD (M.K.), 4 channels, 3 patterns, song length 3, 3 samples with data\n"
            "duration: 0:23.0 (497664 frames)\n"
            "before: 4268 bytes: header 1084, pattern data 3072, sample data 100, 12 more\n"
            "after: 1632 bytes: header 1176, track area 182 (offsets 48, tracks 134), padding 2, "
            "sample area 272 (offsets 124, blocks 148)\n"
            "track area / MOD pattern data: 182 / 3072 = 0.06\n"
            "changed or lost in conversion (cells as pattern/row/channel):\n"
            "  period 430 is not in the period table, plays as C-2 (428): 0/05/1 2/07/0\n"
            "  period 4095 is not in the period table, plays as C-0 (1712): 0/00/0\n"
            "  period 50 gives no note, the note is dropped: 1/00/3\n"
            "  sample number 226 is above 31, becomes 2: 2/10/1\n"
            "  sample 1: loop 60-68 starts at or past its length 40, taken as not looped\n"
            "  sample 2: loop end 120 lowered to the length 40\n"
            "  12 bytes after the last sample are not read\n");
}

TEST_F(Inspector, MissingPatternDataAndSamplesAreNamed) {
  ModBuilder mod;
  mod.orders({0, 1, 2});
  mod.cell(0, 0, 0, ModCell{1, 428, 0, 0});
  mod.sample(0, ModSample{ramp(256), 0, 64, 0, 1, {}});
  mod.sample(4, ModSample{ramp(100), 0, 64, 0, 1, {}});
  const Bytes full = mod.build();

  // Cut inside the cell of pattern 1, row 20, channel 1.
  Bytes cut(full.begin(), full.begin() + ModHeaderSize + 1024 + 16 * 20 + 4 + 2);
  cut[ModHeaderSize + 1024 + 16 * 20 + 4] = 0x01;  // a period of 1 in the whole cell before: not a finding
  Outcome run = inspectBytesOf(cut);
  EXPECT_EQ(run.status, ExitOk) << run.err;
  // 1350 is all of pattern 0 (1024) and 326 bytes of pattern 1: 20 rows of 16, one cell of 4 and
  // half a cell. The 3072 and 356 are what the header promises, so the report can name them though
  // the data is gone.
  EXPECT_NE(run.out.find("before: " + std::to_string(cut.size()) + " bytes: header 1084, pattern data 1350 of 3072, "
                         "sample data 0 of 356\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  sample 1: cut short by the end of the file, 0 of 256 bytes present, the rest stored as 0\n"
                         "  sample 5: cut short by the end of the file, 0 of 100 bytes present, the rest stored as 0\n"
                         "  pattern 1 from row 20 channel 1 on, and pattern 2, past the end of the file: "
                         "cells read as FF FF FF FF\n"),
            std::string::npos)
      << run.out;
  // Cells past the end read as FF FF FF FF, which taken as a note would be period 4095, one that
  // is off the table. They must not turn up as findings of their own, nor may the cell that is
  // only half there.
  EXPECT_EQ(run.out.find("period"), std::string::npos) << run.out;

  // Cut at the end of pattern 0, and in the middle of the second sample.
  Bytes atPattern(full.begin(), full.begin() + ModHeaderSize + 1024);
  run = inspectBytesOf(atPattern);
  // When the cut falls between two patterns, the line names whole patterns and gives no row or
  // channel.
  EXPECT_NE(run.out.find("  patterns 1 to 2 past the end of the file: cells read as FF FF FF FF\n"), std::string::npos)
      << run.out;
  // Sample 5 is the last data in the file, so taking 30 bytes off the end leaves it 70 of 100 and
  // does not touch sample 1.
  Bytes inSample(full.begin(), full.end() - 30);
  run = inspectBytesOf(inSample);
  EXPECT_NE(run.out.find("  sample 5: cut short by the end of the file, 70 of 100 bytes present, the rest stored as 0\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("sample 1:"), std::string::npos) << run.out;
}

TEST_F(Inspector, LongListsOfPlacesWrap) {
  ModBuilder mod;
  // One cell in each row with period 429, just off the table's 428, gives a single finding with 64
  // places, too many for one line.
  for (int r = 0; r < 64; ++r) mod.cell(0, r, r % 4, ModCell{0, 429, 0, 0});
  const Outcome run = inspectBytesOf(mod.build());
  const std::size_t start = run.out.find("  period 429");
  ASSERT_NE(start, std::string::npos) << run.out;
  // The text is searched from the finding on, because the lines before it hold slashes of their
  // own, such as "track area / MOD pattern data".
  std::istringstream lines(run.out.substr(start));
  std::size_t places = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 100u) << line;
    // Each place has two slashes but is counted once. In 0/05/1 the first slash is at 1 and the
    // second at 4, and the search goes on from 1 + 4 = 5, behind both.
    for (std::size_t at = line.find('/'); at != std::string::npos; at = line.find('/', at + 4)) ++places;
  }
  EXPECT_EQ(places, 64u);
}

TEST_F(Inspector, CleanModSaysSoInOneLine) {
  // The restart position keeps the builder's default of 127, which counts as none.
  ModBuilder mod;
  mod.cell(0, 0, 0, ModCell{1, 428, 0xC, 0x40});
  mod.sample(0, ModSample{ramp(64), 0, 64, 0, 32, {}});
  const Outcome run = inspectBytesOf(mod.build());
  EXPECT_EQ(run.status, ExitOk);
  const std::string last =
      "nothing is lost in conversion: the module has no title, no sample names and no restart position\n";
  // Without this check a shorter output would make the start of substr wrap to a huge number, and
  // substr would throw instead of the test failing with the output shown.
  ASSERT_GE(run.out.size(), last.size());
  EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
  EXPECT_EQ(run.out.find("changed or lost"), std::string::npos);
}

// The title, the non-empty sample names and a restart position other than
// 0 or 127 are named with their text, beside a music that converts exactly.
TEST_F(Inspector, MetadataTheFormatCannotCarryIsNamed) {
  const Outcome run = inspectBytesOf(namedMod());
  EXPECT_EQ(run.status, ExitOk) << run.err;
  // rfind from position 0 can match only at the start, so this tests the beginning of the text.
  // The title's two trailing spaces are gone, and its quotes and the byte E9 are escaped.
  EXPECT_EQ(run.out.rfind("MOD \"Caf\\xE9 \\\"tune\\\"\" (M.K.), 4 channels", 0), 0u) << run.out;
  // Unnamed samples are passed over. Samples 3 and 31 are listed though they have no data, and the
  // tab is written as \x09, like the other control bytes.
  const std::string tail =
      "nothing of the music is lost in conversion\n"
      "not kept, the converted file has no place for it:\n"
      "  title \"Caf\\xE9 \\\"tune\\\"\"\n"
      "  sample 1 name \"bass by someone\"\n"
      "  sample 3 name \"tab\\x09here\\\\\\x01\\x7F\"\n"
      "  sample 31 name \"last\"\n"
      "  restart position 5 (the converted song starts again at position 0)\n";
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
}

// The MOD that tunepak-unpack writes for a conversion keeps nothing that the
// converted file lacks, whatever the module it came from lost.
TEST_F(Inspector, AnUnpackedModLosesNothingInConversion) {
  for (const NamedModule& m : testModules()) {
    SCOPED_TRACE(m.name);
    // The way is MOD, converted file, MOD again, then the report on that last MOD. For named.mod
    // the title is gone after the first step, so the first line must show no title for any of the
    // modules.
    const Bytes file = convert(m.bytes);
    const ConvertedModuleResult read = readConvertedModule(file);
    ASSERT_TRUE(read);
    Bytes unpacked;
    std::string why;
    // An assertion that fails ends the whole test, so the modules after it are not tried; the
    // trace above says which one it was.
    ASSERT_EQ(unpackToMod(*read.file, unpacked, why), UnpackResult::Unpacked) << why;
    const Outcome run = inspectBytesOf(unpacked);
    EXPECT_EQ(run.out.rfind("MOD (M.K.), 4 channels", 0), 0u) << run.out;
    const std::string last =
        "nothing is lost in conversion: the module has no title, no sample names and no restart position\n";
    ASSERT_GE(run.out.size(), last.size());
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
  }
}

TEST_F(Inspector, OnlyARestartPositionOtherThan0Or127IsLost) {
  // The cases are the two values that mean nothing is lost, their neighbours and the largest byte.
  // Each must give either the restart line or the "nothing is lost" line, and not both.
  const struct {
    std::uint8_t restart;
    bool lost;
  } cases[] = {{0, false}, {127, false}, {1, true}, {126, true}, {128, true}, {255, true}};
  for (const auto& c : cases) {
    ModBuilder mod;
    mod.restart(c.restart);
    const Outcome run = inspectBytesOf(mod.build());
    // The bracket marks the end of the number, so that position 1 could not be matched by a line
    // about 126.
    const std::string line = "  restart position " + std::to_string(c.restart) + " (";
    EXPECT_EQ(run.out.find(line) != std::string::npos, c.lost) << run.out;
    EXPECT_EQ(run.out.find("nothing is lost in conversion:") != std::string::npos, !c.lost) << run.out;
  }
}

// Musical losses first, then what has no place in the file.
TEST_F(Inspector, MusicLossesAndMetadataAreListedTogether) {
  Bytes mod = lossyMod();
  // The title starts at byte 0 of the file. The other 19 bytes are 0, so the title is the single
  // letter.
  mod[0] = 'T';
  const Outcome run = inspectBytesOf(mod);
  EXPECT_NE(run.out.find("  12 bytes after the last sample are not read\n"
                         "not kept, the converted file has no place for it:\n"
                         "  title \"T\"\n"),
            std::string::npos)
      << run.out;
  // Neither of the two sentences that begin with "nothing" may appear when there are losses of
  // both kinds.
  EXPECT_EQ(run.out.find("nothing"), std::string::npos) << run.out;
}

// The grid shows every row of every channel as the reader decodes it.
TEST_F(Inspector, TrackGridsShowEveryRow) {
  ModBuilder mod;
  // Pattern 1 is played at positions 0 and 2 and pattern 0 between them, yet the grids come by
  // pattern number, each with its list of positions.
  mod.orders({1, 0, 1});
  mod.cell(0, 0, 0, ModCell{1, 428, 0xC, 0x40});
  mod.cell(1, 63, 3, ModCell{31, 56, 0xF, 0x06});
  // Period 1712 is C-0 and sample 16 is 10 in hex. Effect 0 is shown here because its parameter is
  // not 0.
  mod.cell(1, 31, 2, ModCell{16, 1712, 0, 0x37});
  const Outcome run = inspectBytesOf(convert(mod.build()), true);
  EXPECT_EQ(run.status, ExitOk) << run.err;
  EXPECT_NE(run.out.find("\npattern 0, at song positions 1\n00 | C-2 01 C40 | --- .. ... | --- .. ... | --- .. ...\n"
                         "01 | --- .. ... | --- .. ... | --- .. ... | --- .. ...\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\npattern 1, at song positions 0 2\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n31 | --- .. ... | --- .. ... | C-0 10 037 | --- .. ...\n"), std::string::npos);
  EXPECT_NE(run.out.find("\n63 | --- .. ... | --- .. ... | --- .. ... | B-4 1F F06\n"), std::string::npos);
  std::size_t rows = 0;
  std::istringstream lines(run.out);
  // A grid row is two digits and four columns of 13 characters, " | " and a cell of 10, so 54 in
  // all. The length is tested first, so that line[3] is not read from a line that is too short.
  for (std::string line; std::getline(lines, line);) rows += line.size() == 2 + 4 * 13 && line[3] == '|' ? 1 : 0;
  EXPECT_EQ(rows, 2u * 64u);
}

TEST_F(Inspector, ConvertedSummaryListsSamplesWithData) {
  ModBuilder mod;
  mod.orders({0});
  // A length of 0 that was set is kept, where an unset one would become 1. The song then has no
  // orders and no duration, but its pattern is still converted.
  mod.songLength(0);
  // Loop start and length are in words: 5 and 20 become bytes 10 to 50. The finetune of 0x0F shows
  // as rate 8280, where sample 10 with finetune 0 has 8363. A loop length of 1 means no loop,
  // shown as a dash.
  mod.sample(2, ModSample{ramp(100), 0x0F, 50, 5, 20, {}});
  mod.sample(9, ModSample{ramp(10), 0, 64, 0, 1, {}});
  const Outcome run = inspectBytesOf(convert(mod.build()));
  EXPECT_EQ(run.status, ExitOk) << run.err;
  EXPECT_EQ(run.out,
            "converted module: 1494 bytes, song length 0, 1 patterns, 4 channels, 4 tracks, speed 6, tempo 125\n"
            "duration: 0:00.0 (0 frames)\n"
            "orders: none\n"
            "samples (2 of 31 with data):\n"
            "   #  length  loop           rate  volume  slot\n"
            "   3     100  10-50          8280      50     0\n"
            "  10      10  -              8363      64     1\n"
            "sizes: header 1176, track area 52 (offsets 16, tracks 36), padding 0, sample area 266 (offsets 124, "
            "blocks 142)\n"
            "track area / MOD pattern data: 52 / 1024 = 0.05\n");
}

// The README shows these outputs for demo/demo.mod and its converted file.
TEST_F(Inspector, DemoModuleAsTheReadmeShowsIt) {
  const Bytes demo = readBytes(SourceDir / "demo" / "demo.mod");
  ASSERT_FALSE(demo.empty()) << "demo/demo.mod is missing";
  Outcome run = inspectBytesOf(demo);
  EXPECT_EQ(run.status, ExitOk) << run.err;
  expectOutputFile(run.out, "demo.mod.txt");

  // The converted file is made anew from demo.mod on each run, so the last three expected outputs
  // depend on the writer as well as on the report.
  const Bytes converted = convert(demo);
  run = inspectBytesOf(converted);
  EXPECT_EQ(run.status, ExitOk) << run.err;
  expectOutputFile(run.out, "demo.tpk.txt");

  run = inspectBytesOf(converted, true);
  EXPECT_EQ(run.status, ExitOk) << run.err;
  expectOutputFile(run.out, "demo.tpk-tracks.txt");

  // The names are only shown in the table; the bytes are passed along, so no file is opened under
  // them.
  const NamedInput both[] = {{"demo/demo.mod", demo}, {"demo.tpk", converted}};
  const ReportText table = tableReport(both);
  EXPECT_EQ(table.status, ExitOk) << table.err;
  expectOutputFile(table.out, "demo-table.txt");
}

// A host may hold every slot of the sample store (its own sound effects):
// the report of a MOD is made without one and leaves the store as it was.
TEST_F(Inspector, AModReportNeedsNoSlotOfTheSampleStore) {
  const Bytes demo = readBytes(SourceDir / "demo" / "demo.mod");
  ASSERT_FALSE(demo.empty()) << "demo/demo.mod is missing";
  // The report on an untouched store is the measure for the one made when the store is full.
  const Outcome alone = inspectBytesOf(demo);
  const std::uint8_t one[2] = {1, 2};
  for (std::size_t slot = 0; slot < SlotCount; ++slot) {
    MemoryInputStream stream(one);
    // Slots are handed out from 0 upwards. That the first one is 0 also shows that the report
    // above left nothing in the store.
    ASSERT_EQ(loadSampleData(stream, 2, 0, 0, FlagSigned), slot);
  }
  const Outcome full = inspectBytesOf(demo);
  EXPECT_EQ(full.status, ExitOk) << full.err;
  EXPECT_EQ(full.out, alone.out);
  for (std::size_t slot = 0; slot < SlotCount; ++slot) {
    // Every slot must still hold its two bytes and the guard, so the report neither freed nor
    // replaced a block.
    ASSERT_NE(sampleStore().block(slot), nullptr) << slot;
    EXPECT_EQ(sampleStore().block(slot)->size(), 2 + GuardSize) << slot;
  }
}

TEST_F(Inspector, BrokenConvertedFileGivesRuleAndOffsetOnStandardError) {
  ModBuilder mod;
  mod.cell(0, 0, 0, ModCell{1, 428, 0xC, 0x40});
  Bytes bytes = convert(mod.build());
  ASSERT_GT(bytes.size(), 1192u);
  // The 1176 bytes of header and 4 track offsets of 4 bytes put the first track at 1192. The
  // assertion above keeps this write inside the file.
  bytes[1192] = 0x06;  // the first record of track 0: length 6
  const Outcome run = inspectBytesOf(bytes);
  EXPECT_EQ(run.status, ExitError);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "tunepak-inspect: test.bin: not a MOD, and a broken converted module file: offset 1192: "
            "track 0 row 0: record length 6 is not 1, 3, 5 or 7\n");
}

class InspectorCommandLine : public tunepak::testing::FreshState {
 protected:
  // The base class is set up first and torn down last, so the directory exists only in between.
  // Its random name keeps tests that run at the same time apart.
  void SetUp() override {
    FreshState::SetUp();
    dir = fs::temp_directory_path() / ("tunepak-inspect-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    ModBuilder mod;
    mod.cell(0, 0, 0, ModCell{1, 428, 0, 0});
    modPath = (dir / "song.mod").string();
    writeBytes(modPath, mod.build());
  }
  void TearDown() override {
    fs::remove_all(dir);
    FreshState::TearDown();
  }
  fs::path dir;
  // A member rather than a local, because the arguments are string views and need the text to live
  // as long as the test.
  std::string modPath;
};

// Wrong arguments: what is wrong on standard error, then the usage lines,
// nothing on standard output, status 2.
TEST_F(InspectorCommandLine, WrongArgumentsSayWhatIsWrongThenTheUsageWithStatusTwo) {
  const std::string usage =
      "Usage: tunepak-inspect [--tracks] FILE\n"
      "       tunepak-inspect FILE FILE...\n"
      "       tunepak-inspect --json FILE...\n"
      "       tunepak-inspect --svg OUT.svg FILE\n";
  const struct {
    std::vector<std::string_view> arguments;
    std::string what;
  } cases[] = {
      {{}, "no FILE given"},
      {{"--tracks"}, "no FILE given"},
      {{"--bogus", modPath}, "unknown option --bogus"},
      {{"-t", modPath}, "unknown option -t"},
      {{"--svg"}, "--svg needs OUT.svg"},
      {{"--svg=", modPath}, "--svg needs OUT.svg"},
      {{"--json", "--svg", "x.svg", modPath}, "--json and --svg do not go together"},
      {{"--json", "--tracks", modPath}, "--tracks goes with the text report only"},
      {{"--tracks", modPath, modPath}, "--tracks takes one FILE"},
      {{"--svg", "x.svg", modPath, modPath}, "--svg takes one FILE"},
  };
  for (const auto& c : cases) {
    const Outcome run = inspect(c.arguments);
    EXPECT_EQ(run.status, 2) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, "tunepak-inspect: " + c.what + "\n" + usage);
  }
}

// A file that cannot be read or inspected: one line on standard error that
// names it and the cause, nothing on standard output, status 1.
TEST_F(InspectorCommandLine, AFileThatFailsIsNamedWithTheCauseAndStatusOne) {
  const std::string missing = (dir / "none.tpk").string();
  const std::string directory = dir.string();
  const std::string eight = (dir / "eight.mod").string();
  Bytes eightChannels = readBytes(modPath);
  // The first pair is written with its type, which lets the others be plain braces.
  for (const auto& [signature, channels] : {std::pair{"8CHN", 8}, {"6CHN", 6}, {"CD81", 8}, {"OKTA", 8},
                                            {"FLT8", 8}, {"12CH", 12}, {"TDZ2", 2}}) {
    // The signature follows 20 bytes of title, 31 sample headers of 30, the length, the restart
    // byte and 128 orders: 20 + 930 + 2 + 128 = 1080. Four characters are copied, without the
    // terminating zero.
    std::copy(signature, signature + 4, eightChannels.begin() + 1080);
    writeBytes(eight, eightChannels);
    const Outcome run = inspect({eight});
    EXPECT_EQ(run.status, ExitError) << signature;
    EXPECT_EQ(run.err, "tunepak-inspect: " + eight + ": a MOD with " + std::to_string(channels) + " channels (" +
                           signature + "); only four-channel MODs convert\n");
  }
  const struct {
    std::vector<std::string_view> arguments;
    std::string err;
  } cases[] = {
      {{missing}, "tunepak-inspect: cannot open " + missing + ": No such file or directory\n"},
      {{"--", "--tracks"}, "tunepak-inspect: cannot open --tracks: No such file or directory\n"},
      {{directory}, "tunepak-inspect: " + directory + ": is a directory\n"},
#if !defined(_WIN32)
      {{"/dev/zero"}, "tunepak-inspect: /dev/zero: goes on past 4528838 bytes, longer than any module\n"},
#endif
  };
  for (const auto& c : cases) {
    const Outcome run = inspect(c.arguments);
    EXPECT_EQ(run.status, ExitError) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, c.err);
  }
}

// A file longer than any module is read no further than a module can be:
// the rest of a MOD is counted as bytes not read, from its length.
TEST_F(InspectorCommandLine, AFileLongerThanAnyModuleIsReadOnlyAsFarAsAModuleCanBe) {
  const std::string padded = (dir / "padded.mod").string();
  const Bytes mod = readBytes(modPath);
  {
    // The block closes the stream before the file is resized, so that no buffered bytes are
    // written afterwards.
    std::ofstream out(padded, std::ios::binary);
    out.write(reinterpret_cast<const char*>(mod.data()), static_cast<std::streamsize>(mod.size()));
  }
  constexpr std::uintmax_t Length = 20'000'000;  // a hole: no bytes on the disk
  fs::resize_file(padded, Length);
  const Outcome run = inspect({padded});
  EXPECT_EQ(run.status, ExitOk) << run.err;
  EXPECT_NE(run.out.find("before: 20000000 bytes:"), std::string::npos) << run.out;
  // The module has 2108 bytes, so 19997892 are not read. That number has to come from the file's
  // length, as the reader stops long before the end.
  EXPECT_NE(run.out.find("  " + std::to_string(Length - mod.size()) + " bytes after the last sample are not read\n"),
            std::string::npos)
      << run.out;
}

TEST_F(InspectorCommandLine, HelpAndVersionGoToStandardOutput) {
  EXPECT_STREQ(inspectorVersion(), TUNEPAK_VERSION);
  Outcome run = inspect({"--version"});
  EXPECT_EQ(run.status, ExitOk);
  EXPECT_EQ(run.out, std::string("tunepak-inspect ") + TUNEPAK_VERSION + "\nLicense: MIT\n");
  EXPECT_EQ(run.err, "");
  const std::string version = std::string("tunepak-inspect ") + TUNEPAK_VERSION + "\n";
  for (std::string_view help : {"--help", "-h"}) {
    // Help wins over the unknown option behind it, so the status is 0 and standard error stays
    // empty.
    run = inspect({help, "--bogus"});
    EXPECT_EQ(run.status, ExitOk);
    EXPECT_EQ(run.out.rfind("Usage: tunepak-inspect [--tracks] FILE\n", 0), 0u) << run.out;
    for (const char* option : {"--tracks", "--help", "--version", "--"}) {
      EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run.out.substr(run.out.size() - version.size()), version);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(InspectorCommandLine, ReadsAModOrItsConvertedFile) {
  Outcome run = inspect({modPath});
  EXPECT_EQ(run.status, ExitOk) << run.err;
  EXPECT_EQ(run.out.rfind("MOD (M.K.), 4 channels", 0), 0u) << run.out;
  EXPECT_EQ(run.err, "");

  const std::string converted = (dir / "song.tpk").string();
  // convert() empties the sample store, which does no harm here as nothing in it is needed later.
  writeBytes(converted, convert(readBytes(modPath)));
  run = inspect({"--tracks", converted});
  EXPECT_EQ(run.status, ExitOk) << run.err;
  EXPECT_EQ(run.out.rfind("converted module: ", 0), 0u) << run.out;
  // The note has no effect, so its column shows dots.
  EXPECT_NE(run.out.find("\n00 | C-2 01 ... | --- .. ... | --- .. ... | --- .. ...\n"), std::string::npos) << run.out;
  // --tracks after the file works too, and for a MOD shows the converted grid.
  run = inspect({modPath, "--tracks"});
  EXPECT_NE(run.out.find("\n00 | C-2 01 ... |"), std::string::npos) << run.out;
}

// Several files: one line each, a failed one in its place and on standard error.
TEST_F(InspectorCommandLine, SeveralFilesMakeATable) {
  const std::string lossy = (dir / "lossy.mod").string(), named = (dir / "named.mod").string();
  const std::string converted = (dir / "song.tpk").string(), missing = (dir / "none.mod").string();
  writeBytes(lossy, lossyMod());
  writeBytes(named, namedMod());
  writeBytes(converted, convert(readBytes(modPath)));
  const Outcome run = inspect({lossy, named, modPath, converted, missing});
  // One missing file makes the status an error, but the other files are still reported, in the
  // order in which they were given.
  EXPECT_EQ(run.status, ExitError);
  EXPECT_EQ(run.err, "tunepak-inspect: cannot open " + missing + ": No such file or directory\n");
  // lossy.mod and named.mod have the longest names, 9 characters after the directory and its
  // separator. The other names have 8 and so are followed by three spaces.
  const std::string pad(dir.string().size() + 1 + 9 - 4 + 2, ' ');  // "FILE" to the longest name, then 2
  EXPECT_EQ(run.out,
            "FILE" + pad + "FORMAT       BEFORE     AFTER  DURATION  LOST IN CONVERSION\n" +
            lossy + "  MOD            4268      1632    0:23.0  3 periods off the table, 1 note dropped, "
            "1 sample number above 31, 1 loop dropped, 1 loop end lowered, 12 bytes not read\n" +
            named + "  MOD            2140      1408    0:15.3  nothing of the music; not kept: title, "
            "3 sample names, restart position 5\n" +
            modPath + "   MOD            2108      1360    0:07.6  nothing\n" +
            converted + "   converted         -      1360    0:07.6  -\n" +
            missing + "   error             -         -         -  -\n");
}

TEST_F(InspectorCommandLine, DashReadsStandardInput) {
  const Bytes mod = readBytes(modPath);
  const std::string input(mod.begin(), mod.end());
  const Outcome fromFile = inspect({modPath});
  Outcome run = inspect({"-"}, input);
  EXPECT_EQ(run.status, ExitOk) << run.err;
  // The text report does not name its input, so it must be the same from a file and from standard
  // input.
  EXPECT_EQ(run.out, fromFile.out);
  run = inspect({"--json", "-"}, input);
  EXPECT_EQ(run.status, ExitOk) << run.err;
  EXPECT_NE(run.out.find("\"file\": \"-\",\n    \"format\": \"mod\""), std::string::npos) << run.out;
  // The first dash is the output and the second the input.
  run = inspect({"--svg", "-", "-"}, input);  // the picture to standard output
  EXPECT_EQ(run.status, ExitOk) << run.err;
  EXPECT_EQ(run.out, svgReport(NamedInput{"-", mod}).out);
  run = inspect({"-"}, "");
  EXPECT_EQ(run.status, ExitError);
  EXPECT_EQ(run.out, "");
  // Only the start of the message is compared, so the cause may be worded freely.
  EXPECT_EQ(run.err.rfind("tunepak-inspect: -: ", 0), 0u) << run.err;
}

TEST_F(InspectorCommandLine, SvgGoesToItsFileOnlyWhenComplete) {
  const std::string picture = (dir / "song.svg").string();
  Outcome run = inspect({"--svg", picture, modPath});
  EXPECT_EQ(run.status, ExitOk) << run.err;
  EXPECT_EQ(run.out, "");
  const Bytes mod = readBytes(modPath);
  const Bytes written = readBytes(picture);
  EXPECT_EQ(std::string(written.begin(), written.end()), svgReport(NamedInput{modPath, mod}).out);
  for (const auto& entry : fs::directory_iterator(dir)) {
    // Names that begin with .tunepak- are the temporaries; none may be left beside the finished
    // picture.
    EXPECT_NE(entry.path().filename().string().rfind(".tunepak-", 0), 0u) << "a temporary is left: " << entry.path();
  }

  // A broken input leaves an existing picture as it was.
  const std::string broken = (dir / "broken.tpk").string();
  // 1500 zero bytes have no MOD signature and are no converted file either, so the report fails
  // before there is a picture to write.
  writeBytes(broken, Bytes(1500, 0));
  run = inspect({"--svg=" + picture, broken});
  EXPECT_EQ(run.status, ExitError);
  EXPECT_EQ(readBytes(picture), written);
  // Here the input is good and the output is the obstacle: a directory cannot be replaced by a
  // file.
  run = inspect({"--svg", dir.string(), modPath});
  EXPECT_EQ(run.status, ExitError);
  EXPECT_EQ(run.err, "tunepak-inspect: " + dir.string() + ": cannot write the file\n");
}

// The program itself, as a user runs it: the README's demo command.
TEST(InspectorProgram, PrintsTheDemoReportAndStatus) {
  tunepak::testing::ToolResult result =
      tunepak::testing::runTool(TUNEPAK_INSPECT, {(SourceDir / "demo" / "demo.mod").string()});
  EXPECT_EQ(result.status, 0);
  // Both sides have their \r removed, so the comparison also holds with Windows line ends.
  EXPECT_EQ(result.output, readText(ExpectedDir / "demo.mod.txt"));
  result = tunepak::testing::runTool(TUNEPAK_INSPECT, {});
  EXPECT_EQ(result.status, 2);
  // runTool() captures standard output alone, so this shows that the usage does not go there. Its
  // text is checked in the command-line tests.
  EXPECT_EQ(result.output, "");
}

}  // namespace
}  // namespace tunepak::inspect
