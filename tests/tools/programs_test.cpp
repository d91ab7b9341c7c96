// What the three programs do alike, run as a user runs them: --help,
// --version, "--" and unknown options; endless input, which each reads no
// further than a module can be; and every address-space limit from 4 to
// 64 MB, under which each says that memory ran out instead of aborting.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <tunepak/base/input_stream.h>
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/mod_builder.h"

namespace tunepak::testing {
namespace {

const std::string Converter = TUNEPAK_TOOL;
const std::string Inspector = TUNEPAK_INSPECT;
const std::string Player = TUNEPAK_PLAY;
const std::string Version = TUNEPAK_VERSION;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

struct Program {
  std::string path;
  std::string name;
};

const Program Programs[] = {{Converter, "tunepak"}, {Inspector, "tunepak-inspect"}, {Player, "tunepak-play"}};

// The largest module there is: every pattern an order can name, 31 samples
// of 131070 bytes.
Bytes largestModule() {
  ModBuilder mod;
  std::vector<std::uint8_t> orders(128);
  for (int i = 0; i < 128; ++i) orders[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i == 127 ? 255 : 2 * i);
  mod.orders(orders);
  for (int p = 0; p < 256; ++p) {
    mod.cell(p, 0, p % 4, ModCell{static_cast<std::uint8_t>(1 + p % 31), 428, 0xD, 0x00});  // one row each
  }
  std::vector<std::int8_t> data(131070);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int8_t>(i * 7);
  for (int s = 0; s < 31; ++s) mod.sample(s, ModSample{data, 0, 64, 0, 2, {}});
  return mod.build();
}

class ProgramsTest : public ::testing::Test {
 protected:
  ChildResult run(const std::vector<std::string>& argv, const ChildLimits& limits = {}) {
    return runChild(argv, scratch.path(), {}, limits);
  }
  ScratchDirectory scratch{"tunepak-programs"};
};

TEST_F(ProgramsTest, HelpAndVersionAreAlikeInEveryProgram) {
  std::vector<Program> programs(std::begin(Programs), std::end(Programs));
  programs.push_back({TUNEPAK_UNPACK, "tunepak-unpack"});
  for (const Program& p : programs) {
    ChildResult help = run({p.path, "--help"});
    EXPECT_EQ(help.status, 0) << p.name;
    EXPECT_EQ(help.output.rfind("Usage: " + p.name + " ", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--version"), std::string::npos) << p.name;
    EXPECT_EQ(help.errors, "") << p.name;
    ChildResult version = run({p.path, "--version"});
    EXPECT_EQ(version.status, 0) << p.name;
    EXPECT_EQ(version.output, p.name + " " + Version + "\nLicense: MIT\n");
    EXPECT_EQ(version.errors, "") << p.name;
  }
}

TEST_F(ProgramsTest, AnUnknownOptionIsNamedThenTheUsageWithStatusTwo) {
  for (const Program& p : {Programs[1], Programs[2]}) {
    for (const std::string option : {"-x", "--bogus"}) {
      ChildResult result = run({p.path, option, "song.mod"});
      EXPECT_EQ(result.status, 2) << p.name << " " << option;
      EXPECT_EQ(result.output, "") << p.name;
      EXPECT_EQ(result.errors.rfind(p.name + ": unknown option " + option + "\nUsage: " + p.name + " ", 0), 0u)
          << result.errors;
    }
  }
  // The converter has no options: its usage line and status stay as they are.
  ChildResult converter = run({Converter, "-x"});
  EXPECT_EQ(converter.status, 2);
  EXPECT_EQ(converter.output, "Usage: tunepak infile outfile\n");
}

TEST_F(ProgramsTest, DoubleDashEndsTheOptions) {
  ModBuilder mod;
  mod.cell(0, 0, 0, ModCell{1, 428, 0, 0});
  mod.sample(0, ModSample{std::vector<std::int8_t>(100, 20), 0, 64, 0, 0, {}});
  writeFile(scratch / "-d.mod", mod.build());
  EXPECT_EQ(run({Inspector, "--", "-d.mod"}).status, 0);
  EXPECT_EQ(run({Player, "--wav", "out.wav", "--", "-d.mod"}).status, 0);
  EXPECT_GT(readFile(scratch / "out.wav").size(), 44u);
  EXPECT_EQ(run({Converter, "-d.mod", "-d.tpk"}).status, 0);
}

// A file that cannot be played or inspected is named with the cause.
TEST_F(ProgramsTest, TheMessagesOfTheInspectorAndThePlayerNameTheFileAndTheCause) {
  ModBuilder eight;
  eight.signature("8CHN");
  writeFile(scratch / "eight.mod", eight.build());
  writeFile(scratch / "text.txt", Bytes(2000, 'x'));
  std::filesystem::create_directory(scratch / "folder");
  struct Case {
    std::string file, cause;
  } cases[] = {
      {"missing.mod", "cannot open missing.mod: No such file or directory"},
      {"folder", "folder: is a directory"},
      {"eight.mod", "eight.mod: a MOD with 8 channels (8CHN); only four-channel MODs convert"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run({Inspector, c.file}).errors, "tunepak-inspect: " + c.cause + "\n");
    const ChildResult played = run({Player, c.file, "--wav", "out.wav"});
    EXPECT_EQ(played.status, 1) << c.file;
    EXPECT_EQ(played.errors, "tunepak-play: " + c.cause + "\n");
  }
  // Neither a MOD nor a converted file: both say so, with the rule it breaks.
  EXPECT_EQ(run({Inspector, "text.txt"}).errors.rfind("tunepak-inspect: text.txt: not a MOD, and a broken converted module file: offset ", 0), 0u);
  EXPECT_EQ(run({Player, "text.txt", "--wav", "out.wav"}).errors.rfind("tunepak-play: text.txt: not a MOD module, and not a converted module file: offset ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(scratch / "out.wav"));
  // The converter's messages stay as they are.
  EXPECT_EQ(run({Converter, "eight.mod", "out.tpk"}).output, "Unknown module format.\n");
  EXPECT_EQ(run({Converter, "missing.mod", "out.tpk"}).output, "Error opening file\n");
}

// Endless input ends at once with the program's message, having read no
// more than a module can hold: the largest resident set stays far below
// 16 MiB (the programs and their libraries take a few MiB themselves).
TEST_F(ProgramsTest, EndlessInputEndsAtOnceInLittleMemory) {
  if (Sanitized) GTEST_SKIP() << "the sanitizers' own memory hides the programs'";
  const std::string endless = "goes on past " + std::to_string(InputLimit) + " bytes, longer than any module\n";
  struct Case {
    std::vector<std::string> argv;
    std::string output, errors;
    int status;
  } cases[] = {
      {{Inspector, "/dev/zero"}, "", "tunepak-inspect: /dev/zero: " + endless, 1},
      {{Player, "/dev/zero", "--wav", "out.wav"}, "", "tunepak-play: /dev/zero: " + endless, 1},
      {{"/bin/sh", "-c", "cat /dev/zero | \"$0\" - - > out.tpk", Converter}, "", "Unknown module format.\n", 1},
      {{"/bin/sh", "-c", "cat /dev/zero | \"$0\" -", Inspector}, "", "tunepak-inspect: -: " + endless, 1},
  };
  for (const Case& c : cases) {
    const ChildResult result = run(c.argv);
    EXPECT_EQ(result.status, c.status) << c.argv[0] << " " << c.argv[1];
    EXPECT_EQ(result.output, c.output) << c.argv[1];
    EXPECT_EQ(result.errors, c.errors) << c.argv[1];
    EXPECT_LT(result.peakKiB, 16 * 1024) << c.argv[1];
  }
}

// Under every address-space limit from 4 to 64 MB each program converts,
// inspects or renders the largest module, or ends with its one line for
// memory running out and status 1; never an abort. A limit under which the
// system cannot even map a program and its shared libraries is no test of
// the program (the dynamic loader fails before it runs): such limits are
// listed and left out. What a program does under one limit it does under
// every larger one too: a conversion that fails above a limit at which it
// succeeded is a fault of its own (the heap's regions once took the room).
TEST_F(ProgramsTest, EveryAddressSpaceLimitGivesTheResultOrOneLineForMemory) {
  if (Sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits";
  writeFile(scratch / "big.mod", largestModule());
  const std::vector<std::string> converterLines = {"Error allocating memory\n", "Samples too big\n"};
  std::string notStarted;
  bool converted = false;  // under a smaller limit
  for (std::uint64_t megabytes : {4, 5, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 64}) {
    const ChildLimits limits{megabytes << 20, 0};
    for (const Program& p : Programs) {
      if (run({p.path, "--version"}, limits).status != 0) {
        notStarted += " " + p.name + "@" + std::to_string(megabytes) + "MB";
        continue;
      }
      const std::string at = p.name + " under " + std::to_string(megabytes) + " MB";
      ChildResult result;
      if (p.path == Converter) {
        result = run({p.path, "big.mod", "big.tpk"}, limits);
        EXPECT_EQ(result.signal, 0) << at;
        if (converted) {
          EXPECT_EQ(result.status, 0) << at << ": converted under a smaller limit";
        }
        converted = converted || result.status == 0;
        if (result.status != 0) {
          EXPECT_EQ(result.status, 1) << at;
          EXPECT_NE(std::find(converterLines.begin(), converterLines.end(), result.output), converterLines.end())
              << at << ": " << result.output;
        }
        continue;
      }
      result = p.path == Inspector ? run({p.path, "big.mod"}, limits) : run({p.path, "big.mod", "--wav", "big.wav"}, limits);
      EXPECT_EQ(result.signal, 0) << at;
      if (result.status != 0) {
        EXPECT_EQ(result.status, 1) << at;
        EXPECT_EQ(result.errors, p.name + ": not enough memory\n") << at;
      } else {
        EXPECT_EQ(result.errors, "") << at;
      }
    }
  }
  if (!notStarted.empty()) std::printf("not started by the system (its dynamic loader):%s\n", notStarted.c_str());
}

}  // namespace
}  // namespace tunepak::testing
