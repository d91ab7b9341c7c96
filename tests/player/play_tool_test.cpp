// tunepak-play as a user meets it: the WAV file it renders (header, length
// against the song's duration, silence where the song is silent), a MOD and
// its conversion sounding the same, its arguments and failures; and live
// playback through the SoundDriver on a simulated device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tunepak/sound/mix_levels.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/sound/wave_file.h>
#include <tunepak/sound/waveout/simulated_wave_platform.h>
#include <tunepak/sound/waveout/sound_driver.h>
#include "tests/player/click_song.h"
#include "tests/player/sequencer_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tools/play/play_tool.h"

namespace tunepak::testing {
namespace {

const std::string Tool = TUNEPAK_PLAY;

// WAV samples of 8 bits are unsigned, so the resting level is the midpoint 128 and not 0; a zero
// byte would be a full negative swing.
constexpr std::uint32_t Silence = 128;

// Two orders. Pattern 0: a looped square wave on channel 0 (full left) from
// row 10, cut at row 20. Pattern 1: nothing, and a jump back at row 40,
// where the song ends: (64 + 41) rows of 6 blocks.
ModBuilder silenceModule() {
  ModBuilder mod;
  mod.orders({0, 1});
  // The sign flips every 10 samples, a period of 20, and no value is 0, so the wave has no quiet
  // stretch that could be taken for silence.
  std::vector<std::int8_t> square(1000);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 10) % 2 == 0 ? 100 : -100;
  // MOD files count loops in words of two bytes: a loop length of 500 covers all 1000 bytes of the
  // sample, so the note sounds until something cuts it.
  mod.sample(0, ModSample{square, 0, 64, 0, 500, {}});
  mod.cell(0, 10, 0, ModCell{1, 428});
  // ECx cuts the note at tick x of its row. With x = 0 the cut falls on the first tick, so row 20
  // is silent from its first block.
  mod.cell(0, 20, 0, ModCell{0, 0, 0xE, 0xC0});
  // The jump sits on channel 3, which plays no note. The tests that mute or solo channels depend
  // on this: they can silence that channel and still see where the song ends.
  mod.cell(1, 40, 3, ModCell{0, 0, 0xB, 0});
  return mod;
}
// This makes 630 blocks; at 432 frames a block that is 272160 frames, or 12.6 s at 21600 frames a
// second.
constexpr std::uint32_t SilenceModuleBlocks = (64 + 41) * 6;

// Reads a little-endian number whatever the byte order of the host. The top byte is cast before
// its shift because a byte promotes to int, and a value of 128 or more shifted by 24 would reach
// the sign bit. The caller must make sure that four bytes follow `at`.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t le16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::string tag(const Bytes& b, std::size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// The data interleaves one byte for the left channel and one for the right, so the scan starts at
// `channel` (0 left, 1 right) and steps by 2. One byte off the midpoint is enough to make the
// block count as sounding.
bool blockSilent(const Bytes& data, std::size_t block, std::size_t channel) {
  for (std::size_t i = block * BlockBytes + channel; i < (block + 1) * BlockBytes; i += 2) {
    if (data[i] != Silence) return false;
  }
  return true;
}

// Adds a scratch directory to the sequencer fixture, so that a test can compare what the tool
// writes as a separate process with what the library computes in this one. GoogleTest builds a new
// fixture for each test, so no test sees another's files through this member.
class PlayToolTest : public SequencerTest {
 protected:
  ScratchDirectory scratch{"tunepak-play"};
};

TEST_F(PlayToolTest, TheWavFileHoldsTheSongFromStartToEndSilentWhereTheSongIs) {
  const Bytes converted = convertModule(silenceModule().build());
  writeFile(scratch / "song.tpk", converted);
  // The same module is loaded into the library here, to check that the sequencer's own duration
  // agrees with the constant before the file's length is measured against it.
  load(silenceModule());
  ASSERT_EQ(songDurationBlocks(), SilenceModuleBlocks);
  unloadSong();

  ToolResult run = runTool(Tool, {(scratch / "song.tpk").string(), "--wav", (scratch / "song.wav").string()});
  ASSERT_EQ(run.status, 0) << run.output;
  const Bytes wav = readFile(scratch / "song.wav");
  const std::uint32_t dataBytes = SilenceModuleBlocks * BlockBytes;
  // The size is asserted, not just expected, because the reads below index into the header and the
  // blocks without checking bounds.
  ASSERT_EQ(wav.size(), WaveFileHeaderSize + dataBytes);
  EXPECT_EQ(tag(wav, 0), "RIFF");
  // The RIFF size leaves out its own 8 bytes of tag and length: a header of 44 bytes minus 8 gives
  // the 36.
  EXPECT_EQ(le32(wav, 4), 36 + dataBytes);
  EXPECT_EQ(tag(wav, 8), "WAVE");
  EXPECT_EQ(tag(wav, 12), "fmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  EXPECT_EQ(le16(wav, 20), 1u) << "PCM";
  EXPECT_EQ(le16(wav, 22), 2u) << "stereo";
  EXPECT_EQ(le32(wav, 24), 21600u);
  // Bytes a second: 21600 frames of 2 bytes, one for each channel.
  EXPECT_EQ(le32(wav, 28), 43200u);
  EXPECT_EQ(le16(wav, 32), 2u);
  EXPECT_EQ(le16(wav, 34), 8u);
  EXPECT_EQ(tag(wav, 36), "data");
  EXPECT_EQ(le32(wav, 40), dataBytes);

  const Bytes data(wav.begin() + WaveFileHeaderSize, wav.end());
  for (std::size_t b = 0; b < SilenceModuleBlocks; ++b) {
    // Rows 10 to 19 at 6 blocks a row are blocks 60 to 119. Comparing for equality checks both
    // directions: a silent block inside the note fails just as a sounding one outside it does.
    const bool sounding = b >= 10 * 6 && b < 20 * 6;
    EXPECT_EQ(blockSilent(data, b, 0), !sounding) << "left channel, block " << b;
    EXPECT_TRUE(blockSilent(data, b, 1)) << "channel 0 plays full left; right channel, block " << b;
  }
}

// The tool is given the module once directly and once converted beforehand. The files are compared
// whole, headers included, so a difference of one sample or in the length fails.
TEST_F(PlayToolTest, AModSoundsTheSameAsItsConversion) {
  const Bytes mod = silenceModule().build();
  writeFile(scratch / "song.mod", mod);
  writeFile(scratch / "song.tpk", convertModule(mod));
  ASSERT_EQ(runTool(Tool, {(scratch / "song.mod").string(), "--wav", (scratch / "mod.wav").string()}).status, 0);
  ASSERT_EQ(runTool(Tool, {(scratch / "song.tpk").string(), "--wav", (scratch / "tpk.wav").string()}).status, 0);
  const Bytes fromMod = readFile(scratch / "mod.wav");
  EXPECT_EQ(fromMod.size(), WaveFileHeaderSize + SilenceModuleBlocks * BlockBytes);
  EXPECT_TRUE(fromMod == readFile(scratch / "tpk.wav"));
}

// The only note of the silence module is on channel 1: muted, or left out of
// a solo, the WAV file is silent; kept in one, it is the whole song's. The
// song jumps back to its start, so that two passes play it twice.
TEST_F(PlayToolTest, RepeatMuteAndSoloShapeTheWavFile) {
  writeFile(scratch / "song.mod", silenceModule().build());
  // Renders the module with extra options and returns the samples without the header. Every call
  // writes the same out.wav, so the result is read back before the next run. The status uses
  // EXPECT because the ASSERT macros return without a value, which a lambda returning Bytes cannot
  // do.
  auto rendered = [&](std::vector<std::string> options) {
    options.insert(options.begin(), {(scratch / "song.mod").string(), "--wav", (scratch / "out.wav").string()});
    EXPECT_EQ(runTool(Tool, options).status, 0);
    const Bytes wav = readFile(scratch / "out.wav");
    return Bytes(wav.begin() + WaveFileHeaderSize, wav.end());
  };
  auto silent = [](const Bytes& data) {
    return std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == Silence; });
  };
  const Bytes whole = rendered({});
  ASSERT_EQ(whole.size(), SilenceModuleBlocks * BlockBytes);
  // Guards the checks below: if the plain rendering were silent, muting and soloing would seem to
  // work without doing anything.
  ASSERT_FALSE(silent(whole));
  EXPECT_TRUE(silent(rendered({"--mute", "1"})));
  EXPECT_TRUE(silent(rendered({"--solo", "2,3"})));
  // Mute wins over solo when both name the same channel.
  EXPECT_TRUE(silent(rendered({"--solo", "1", "--mute", "1"})));
  EXPECT_EQ(rendered({"--solo", "1,4"}), whole);
  // Channel 4 carries the jump that ends the song. Muting it must take away only its sound: were
  // its effects dropped too, the second pattern would run to row 63 and the file would be longer
  // than `whole`.
  EXPECT_EQ(rendered({"--mute", "2,3,4"}), whole);
  Bytes twice = whole;
  twice.insert(twice.end(), whole.begin(), whole.end());
  // The second pass must equal the first byte for byte, so nothing of the first, such as a voice
  // or a position in a sample, may carry over into it.
  EXPECT_EQ(rendered({"--repeat", "2"}), twice);
  EXPECT_EQ(rendered({"--repeat", "1"}), whole);
}

TEST_F(PlayToolTest, WrongArgumentsAndUnplayableFilesFailWithoutWritingAWavFile) {
  writeFile(scratch / "text.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
  writeFile(scratch / "song.mod", silenceModule().build());
  const std::string wav = (scratch / "out.wav").string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  // Status 2 means that the command line itself is wrong, status 1 that the arguments are well
  // formed but the file cannot be played as asked. The order cases show the border: 128 is refused
  // as an argument, while 2 is a valid order number that this song does not have.
  const Case cases[] = {
      {{}, 2},
      {{"--wav", wav}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--loop"}, 2},
      {{(scratch / "song.mod").string(), "--volume"}, 2},
      {{(scratch / "song.mod").string(), (scratch / "song.mod").string(), "--wav", wav}, 2},
      {{(scratch / "song.mod").string(), "-"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--repeat", "0"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--repeat", "1001"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--repeat", "2x"}, 2},
      {{(scratch / "song.mod").string(), "--loop", "--repeat", "2"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--mute", "5"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--mute", "1,"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--solo", "12"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--solo", ""}, 2},
      {{(scratch / "missing.mod").string(), "--wav", wav}, 1},
      {{(scratch / "text.txt").string(), "--wav", wav}, 1},
      {{scratch.path().string(), "--wav", wav}, 1},
      {{(scratch / "song.mod").string(), "--wav", ""}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--seek"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--seek", "-1"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--seek", "1:60"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--seek", "1.5s"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--order", "128"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--order", "x"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--order", "1", "--seek", "2"}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--order", "2"}, 1},  // the song has orders 0 and 1
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.arguments) line += a + " ";
    EXPECT_EQ(runTool(Tool, c.arguments).status, c.status) << line;
    // Checked after each case, so that the failing one is named. The list must hold just the two
    // inputs, which also catches an output file that was created and left behind empty or half
    // written.
    EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"song.mod", "text.txt"})) << line;
  }
  ToolResult help = runTool(Tool, {"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with a start position of 0 can match only at the beginning, so this tests that the help
  // text starts with the usage line.
  EXPECT_EQ(help.output.rfind("Usage: tunepak-play FILE... [--wav OUT.wav] [--loop | --repeat N] [--seek TIME | --order N]\n", 0), 0u)
      << help.output;
  EXPECT_NE(help.output.find(play::KeysHelp), std::string::npos) << help.output;
}

// The silence module (2592 frames a row, ending at order 1, row 40) with an
// 8xx at row 2 and an E8x at row 5.
ModBuilder syncModule() {
  ModBuilder mod = silenceModule();
  // The parameter is written in hex here and printed in decimal: 0x2A comes out as 42.
  mod.cell(0, 2, 1, ModCell{0, 0, 0x8, 0x2A});
  mod.cell(0, 5, 3, ModCell{0, 0, 0xE, 0x87});
  return mod;
}

TEST_F(PlayToolTest, EventsArePrintedOneALineWithTheirFramesAsTheWavFileRenders) {
  writeFile(scratch / "song.tpk", convertModule(syncModule().build()));
  const std::string song = (scratch / "song.tpk").string(), wav = (scratch / "out.wav").string();
  ToolResult run = runTool(Tool, {song, "--wav", wav, "--events"});
  EXPECT_EQ(run.status, 0);
  // Each line holds the frame, the kind, the order, the row, the channel counted from 0, the
  // effect and its value. Row 2 starts at 2 × 2592 = 5184, row 5 at 5 × 2592 = 12960, and the end
  // is 105 × 2592 = 272160. The end belongs to no channel, hence the dashes.
  EXPECT_EQ(run.output, "5184 sync 0 2 1 8 42\n12960 sync 0 5 3 E8 7\n272160 end 1 40 - - -\n");
  // From row 3 (7776 frames, 0.36 s) on.
  run = runTool(Tool, {song, "--wav", wav, "--events", "--seek", "0.36"});
  // The event at row 2 lies before the seek and is not printed. The other frames are unchanged:
  // they count from the start of the song, not from the start of the file.
  EXPECT_EQ(run.output, "12960 sync 0 5 3 E8 7\n272160 end 1 40 - - -\n");
  EXPECT_EQ(runTool(Tool, {song, "--wav", "-", "--events"}).status, 2) << "both on standard output";
}

TEST_F(PlayToolTest, TheMusicVolumeScalesTheRenderedSong) {
  writeFile(scratch / "song.tpk", convertModule(silenceModule().build()));
  const std::string song = (scratch / "song.tpk").string();
  auto rendered = [&](const std::vector<std::string>& volume) {
    std::vector<std::string> arguments{song, "--wav", (scratch / "out.wav").string()};
    arguments.insert(arguments.end(), volume.begin(), volume.end());
    EXPECT_EQ(runTool(Tool, arguments).status, 0);
    return readFile(scratch / "out.wav");
  };
  const Bytes full = rendered({});
  // 256 is full volume and gives the same bytes as leaving the option out.
  EXPECT_EQ(rendered({"--music-volume", "256"}), full);
  const Bytes silent = rendered({"--music-volume", "0"});
  ASSERT_EQ(silent.size(), full.size());
  EXPECT_TRUE(std::all_of(silent.begin() + WaveFileHeaderSize, silent.end(), [](std::uint8_t b) { return b == Silence; }));

  // At half volume, what the library renders at half volume.
  const Bytes half = rendered({"--music-volume", "128"});
  // The library renders the same song in this process with the volume set directly, which gives
  // the bytes to expect without working out the scaling again here.
  load(silenceModule());
  setMusicVolume(128);
  std::FILE* wav = std::tmpfile();
  ASSERT_TRUE(play::renderSongToWave(wav, 0, nullptr));
  std::rewind(wav);
  Bytes expected(half.size());
  EXPECT_EQ(std::fread(expected.data(), 1, expected.size() + 1, wav), half.size());
  std::fclose(wav);
  EXPECT_EQ(half, expected);
  // Without this, a volume ignored by both the tool and the library would pass the comparison
  // above.
  EXPECT_NE(half, full);
  for (const char* bad : {"257", "-1", "x", ""}) {
    EXPECT_EQ(runTool(Tool, {song, "--wav", (scratch / "out.wav").string(), "--music-volume", bad}).status, 2) << bad;
  }
}

TEST_F(PlayToolTest, SeekTimesAreSecondsOrMinutesAndSeconds) {
  struct Case {
    const char* text;
    double seconds;  // < 0: not a time
  };
  // Plain seconds may exceed 59, as in 90, but after a colon they need two digits and must stay
  // below 60. Minutes are whole numbers, a fraction needs digits on both sides of its point, and
  // signs, exponents and hours are refused.
  const Case cases[] = {{"0", 0},      {"90", 90},      {"1.5", 1.5},   {"12.25", 12.25}, {"1:05", 65},
                        {"2:30.5", 150.5}, {"0:00.1", 0.1}, {"1:60", -1},   {"1:5", -1},      {"1.5:00", -1},
                        {"", -1},      {".5", -1},      {"5.", -1},     {"-1", -1},       {"1:2:03", -1},
                        {"1e3", -1},   {":30", -1}};
  for (const Case& c : cases) {
    double seconds = -1;
    EXPECT_EQ(play::parseTime(c.text, seconds), c.seconds >= 0) << c.text;
    // For text that is refused only the return value is checked; what `seconds` holds then is left
    // open.
    if (c.seconds >= 0) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
    }
  }
  EXPECT_EQ(play::frameOfSeconds(1.5), 32400u);
  // Frames are rounded to the nearest: 0.00002 s is 0.432 of a frame and gives 0, while 0.00003 s
  // is 0.648 and gives 1.
  EXPECT_EQ(play::frameOfSeconds(0.00002), 0u);
  EXPECT_EQ(play::frameOfSeconds(0.00003), 1u);
}

TEST_F(PlayToolTest, ATimeIsShownInMinutesSecondsAndTenths) {
  EXPECT_EQ(play::formatBlocks(0), "0:00.0");
  // There are 50 blocks to a second, so 1536 blocks are 30.72 s.
  EXPECT_EQ(play::formatBlocks(1536), "0:30.7");
  EXPECT_EQ(play::formatBlocks(50 * 61 + 5), "1:01.1");
  // Minutes do not carry over into hours: an hour shows as 60:00.0.
  EXPECT_EQ(play::formatBlocks(50 * 3600), "60:00.0");
}

// Live playback on a simulated device whose timer runs on its own thread in
// real time, as a device's would.
class LivePlayTest : public PlayToolTest {
 protected:
  void SetUp() override {
    PlayToolTest::SetUp();
    device.devices = {SimulatedWavePlatform::caps("Simulated zero", 2, 0xFFF),
                      SimulatedWavePlatform::caps("Simulated one", 2, 0xFFF),
                      SimulatedWavePlatform::caps("Simulated two", 2, 0xFFF)};
    // The device is set up completely before setWavePlatform hands its address over, so the driver
    // never meets it half prepared.
    device.useTimerThread();
    setWavePlatform(&device);
  }
  void TearDown() override {
    // The platform pointer is withdrawn first, because `device` is a member and is destroyed with
    // the fixture after TearDown; a pointer left behind would dangle.
    setWavePlatform(nullptr);
    PlayToolTest::TearDown();
  }

  // Runs playLive; what it showed goes into `shown`, its error into `error`.
  play::LiveEnd playLive(play::LiveOptions options, std::string& shown, std::string* error = nullptr) {
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    options.out = out;
    // `never` stays 0, which means no stop is requested; a test that wants one passes its own
    // flag.
    if (options.stop == nullptr) options.stop = &never;
    std::string failure;
    const play::LiveEnd end = play::playLive(options, failure);
    std::rewind(out);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) shown.append(buffer, n);
    std::fclose(out);
    if (error != nullptr) {
      *error = failure;
    } else {
      EXPECT_EQ(failure, "");
    }
    return end;
  }

  // Keys from a script, one a call (then q), a key pressed at once and none
  // after the wait; each call notes the order playing and whether the
  // output runs.
  std::function<play::Key(int)> script(std::vector<play::Key> keys, std::vector<std::string>& seen) {
    // A std::function may be copied, and a counter captured by value would then be copied with it.
    // The shared pointer keeps one position in the script for all copies. `seen` is captured by
    // reference and must outlive the playback.
    auto next = std::make_shared<std::size_t>(0);
    return [this, keys, next, &seen](int milliseconds) {
      const SongStatus s = songStatus();
      // Noted before the key is returned, so an entry shows the effect of the keys before it, and
      // a script of n keys that runs to its closing q leaves n + 1 entries.
      seen.push_back("order " + std::to_string(s.order) + (device.timerRunning() ? " playing" : " paused"));
      const play::Key key = *next < keys.size() ? keys[(*next)++] : play::Key::Quit;
      if (key == play::Key::None) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
      return key;
    };
  }

  // The tick hook is global and would outlast the playback, so it is checked along with the
  // device: it must be back at the function that ignores ticks.
  void expectAllClosed() {
    EXPECT_FALSE(device.deviceOpen());
    EXPECT_FALSE(device.timerRunning());
    EXPECT_EQ(MixTickHook.load(), &ignoreMixTick);
  }

  SimulatedWavePlatform device;
  std::atomic<int> never{0};
};

// A short song: speed 1, so its 64 rows last 64 blocks (1.28 s), with a note
// on every channel.
ModBuilder shortSong() {
  ModBuilder mod;
  mod.orders({0});
  std::vector<std::int8_t> saw(512);
  // A ramp from -64 to 63, repeated every 128 samples.
  for (std::size_t i = 0; i < saw.size(); ++i) saw[i] = static_cast<std::int8_t>(i % 128 - 64);
  mod.sample(0, ModSample{saw, 0, 40, 0, 256, {}});
  // F01 in the first row sets the speed to 1 before any time has passed, so row numbers and block
  // numbers are the same throughout the song.
  mod.cell(0, 0, 0, ModCell{1, 428, 0xF, 1});
  mod.cell(0, 8, 1, ModCell{1, 214});
  mod.cell(0, 16, 2, ModCell{1, 320});
  mod.cell(0, 24, 3, ModCell{1, 254});
  return mod;
}

TEST_F(LivePlayTest, TheDevicePlaysWhatTheWavFileHoldsAndTheSongEndsByItself) {
  load(shortSong());
  const std::uint32_t blocks = songDurationBlocks();
  ASSERT_EQ(blocks, 64u);
  std::FILE* wav = std::tmpfile();
  ASSERT_TRUE(play::renderSongToWave(wav, 0, nullptr));
  std::rewind(wav);
  Bytes rendered(WaveFileHeaderSize + blocks * BlockBytes);
  ASSERT_EQ(std::fread(rendered.data(), 1, rendered.size(), wav), rendered.size());
  std::fclose(wav);
  // The header is dropped because the device receives samples only.
  rendered.erase(rendered.begin(), rendered.begin() + WaveFileHeaderSize);

  std::string shown;
  EXPECT_EQ(playLive({}, shown), play::LiveEnd::Finished);
  expectAllClosed();
  EXPECT_NE(shown.find("order   0  pattern   0  row "), std::string::npos) << shown;
  // 64 blocks are 1.28 s, shown as 0:01.2: tenths are cut off, not rounded.
  EXPECT_NE(shown.find("finished after 0:01.2"), std::string::npos) << shown;

  const Bytes played = device.played();
  ASSERT_GE(played.size(), rendered.size()) << "the end waits for the ring to play out";
  // Only the start is compared, since the device goes on past the end of the song; what it plays
  // there is checked separately below.
  EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), played.begin()));
  EXPECT_TRUE(std::all_of(played.begin() + rendered.size(), played.end(), [](std::uint8_t b) { return b == Silence; }))
      << "after the end the device plays silence";
}

TEST_F(LivePlayTest, EveryTickIsHeardLiveFromItsFrame) {
  const ClickTempo t{173, 20, 255};
  load(clickSong(t));
  std::string shown;
  EXPECT_EQ(playLive({}, shown), play::LiveEnd::Finished);
  std::vector<std::uint64_t> expected;
  // One onset is expected for each row, at the frame computed from the tempo. Comparing the whole
  // lists means that a missing, doubled or extra click fails, as does one that is a single frame
  // off.
  for (std::uint64_t k = 0; k < ClickRows; ++k) expected.push_back(exactTickFrame(k, t));
  EXPECT_EQ(clickOnsets(device.played()), expected);
}

// The song's WAV file as renderSongToWave writes it from `from` on, without its header.
Bytes renderedFrom(std::uint64_t from) {
  std::FILE* wav = std::tmpfile();
  EXPECT_TRUE(play::renderSongToWave(wav, from, nullptr));
  // After rendering, the file position stands at the end of what was written, so it gives the
  // size; it has to be taken before the rewind.
  Bytes bytes(static_cast<std::size_t>(std::ftell(wav)));
  std::rewind(wav);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), wav), bytes.size());
  std::fclose(wav);
  bytes.erase(bytes.begin(), bytes.begin() + WaveFileHeaderSize);
  return bytes;
}

TEST_F(LivePlayTest, PlayedFromASeekTheDevicePlaysTheWavFilesTail) {
  load(shortSong());
  const Bytes whole = renderedFrom(0);
  // Frame 10000 lies inside block 23, 64 frames after its start at 9936, so the seek cannot simply
  // start at a block. Three channels already have their notes by then, and their samples must
  // resume at the right place.
  const std::uint64_t from = 10000;
  const Bytes tail = renderedFrom(from);
  // A frame is 2 bytes: of the 55296 bytes of the song, 35296 remain.
  ASSERT_EQ(tail.size(), whole.size() - 2 * from);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + 2 * from));

  play::LiveOptions options;
  options.from = from;
  std::string shown;
  EXPECT_EQ(playLive(options, shown), play::LiveEnd::Finished);
  const Bytes played = device.played();
  ASSERT_GE(played.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), played.begin()));
  // The time shown is the position in the song, not how long the device played: it ends at 1.28 s
  // as if played from the start.
  EXPECT_NE(shown.find("finished after 0:01.2"), std::string::npos) << shown;
}

TEST_F(LivePlayTest, SpacePausesAndResumesTheArrowsJumpAndQQuits) {
  ModBuilder mod = shortSong();
  mod.orders({0, 0, 0});
  load(mod);
  std::vector<std::string> seen;
  play::LiveOptions options;
  // The first two keys go to order 1 and pause there; the None lets time pass, so that the next
  // entry shows the pause holding. The second Pause resumes, one Previous goes back to order 0,
  // another stays there, and Next returns to order 1.
  options.keys = script({play::Key::Next, play::Key::Pause, play::Key::None, play::Key::Pause, play::Key::Previous,
                         play::Key::Previous, play::Key::Next},
                        seen);
  std::string shown;
  EXPECT_EQ(playLive(options, shown), play::LiveEnd::Quit);
  const std::vector<std::string> expected = {"order 0 playing", "order 1 playing", "order 1 paused", "order 1 paused",
                                             "order 1 playing", "order 0 playing", "order 0 playing", "order 1 playing"};
  EXPECT_EQ(seen, expected);
  EXPECT_NE(shown.find("stopped after"), std::string::npos) << shown;
  expectAllClosed();
}

TEST_F(LivePlayTest, EventsArePrintedOnceEachAsTheyAreHeard) {
  ModBuilder mod = shortSong();
  mod.orders({0, 0});
  mod.cell(0, 1, 1, ModCell{0, 0, 0x8, 5});
  load(mod);
  std::FILE* events = std::tmpfile();
  ASSERT_NE(events, nullptr);
  play::LiveOptions options;
  options.events = events;
  std::string shown;
  EXPECT_EQ(playLive(options, shown), play::LiveEnd::Finished);
  std::rewind(events);
  // The buffer is larger than the expected text, so extra or repeated lines would show up in the
  // comparison; it is then cut to the bytes really read.
  std::string printed(256, '\0');
  printed.resize(std::fread(printed.data(), 1, printed.size(), events));
  std::fclose(events);
  // Speed 1: a row a block, 432 frames.
  EXPECT_EQ(printed, "432 sync 0 1 1 8 5\n28080 sync 1 1 1 8 5\n55296 end 1 63 - - -\n");
}

// The arrows stay inside the song: left at the first position goes back to
// its start, right past the last goes to the first when the song loops and
// ends it otherwise (without ever seeking past where the song can be).
TEST_F(LivePlayTest, TheArrowsStayInsideTheSong) {
  ModBuilder mod = shortSong();
  mod.orders({0, 0, 0});
  load(mod);
  struct Case {
    bool loop;
    std::uint8_t startOrder;
    std::vector<play::Key> keys;
    std::vector<std::string> seen;  // at each key asked for
    play::LiveEnd end;
  };
  using play::Key;
  // In the last case the song ends at the first key, but keys are still asked for while the ring
  // plays out. The None entries make the script wait during that time; without them it would soon
  // answer q, which could turn Finished into Quit.
  const Case cases[] = {
      {true, 2, {Key::Next}, {"order 2 playing", "order 0 playing"}, play::LiveEnd::Quit},
      {true, 2, {Key::Next, Key::Next}, {"order 2 playing", "order 0 playing", "order 1 playing"}, play::LiveEnd::Quit},
      {false, 0, {Key::Previous}, {"order 0 playing", "order 0 playing"}, play::LiveEnd::Quit},
      {true, 0, {Key::Previous}, {"order 0 playing", "order 0 playing"}, play::LiveEnd::Quit},
      {false, 2, {Key::Next, Key::None, Key::None, Key::None, Key::None, Key::None}, {"order 2 playing"},
       play::LiveEnd::Finished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.loop ? "looping, " : "") + "from order " + std::to_string(c.startOrder));
    std::vector<std::string> seen;
    play::LiveOptions options;
    options.loop = c.loop;
    options.from = songOrderFrame(c.startOrder);
    options.keys = script(c.keys, seen);
    std::string shown;
    EXPECT_EQ(playLive(options, shown), c.end) << shown;
    // After the end only the ring plays out: the keys asked for then do not count.
    seen.resize(std::min(seen.size(), c.seen.size()));
    EXPECT_EQ(seen, c.seen);
    expectAllClosed();
  }
}

// A seek replaying hours of a looping song goes in steps, between which the
// keys are read: q ends it long before it would land.
TEST_F(LivePlayTest, QEndsALongSeekBetweenItsSteps) {
  load(shortSong());
  // Ten hours are 777600000 frames, while the song itself lasts 27648, so the seek has to go
  // through the loop many thousands of times.
  const std::uint64_t hours = std::uint64_t{10} * 3600 * MixFrameRate;
  std::uint64_t standing = 0;
  play::LiveOptions options;
  options.loop = true;
  options.from = hours;
  options.keys = [&](int) {
    // The position at the moment the key is asked for shows how far the seek has got: above 0
    // proves that it had begun, below a tenth of the target that it did not run to its end first.
    standing = songStatus().frames;
    return play::Key::Quit;
  };
  std::string shown;
  EXPECT_EQ(playLive(options, shown), play::LiveEnd::Quit);
  EXPECT_GT(standing, 0u);
  EXPECT_LT(standing, hours / 10) << "q was seen after the first steps";
  expectAllClosed();
}

TEST_F(LivePlayTest, TheNumberKeysMuteAndHearChannelsAndHShowsTheKeys) {
  load(shortSong());
  std::vector<std::uint8_t> heard;
  // The last key must be one that ends the play, since `next` runs through the array without a
  // bounds check.
  const play::Key keys[] = {play::Key::Channel1, play::Key::Channel3, play::Key::Help, play::Key::Channel1,
                            play::Key::Channel4, play::Key::NextFile};
  std::size_t next = 0;
  play::LiveOptions options;
  options.terminal = true;  // the line redrawn at every turn
  options.keys = [&](int) {
    heard.push_back(heardChannels());
    return keys[next++];
  };
  std::string shown;
  EXPECT_EQ(playLive(options, shown), play::LiveEnd::NextFile);
  // Bit 0 is channel 1, and each mask is read before its key acts. Channel1 turns 1111 into 1110,
  // Channel3 gives 1010, Help changes nothing, Channel1 again gives 1011 and Channel4 gives 0011.
  EXPECT_EQ(heard, (std::vector<std::uint8_t>{0b1111, 0b1110, 0b1010, 0b1010, 0b1011, 0b0011}));
  EXPECT_NE(shown.find(play::KeysHelp), std::string::npos) << shown;
  // This is the final mask 0011: channels 1 and 2 are heard, and a dash stands for each of the
  // muted channels 3 and 4.
  EXPECT_NE(shown.find("channels 12--"), std::string::npos) << "the display shows which are muted: " << shown;
}

// A device that fails, or that takes no more blocks for the stall limit,
// ends the play with one line naming it; a stall shorter than the limit
// plays on.
TEST_F(LivePlayTest, ADeviceThatFailsOrStopsTakingBlocksEndsThePlay) {
  load(shortSong());
  const char* lost = "the sound server went away";
#if defined(_WIN32)
  lost = "the wave-output device failed";
#endif
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "the device fails" : "the device stalls");
    play::LiveOptions options;
    // Looping keeps the song of 1.28 s from finishing by itself, so only the device can end the
    // play.
    options.loop = true;
    options.stallLimit = std::chrono::milliseconds(300);
    int calls = 0;
    options.keys = [&](int milliseconds) {
      // The fault comes at the third call, when playback is already under way, so this tests a
      // device lost in the middle and not one that fails to open.
      if (++calls == 3) fails ? device.failDevice(WaveNoDriver) : device.stall(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
      return play::Key::None;
    };
    std::string shown, error;
    EXPECT_EQ(playLive(options, shown, &error), play::LiveEnd::Failed);
    EXPECT_EQ(error, lost);
    EXPECT_EQ(shown.find("after"), std::string::npos) << "no line of where it stopped: " << shown;
    expectAllClosed();
    // The two runs and the playback below share one device, so the stall must be lifted before it
    // is used again.
    device.stall(false);
  }
  play::LiveOptions options;  // the stall limit of 2 s
  int calls = 0;
  options.keys = [&](int milliseconds) {
    ++calls;
    // Stalled from the third call to the fifth and released at the sixth. The song does not loop
    // here, so it can finish only if blocks are taken again.
    device.stall(calls >= 3 && calls < 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return play::Key::None;
  };
  std::string shown;
  EXPECT_EQ(playLive(options, shown), play::LiveEnd::Finished) << shown;
  // The stall adds nothing to the time shown, which follows the song and not the clock.
  EXPECT_NE(shown.find("finished after 0:01.2"), std::string::npos) << shown;
}

TEST_F(PlayToolTest, KeysAreTheirCharactersAndTheArrowsEscapeSequences) {
  using play::Key;
  struct Case {
    const char* bytes;
    Key key;
    std::size_t length;
  };
  // `length` is how many bytes the key used up. Unknown sequences are consumed whole: if only part
  // of the Ctrl-arrow sequence were taken, its 1 would be read next as the key for channel 1. An
  // escape before an ordinary letter uses only itself, so the q after it still counts as a key of
  // its own.
  const Case cases[] = {
      {" ", Key::Pause, 1},          {"q", Key::Quit, 1},          {"Q", Key::Quit, 1},
      {"n", Key::NextFile, 1},       {"p", Key::PreviousFile, 1},  {"1", Key::Channel1, 1},
      {"4", Key::Channel4, 1},       {"5", Key::None, 1},          {"h", Key::Help, 1},
      {"?", Key::Help, 1},           {"x", Key::None, 1},          {"\x1b[D", Key::Previous, 3},
      {"\x1bOD", Key::Previous, 3},  {"\x1b[C", Key::Next, 3},     {"\x1bOC", Key::Next, 3},
      {"\x1b[A", Key::None, 3},      {"\x1b[1;5C", Key::None, 6},  {"\x1b", Key::None, 1},
      {"\x1bq", Key::None, 1},       {"qn", Key::Quit, 1},         {"\x1b[Cq", Key::Next, 3},
  };
  for (const Case& c : cases) {
    std::size_t length = 0;
    // Adding the comparison, 0 or 1, to the pointer skips a leading escape byte, so that the
    // message does not send a control sequence to the terminal.
    EXPECT_EQ(play::firstKey(c.bytes, length), c.key) << c.bytes + (c.bytes[0] == '\x1b');
    EXPECT_EQ(length, c.length) << c.bytes + (c.bytes[0] == '\x1b');
  }
  // Channels are counted from 0 although the keys are labelled from 1; -1 marks a key that stands
  // for no channel.
  EXPECT_EQ(play::channelOfKey(Key::Channel2), 1);
  EXPECT_EQ(play::channelOfKey(Key::Quit), -1);
}

TEST_F(LivePlayTest, AStopRequestEndsPlaybackCleanly) {
  load(shortSong());
  // The flag is set before playback starts, so the request must be noticed without any change
  // during the play. The song loops, so it would not end by itself.
  std::atomic<int> stop{SIGINT};
  play::LiveOptions options;
  options.loop = true;
  options.stop = &stop;
  std::string shown;
  EXPECT_EQ(playLive(options, shown), play::LiveEnd::Stopped);
  EXPECT_NE(shown.find("(looping)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("stopped after"), std::string::npos) << shown;
  expectAllClosed();
  EXPECT_FALSE(songStatus().playing);
  // Stopping also has to silence the voices; a frequency left in one could sound on after the song
  // was no longer playing.
  EXPECT_EQ(voices[0].frequency, 0u);
}

TEST_F(LivePlayTest, WithoutADeviceLivePlaybackSaysSo) {
  // SetUp has already installed the platform, so it is the same platform that now reports no
  // devices.
  device.devices.clear();
  load(shortSong());
  play::LiveOptions options;
  std::string error;
  EXPECT_EQ(play::playLive(options, error), play::LiveEnd::Failed);
  EXPECT_NE(error.find("no wave-output device"), std::string::npos) << error;
  // A play that fails at the start must leave the global tick hook as it was before, just as one
  // that ran does.
  EXPECT_EQ(MixTickHook.load(), &ignoreMixTick);
}

}  // namespace
}  // namespace tunepak::testing
