// tunepak-play as a user meets it: the WAV file it renders (header, length
// against the song's duration, silence where the song is silent), a MOD and
// its conversion sounding the same, its arguments and failures; and live
// playback through the SoundDriver on a simulated device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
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

constexpr std::uint32_t Silence = 128;

// Two orders. Pattern 0: a looped square wave on channel 0 (full left) from
// row 10, cut at row 20. Pattern 1: nothing, and a jump back at row 40,
// where the song ends: (64 + 41) rows of 6 blocks.
ModBuilder silenceModule() {
  ModBuilder mod;
  mod.orders({0, 1});
  std::vector<std::int8_t> square(1000);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 10) % 2 == 0 ? 100 : -100;
  mod.sample(0, ModSample{square, 0, 64, 0, 500, {}});
  mod.cell(0, 10, 0, ModCell{1, 428});
  mod.cell(0, 20, 0, ModCell{0, 0, 0xE, 0xC0});
  mod.cell(1, 40, 3, ModCell{0, 0, 0xB, 0});
  return mod;
}
constexpr std::uint32_t SilenceModuleBlocks = (64 + 41) * 6;

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t le16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::string tag(const Bytes& b, std::size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

bool blockSilent(const Bytes& data, std::size_t block, std::size_t channel) {
  for (std::size_t i = block * BlockBytes + channel; i < (block + 1) * BlockBytes; i += 2) {
    if (data[i] != Silence) return false;
  }
  return true;
}

class PlayToolTest : public SequencerTest {
 protected:
  ScratchDirectory scratch{"tunepak-play"};
};

TEST_F(PlayToolTest, TheWavFileHoldsTheSongFromStartToEndSilentWhereTheSongIs) {
  const Bytes converted = convertModule(silenceModule().build());
  writeFile(scratch / "song.tpk", converted);
  load(silenceModule());
  ASSERT_EQ(songDurationBlocks(), SilenceModuleBlocks);
  unloadSong();

  ToolResult run = runTool(Tool, {(scratch / "song.tpk").string(), "--wav", (scratch / "song.wav").string()});
  ASSERT_EQ(run.status, 0) << run.output;
  const Bytes wav = readFile(scratch / "song.wav");
  const std::uint32_t dataBytes = SilenceModuleBlocks * BlockBytes;
  ASSERT_EQ(wav.size(), WaveFileHeaderSize + dataBytes);
  EXPECT_EQ(tag(wav, 0), "RIFF");
  EXPECT_EQ(le32(wav, 4), 36 + dataBytes);
  EXPECT_EQ(tag(wav, 8), "WAVE");
  EXPECT_EQ(tag(wav, 12), "fmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  EXPECT_EQ(le16(wav, 20), 1u) << "PCM";
  EXPECT_EQ(le16(wav, 22), 2u) << "stereo";
  EXPECT_EQ(le32(wav, 24), 21600u);
  EXPECT_EQ(le32(wav, 28), 43200u);
  EXPECT_EQ(le16(wav, 32), 2u);
  EXPECT_EQ(le16(wav, 34), 8u);
  EXPECT_EQ(tag(wav, 36), "data");
  EXPECT_EQ(le32(wav, 40), dataBytes);

  const Bytes data(wav.begin() + WaveFileHeaderSize, wav.end());
  for (std::size_t b = 0; b < SilenceModuleBlocks; ++b) {
    const bool sounding = b >= 10 * 6 && b < 20 * 6;
    EXPECT_EQ(blockSilent(data, b, 0), !sounding) << "left channel, block " << b;
    EXPECT_TRUE(blockSilent(data, b, 1)) << "channel 0 plays full left; right channel, block " << b;
  }
}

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

TEST_F(PlayToolTest, WrongArgumentsAndUnplayableFilesFailWithoutWritingAWavFile) {
  writeFile(scratch / "text.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
  writeFile(scratch / "song.mod", silenceModule().build());
  const std::string wav = (scratch / "out.wav").string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {{}, 2},
      {{"--wav", wav}, 2},
      {{(scratch / "song.mod").string(), "--wav", wav, "--loop"}, 2},
      {{(scratch / "song.mod").string(), "--volume"}, 2},
      {{(scratch / "song.mod").string(), (scratch / "song.mod").string()}, 2},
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
    EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"song.mod", "text.txt"})) << line;
  }
  ToolResult help = runTool(Tool, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("Usage: tunepak-play FILE [--wav OUT.wav] [--loop] [--seek TIME | --order N]", 0), 0u)
      << help.output;
}

// The silence module (2592 frames a row, ending at order 1, row 40) with an
// 8xx at row 2 and an E8x at row 5.
ModBuilder syncModule() {
  ModBuilder mod = silenceModule();
  mod.cell(0, 2, 1, ModCell{0, 0, 0x8, 0x2A});
  mod.cell(0, 5, 3, ModCell{0, 0, 0xE, 0x87});
  return mod;
}

TEST_F(PlayToolTest, EventsArePrintedOneALineWithTheirFramesAsTheWavFileRenders) {
  writeFile(scratch / "song.tpk", convertModule(syncModule().build()));
  const std::string song = (scratch / "song.tpk").string(), wav = (scratch / "out.wav").string();
  ToolResult run = runTool(Tool, {song, "--wav", wav, "--events"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "5184 sync 0 2 1 8 42\n12960 sync 0 5 3 E8 7\n272160 end 1 40 - - -\n");
  // From row 3 (7776 frames, 0.36 s) on.
  run = runTool(Tool, {song, "--wav", wav, "--events", "--seek", "0.36"});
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
  EXPECT_EQ(rendered({"--music-volume", "256"}), full);
  const Bytes silent = rendered({"--music-volume", "0"});
  ASSERT_EQ(silent.size(), full.size());
  EXPECT_TRUE(std::all_of(silent.begin() + WaveFileHeaderSize, silent.end(), [](std::uint8_t b) { return b == Silence; }));

  // At half volume, what the library renders at half volume.
  const Bytes half = rendered({"--music-volume", "128"});
  load(silenceModule());
  setMusicVolume(128);
  std::FILE* wav = std::tmpfile();
  ASSERT_TRUE(play::renderSongToWave(wav, 0, nullptr));
  std::rewind(wav);
  Bytes expected(half.size());
  EXPECT_EQ(std::fread(expected.data(), 1, expected.size() + 1, wav), half.size());
  std::fclose(wav);
  EXPECT_EQ(half, expected);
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
  const Case cases[] = {{"0", 0},      {"90", 90},      {"1.5", 1.5},   {"12.25", 12.25}, {"1:05", 65},
                        {"2:30.5", 150.5}, {"0:00.1", 0.1}, {"1:60", -1},   {"1:5", -1},      {"1.5:00", -1},
                        {"", -1},      {".5", -1},      {"5.", -1},     {"-1", -1},       {"1:2:03", -1},
                        {"1e3", -1},   {":30", -1}};
  for (const Case& c : cases) {
    double seconds = -1;
    EXPECT_EQ(play::parseTime(c.text, seconds), c.seconds >= 0) << c.text;
    if (c.seconds >= 0) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
    }
  }
  EXPECT_EQ(play::frameOfSeconds(1.5), 32400u);
  EXPECT_EQ(play::frameOfSeconds(0.00002), 0u);
  EXPECT_EQ(play::frameOfSeconds(0.00003), 1u);
}

TEST_F(PlayToolTest, ATimeIsShownInMinutesSecondsAndTenths) {
  EXPECT_EQ(play::formatBlocks(0), "0:00.0");
  EXPECT_EQ(play::formatBlocks(1536), "0:30.7");
  EXPECT_EQ(play::formatBlocks(50 * 61 + 5), "1:01.1");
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
    device.useTimerThread();
    setWavePlatform(&device);
  }
  void TearDown() override {
    setWavePlatform(nullptr);
    PlayToolTest::TearDown();
  }

  // Runs playLive; what it showed goes into `shown`.
  int playLive(bool loop, const std::atomic<bool>& interrupted, std::string& shown) {
    play::LiveOptions options;
    options.loop = loop;
    options.interrupted = &interrupted;
    return playLive(options, shown);
  }
  int playLive(play::LiveOptions options, std::string& shown) {
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    options.out = out;
    std::string error;
    int status = play::playLive(options, error);
    std::rewind(out);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) shown.append(buffer, n);
    std::fclose(out);
    EXPECT_EQ(error, "");
    return status;
  }

  SimulatedWavePlatform device;
};

// A short song: speed 1, so its 64 rows last 64 blocks (1.28 s), with a note
// on every channel.
ModBuilder shortSong() {
  ModBuilder mod;
  mod.orders({0});
  std::vector<std::int8_t> saw(512);
  for (std::size_t i = 0; i < saw.size(); ++i) saw[i] = static_cast<std::int8_t>(i % 128 - 64);
  mod.sample(0, ModSample{saw, 0, 40, 0, 256, {}});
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
  rendered.erase(rendered.begin(), rendered.begin() + WaveFileHeaderSize);

  std::atomic<bool> never{false};
  std::string shown;
  EXPECT_EQ(playLive(false, never, shown), 0);
  EXPECT_FALSE(device.deviceOpen());
  EXPECT_FALSE(device.timerRunning());
  EXPECT_EQ(MixTickHook.load(), &ignoreMixTick);
  EXPECT_NE(shown.find("order   0  pattern   0  row "), std::string::npos) << shown;
  EXPECT_NE(shown.find("finished after 0:01.2"), std::string::npos) << shown;

  const Bytes played = device.played();
  ASSERT_GE(played.size(), rendered.size()) << "the end waits for the ring to play out";
  EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), played.begin()));
  EXPECT_TRUE(std::all_of(played.begin() + rendered.size(), played.end(), [](std::uint8_t b) { return b == Silence; }))
      << "after the end the device plays silence";
}

TEST_F(LivePlayTest, EveryTickIsHeardLiveFromItsFrame) {
  const ClickTempo t{173, 20, 255};
  load(clickSong(t));
  std::atomic<bool> never{false};
  std::string shown;
  EXPECT_EQ(playLive(false, never, shown), 0);
  std::vector<std::uint64_t> expected;
  for (std::uint64_t k = 0; k < ClickRows; ++k) expected.push_back(exactTickFrame(k, t));
  EXPECT_EQ(clickOnsets(device.played()), expected);
}

// The song's WAV file as renderSongToWave writes it from `from` on, without its header.
Bytes renderedFrom(std::uint64_t from) {
  std::FILE* wav = std::tmpfile();
  EXPECT_TRUE(play::renderSongToWave(wav, from, nullptr));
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
  const std::uint64_t from = 10000;
  const Bytes tail = renderedFrom(from);
  ASSERT_EQ(tail.size(), whole.size() - 2 * from);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + 2 * from));

  std::atomic<bool> never{false};
  play::LiveOptions options;
  options.interrupted = &never;
  options.from = from;
  std::string shown;
  EXPECT_EQ(playLive(options, shown), 0);
  const Bytes played = device.played();
  ASSERT_GE(played.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), played.begin()));
  EXPECT_NE(shown.find("finished after 0:01.2"), std::string::npos) << shown;
}

TEST_F(LivePlayTest, SpacePausesAndResumesTheArrowsJumpAndQQuits) {
  ModBuilder mod = shortSong();
  mod.orders({0, 0, 0});
  load(mod);
  std::vector<std::string> seen;
  int call = 0;
  const play::Key script[] = {play::Key::Next, play::Key::Pause, play::Key::None, play::Key::Pause,
                              play::Key::Previous, play::Key::Previous, play::Key::Next, play::Key::Quit};
  std::atomic<bool> never{false};
  play::LiveOptions options;
  options.interrupted = &never;
  options.keySource = [&](int) {
    const SongStatus s = songStatus();
    seen.push_back("order " + std::to_string(s.order) + (device.timerRunning() ? " playing" : " paused"));
    return call < static_cast<int>(std::size(script)) ? script[call++] : play::Key::Quit;
  };
  std::string shown;
  EXPECT_EQ(playLive(options, shown), 0);
  const std::vector<std::string> expected = {"order 0 playing", "order 1 playing", "order 1 paused", "order 1 paused",
                                             "order 1 playing", "order 0 playing", "order 0 playing", "order 1 playing"};
  EXPECT_EQ(seen, expected);
  EXPECT_NE(shown.find("stopped after"), std::string::npos) << shown;
  EXPECT_FALSE(device.deviceOpen());
  EXPECT_FALSE(device.timerRunning());
  EXPECT_EQ(MixTickHook.load(), &ignoreMixTick);
}

TEST_F(LivePlayTest, EventsArePrintedOnceEachAsTheyAreHeard) {
  ModBuilder mod = shortSong();
  mod.orders({0, 0});
  mod.cell(0, 1, 1, ModCell{0, 0, 0x8, 5});
  load(mod);
  std::FILE* events = std::tmpfile();
  ASSERT_NE(events, nullptr);
  std::atomic<bool> never{false};
  play::LiveOptions options;
  options.interrupted = &never;
  options.events = events;
  std::string shown;
  EXPECT_EQ(playLive(options, shown), 0);
  std::rewind(events);
  std::string printed(256, '\0');
  printed.resize(std::fread(printed.data(), 1, printed.size(), events));
  std::fclose(events);
  // Speed 1: a row a block, 432 frames.
  EXPECT_EQ(printed, "432 sync 0 1 1 8 5\n28080 sync 1 1 1 8 5\n55296 end 1 63 - - -\n");
}

TEST_F(PlayToolTest, KeysAreSpaceQAndTheArrows) {
  EXPECT_EQ(play::keyOf(" "), play::Key::Pause);
  EXPECT_EQ(play::keyOf("q"), play::Key::Quit);
  EXPECT_EQ(play::keyOf("Q"), play::Key::Quit);
  EXPECT_EQ(play::keyOf("\x1b[D"), play::Key::Previous);
  EXPECT_EQ(play::keyOf("\x1bOD"), play::Key::Previous);
  EXPECT_EQ(play::keyOf("\x1b[C"), play::Key::Next);
  EXPECT_EQ(play::keyOf("\x1bOC"), play::Key::Next);
  EXPECT_EQ(play::keyOf("\x1b[A"), play::Key::None);
  EXPECT_EQ(play::keyOf("x"), play::Key::None);
}

TEST_F(LivePlayTest, AnInterruptStopsPlaybackCleanly) {
  load(shortSong());
  std::atomic<bool> interrupted{true};
  std::string shown;
  EXPECT_EQ(playLive(true, interrupted, shown), 0);
  EXPECT_NE(shown.find("(looping)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("stopped after"), std::string::npos) << shown;
  EXPECT_FALSE(device.deviceOpen());
  EXPECT_FALSE(device.timerRunning());
  EXPECT_EQ(MixTickHook.load(), &ignoreMixTick);
  EXPECT_FALSE(songStatus().playing);
  EXPECT_EQ(voices[0].frequency, 0u);
}

TEST_F(LivePlayTest, WithoutADeviceLivePlaybackSaysSo) {
  device.devices.clear();
  load(shortSong());
  play::LiveOptions options;
  std::string error;
  EXPECT_EQ(play::playLive(options, error), 1);
  EXPECT_NE(error.find("no wave-output device"), std::string::npos) << error;
  EXPECT_EQ(MixTickHook.load(), &ignoreMixTick);
}

}  // namespace
}  // namespace tunepak::testing
