// The Windows program under wine against the Linux build: for the same
// arguments and the same files, tunepak.exe must write the same bytes, print
// the same message (with Windows line ends) and exit with the same status.
//
// Each case runs once per program, each in a fresh directory of its own laid
// out the same way, with relative file names as a user would type them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/mod_builder.h"
#include "tests/support/child_process.h"

namespace tunepak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ModBuilder;
using testing::ModCell;
using testing::ModSample;
using testing::readFile;
using testing::writeFile;

const std::string NativeTool = TUNEPAK_NATIVE_TOOL;
const std::string WindowsTool = TUNEPAK_WINDOWS_TOOL;
const std::string WineRun = TUNEPAK_WINE_RUN;
const std::string DemoModule = TUNEPAK_DEMO_MODULE;

// ---- Fixture modules -------------------------------------------------------

// Sample bytes that a text-mode stream would damage: LF, CR, CR LF, ^Z and 0.
std::vector<std::int8_t> textModeTraps(std::size_t size) {
  const std::int8_t traps[] = {0x0A, 0x0D, 0x0D, 0x0A, 0x1A, 0x00, 0x0A, 0x1A, -1, 0x0D};
  std::vector<std::int8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = traps[i % std::size(traps)];
  return out;
}

// The module of the command-line tests: two patterns, a looped and a one-shot sample.
Bytes commandLineModule() {
  ModBuilder mod;
  mod.orders({0, 1, 0});
  mod.cell(0, 0, 0, ModCell{1, 428, 0xC, 0x30});
  mod.cell(1, 8, 2, ModCell{2, 214, 0x3, 0x04});
  mod.sample(0, ModSample{std::vector<std::int8_t>(400, 20), 0, 64, 50, 100, {}});
  mod.sample(1, ModSample{std::vector<std::int8_t>(64, -20), 3, 48, 0, 0, {}});
  return mod.build();
}

Bytes withSignature(const std::string& signature) {
  ModBuilder mod;
  mod.signature(signature).orders({0});
  mod.cell(0, 0, 1, ModCell{1, 856, 0, 0});
  mod.sample(0, ModSample{textModeTraps(256), 0, 40, 0, 0, {}});
  return mod.build();
}

// Every one of the 31 samples with data: loops inside, at and past the end,
// one-shots, volumes and finetunes over their ranges.
Bytes allSamples() {
  ModBuilder mod;
  mod.orders({0, 1});
  for (int s = 0; s < 31; ++s) {
    const std::size_t size = 2 * static_cast<std::size_t>(8 + 37 * s);
    ModSample sample{textModeTraps(size), static_cast<std::uint8_t>(s % 16), static_cast<std::uint8_t>(s * 3), 0, 0,
                     {}};
    switch (s % 4) {
      case 0: break;  // one-shot
      case 1: sample.loopStartWords = 2, sample.loopLengthWords = static_cast<std::uint16_t>(size / 4); break;
      case 2: sample.loopStartWords = 0, sample.loopLengthWords = static_cast<std::uint16_t>(size / 2); break;
      case 3: sample.loopStartWords = static_cast<std::uint16_t>(size / 2 - 4), sample.loopLengthWords = 40; break;
    }
    mod.sample(s, sample);
    mod.cell(s % 2, 2 * s, s % 4, ModCell{static_cast<std::uint8_t>(s + 1), 428, 0, 0});
  }
  return mod.build();
}

// 64 patterns of pseudo-random cells, every field over its whole range, with
// runs of repeated rows among them.
Bytes densePatterns() {
  std::mt19937 random(20240607);
  ModBuilder mod;
  std::vector<std::uint8_t> orders;
  for (int i = 0; i < 100; ++i) orders.push_back(static_cast<std::uint8_t>(random() % 64));
  orders[0] = 63;
  mod.orders(orders);
  for (int p = 0; p < 64; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int channel = 0; channel < 4; ++channel) {
        if (random() % 3 == 0 && row > 0) continue;  // leave a run of empty or repeated rows
        std::uint32_t bits = random();
        mod.rawCell(p, row, channel,
                    {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                     static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)});
      }
    }
  }
  mod.sample(0, ModSample{textModeTraps(1000), 0, 64, 10, 200, {}});
  return mod.build();
}

// One sample of the largest size a MOD header can give (65535 words).
Bytes largestSample() {
  ModBuilder mod;
  mod.orders({0});
  std::vector<std::int8_t> data(2 * 65535);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int8_t>((i * 7) ^ (i >> 9));
  mod.sample(0, ModSample{data, 0, 64, 1000, 30000, {}});
  return mod.build();
}

// Header lengths that claim more sample data than the file holds.
Bytes sampleDataCutShort() {
  ModBuilder mod;
  mod.orders({0});
  mod.sample(0, ModSample{textModeTraps(300), 0, 64, 0, 0, {}});
  mod.sample(1, ModSample{textModeTraps(300), 0, 64, 20, 50, {}});
  Bytes bytes = mod.build();
  bytes.resize(bytes.size() - 450);
  return bytes;
}

// Only the header: no pattern and no sample data at all.
Bytes headerOnly() {
  ModBuilder mod;
  mod.orders({0, 2, 1}).patternsWritten(0);
  mod.sample(4, ModSample{{}, 0, 64, 0, 0, std::uint16_t{100}});
  return mod.build();
}

// Order list edge values: song length 0 and 255, pattern 127 in the order list.
Bytes extremeOrders(std::uint8_t songLength) {
  ModBuilder mod;
  mod.songLength(songLength).order(0, 1).order(127, 3);
  mod.cell(3, 63, 3, ModCell{31, 113, 0xF, 0xFF});
  mod.sample(30, ModSample{textModeTraps(64), 15, 64, 0, 32, {}});
  return mod.build();
}

Bytes cutTo(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// ---- Cases -----------------------------------------------------------------

struct CliCase {
  std::string name;
  std::map<std::string, Bytes> files;  // laid out before the run
  std::vector<std::string> directories;
  std::vector<std::string> arguments;
};

std::vector<CliCase> cliCases() {
  std::vector<CliCase> cases = {
      {"NoArguments", {}, {}, {}},
      {"OneArgument", {{"in.mod", commandLineModule()}}, {}, {"in.mod"}},
      {"DemoModule", {{"demo.mod", readFile(DemoModule)}}, {}, {"demo.mod", "demo.tpk"}},
      {"CommandLineModule", {{"in.mod", commandLineModule()}}, {}, {"in.mod", "out.tpk"}},
      {"ThirdArgumentIgnored", {{"in.mod", commandLineModule()}}, {}, {"in.mod", "out.tpk", "extra"}},
      {"AllSamples", {{"in.mod", allSamples()}}, {}, {"in.mod", "out.tpk"}},
      {"DensePatterns", {{"in.mod", densePatterns()}}, {}, {"in.mod", "out.tpk"}},
      {"LargestSample", {{"in.mod", largestSample()}}, {}, {"in.mod", "out.tpk"}},
      {"SampleDataCutShort", {{"in.mod", sampleDataCutShort()}}, {}, {"in.mod", "out.tpk"}},
      {"HeaderOnly", {{"in.mod", headerOnly()}}, {}, {"in.mod", "out.tpk"}},
      {"SongLengthZero", {{"in.mod", extremeOrders(0)}}, {}, {"in.mod", "out.tpk"}},
      {"SongLength255", {{"in.mod", extremeOrders(255)}}, {}, {"in.mod", "out.tpk"}},
      {"MissingInput", {}, {}, {"missing.mod", "out.tpk"}},
      {"EmptyInput", {{"in.mod", {}}}, {}, {"in.mod", "out.tpk"}},
      {"TextInput", {{"in.mod", Bytes(2000, 'x')}}, {}, {"in.mod", "out.tpk"}},
      {"InputCutInTheHeader", {{"in.mod", cutTo(commandLineModule(), 500)}}, {}, {"in.mod", "out.tpk"}},
      {"InputCutBeforeTheSignature", {{"in.mod", cutTo(commandLineModule(), 1082)}}, {}, {"in.mod", "out.tpk"}},
      {"InputCutInThePatterns", {{"in.mod", cutTo(commandLineModule(), 1084 + 1500)}}, {}, {"in.mod", "out.tpk"}},
      {"FailedLoadKeepsTheOldOutput", {{"old.tpk", Bytes(7, 7)}}, {}, {"missing.mod", "old.tpk"}},
      {"LongerOldOutputIsReplaced", {{"in.mod", commandLineModule()}, {"out.tpk", Bytes(100000, 0xEE)}}, {},
       {"in.mod", "out.tpk"}},
      {"InPlace", {{"song.mod", commandLineModule()}}, {}, {"song.mod", "song.mod"}},
      {"InPlaceLargestSample", {{"song.mod", largestSample()}}, {}, {"song.mod", "song.mod"}},
      {"OutputIsADirectory", {{"in.mod", commandLineModule()}}, {"out"}, {"in.mod", "out"}},
      {"OutputInAMissingDirectory", {{"in.mod", commandLineModule()}}, {}, {"in.mod", "no/such/dir/out.tpk"}},
      {"InputIsADirectory", {}, {"in.mod"}, {"in.mod", "out.tpk"}},
  };
  const std::pair<const char*, const char*> signatures[] = {{"MK", "M.K."},    {"MKBang", "M!K!"},
                                                            {"FLT4", "FLT4"},  {"FourCHN", "4CHN"},
                                                            {"Spaces", "    "}, {"FLT8", "FLT8"},
                                                            {"LowerCaseMK", "m.k."}};
  for (const auto& [name, signature] : signatures) {
    cases.push_back({std::string("Signature") + name, {{"in.mod", withSignature(signature)}}, {}, {"in.mod", "out.tpk"}});
  }
  return cases;
}

// ---- Running a case --------------------------------------------------------

// What a run left behind: its result and every file of its directory.
struct Outcome {
  testing::ChildResult result;
  std::map<std::string, std::optional<Bytes>> tree;  // relative path -> content (none: a directory)
};

std::map<std::string, std::optional<Bytes>> treeOf(const fs::path& root) {
  std::map<std::string, std::optional<Bytes>> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    tree[name] = entry.is_directory() ? std::nullopt : std::optional<Bytes>(readFile(entry.path()));
  }
  return tree;
}

class CliParity : public ::testing::TestWithParam<CliCase> {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tunepak-parity-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Lays out the case's files in a directory of `side`'s own and runs
  // `command` there with the case's arguments. A run that wine itself fell
  // over in is set up afresh and made once more: the in-place cases must not
  // meet their own output.
  Outcome run(const std::string& side, std::vector<std::string> command) {
    const fs::path dir = root / side;
    for (const std::string& argument : GetParam().arguments) command.push_back(argument);
    Outcome outcome;
    for (int attempt = 0; attempt < 2; ++attempt) {
      fs::remove_all(dir);
      fs::create_directories(dir);
      for (const auto& [name, bytes] : GetParam().files) writeFile(dir / name, bytes);
      for (const std::string& name : GetParam().directories) fs::create_directories(dir / name);
      outcome.result = testing::runChild(command, dir, {{"TUNEPAK_WINE_RETRY", "0"}});
      if (outcome.result.status != testing::WineCrashedAtExit) break;
    }
    outcome.tree = treeOf(dir);
    return outcome;
  }

  fs::path root;
};

// Windows line ends for every line end of the Linux output.
std::string withWindowsLineEnds(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_P(CliParity, SameFilesMessageAndStatus) {
  const Outcome native = run("native", {NativeTool});
  const Outcome windows = run("windows", {WineRun, WindowsTool});

  ASSERT_NE(native.result.status, -1) << "the native tool did not run: " << native.result.errors;
  EXPECT_EQ(windows.result.status, native.result.status) << "wine said: " << windows.result.errors;
  EXPECT_EQ(windows.result.output, withWindowsLineEnds(native.result.output));

  // Same files, same contents; a difference is named by its path.
  std::vector<std::string> nativeNames, windowsNames;
  for (const auto& [name, content] : native.tree) nativeNames.push_back(name);
  for (const auto& [name, content] : windows.tree) windowsNames.push_back(name);
  ASSERT_EQ(windowsNames, nativeNames);
  for (const auto& [name, content] : native.tree) {
    const auto& other = windows.tree.at(name);
    ASSERT_EQ(other.has_value(), content.has_value()) << name;
    if (!content) continue;
    ASSERT_EQ(other->size(), content->size()) << name;
    const auto mismatch = std::mismatch(content->begin(), content->end(), other->begin());
    EXPECT_TRUE(mismatch.first == content->end())
        << name << " differs first at byte " << (mismatch.first - content->begin());
  }
}

INSTANTIATE_TEST_SUITE_P(WindowsAndLinux, CliParity, ::testing::ValuesIn(cliCases()),
                         [](const ::testing::TestParamInfo<CliCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tunepak
