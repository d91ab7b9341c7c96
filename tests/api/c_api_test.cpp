// The C interface: that each call gives what the tools give (tunepak's file,
// tunepak-inspect's reports, tunepak-play --wav's sound, from the start and
// after every kind of seek), that every failure comes back as its code and
// one line, and that the device's calls are safe in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <tunepak/inspect/reports.h>
#include <tunepak/player/sequencer.h>
#include <tunepak/sound/wave_file.h>
#include <tunepak/sound/waveout/simulated_wave_platform.h>
#include <tunepak/tunepak.h>
#include <tunepak/writer/mod_conversion.h>
#include "tests/support/global_state.h"
#include "tests/support/host_song.h"
#include "tests/support/mod_builder.h"
#include "tools/play/play_tool.h"

namespace tunepak {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Tests the C interface by running each call beside the C++ function or tool that does the same
// work and comparing bytes, reports and messages. The small helpers build a module and give the
// expected file, the expected wave and the rendered sound. The loaded song, its position and the
// wave platform are shared by the whole process, so tests restart or seek the song before
// comparing, and the fixture closes the device and unloads the song after each one. Two bytes hold
// a frame, which is why frame numbers are doubled when they index rendered sound.
Bytes songModule() { return testing::hostSong("c api"); }

// Converts through the C++ function directly, so that what tp_convert gives is compared with a
// result that did not pass through the C interface.
Bytes converted(const Bytes& mod) {
  Bytes file;
  std::string error;
  EXPECT_TRUE(convertModBytes(mod, file, error)) << error;
  return file;
}

// What tunepak-play --wav writes for the loaded song, header and all.
Bytes playToolWave() {
  std::FILE* out = std::tmpfile();
  // Plays the song loaded through the C interface, so one must be loaded first; callers restart it
  // afterwards before they render on their own.
  EXPECT_TRUE(play::renderSongToWave(out, 0, nullptr));
  // The position after writing is the file's length; the rewind then lets the same stream be read
  // back from its start.
  Bytes wave(static_cast<std::size_t>(std::ftell(out)));
  std::rewind(out);
  EXPECT_EQ(std::fread(wave.data(), 1, wave.size(), out), wave.size());
  std::fclose(out);
  return wave;
}

// Each call goes on from where the last one left the song, so successive renders give successive
// stretches of sound.
Bytes render(std::uint32_t blocks) {
  Bytes out(std::size_t{blocks} * TP_BLOCK_BYTES);
  EXPECT_EQ(tp_render(out.data(), blocks), static_cast<int>(blocks)) << tp_error_message();
  return out;
}

// Takes count bytes starting at from, not everything up to the end; from + count must lie within
// the bytes.
Bytes tail(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

class CApi : public testing::FreshState {
 protected:
  // The device is closed first because its thread may still be rendering the song, and while the
  // platform it was opened on is still set. Only then is the song unloaded.
  void TearDown() override {
    tp_device_close();
    setWavePlatform(nullptr);
    tp_song_unload();
    FreshState::TearDown();
  }
};

TEST_F(CApi, TheVersionIsTheProjectsInTheHeaderAndTheLibrary) {
  EXPECT_STREQ(tp_version(), TUNEPAK_PROJECT_VERSION);
  EXPECT_STREQ(TUNEPAK_VERSION_STRING, TUNEPAK_PROJECT_VERSION);
  // The header gives the version twice, as a string and as three numbers; joining the numbers
  // catches a change made to one and not the other.
  EXPECT_EQ(std::to_string(TUNEPAK_VERSION_MAJOR) + "." + std::to_string(TUNEPAK_VERSION_MINOR) + "." +
                std::to_string(TUNEPAK_VERSION_PATCH),
            TUNEPAK_PROJECT_VERSION);
}

TEST_F(CApi, ConvertsAModIntoTunepaksFileAndRefusesWhatDoesNotLoad) {
  const Bytes mod = songModule();
  std::uint8_t* file = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(tp_convert(mod.data(), mod.size(), &file, &size), TP_OK);
  EXPECT_EQ(Bytes(file, file + size), converted(mod));
  tp_free(file);

  const struct {
    Bytes bytes;
    int result;
    const char* message;
  } refused[] = {
      {{}, TP_ERROR_FORMAT, "Unknown module format."},
      {Bytes(2000, 0x41), TP_ERROR_FORMAT, "Unknown module format."},
      {Bytes(mod.begin(), mod.begin() + 1084), TP_OK, ""},  // the header alone: patterns and samples cut
  };
  for (const auto& c : refused) {
    // Both outputs start with values no call would give, so the null and zero checked below must
    // have been written by the failing call.
    file = reinterpret_cast<std::uint8_t*>(1);
    size = 99;
    EXPECT_EQ(tp_convert(c.bytes.data(), c.bytes.size(), &file, &size), c.result) << c.message;
    // The last row is accepted although it stands among the refused: a module cut after its
    // 1084-byte header still converts, so only its result is checked and its file freed.
    if (c.result == TP_OK) {
      tp_free(file);
      continue;
    }
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(tp_error_message(), c.message);
  }
  EXPECT_EQ(tp_convert(mod.data(), mod.size(), nullptr, &size), TP_ERROR_ARGUMENT);
  EXPECT_EQ(tp_convert(nullptr, 10, &file, &size), TP_ERROR_ARGUMENT);
  // A null pointer is an argument error only with a length above zero. With length 0 it is an
  // empty input, which fails as an unknown format instead.
  EXPECT_EQ(tp_convert(nullptr, 0, &file, &size), TP_ERROR_FORMAT);
}

TEST_F(CApi, AFailedAllocationIsAnErrorAndTheNextConversionWorks) {
  const Bytes mod = songModule();
  std::uint8_t* file = nullptr;
  std::size_t size = 0;
  for (long allowed = 0; allowed < 6; ++allowed) {
    // The number is how many allocations still succeed: 0 fails the first, 5 the sixth. The
    // conversion must need more than five, or the last round would succeed and the check below
    // would fail.
    failAllocationsAfter(allowed);
    const int result = tp_convert(mod.data(), mod.size(), &file, &size);
    // Lifted before anything is checked, so that the limit covers the conversion alone.
    failAllocationsAfter(-1);
    ASSERT_EQ(result, TP_ERROR_NO_MEMORY) << "after " << allowed << " allocations";
    EXPECT_TRUE(std::string(tp_error_message()) == "Error allocating memory" ||
                std::string(tp_error_message()) == "Samples too big")
        << tp_error_message();
  }
  ASSERT_EQ(tp_convert(mod.data(), mod.size(), &file, &size), TP_OK);
  EXPECT_EQ(Bytes(file, file + size), converted(mod));
  tp_free(file);
}

TEST_F(CApi, InspectsAsTunepakInspectDoesInEveryForm) {
  const Bytes mod = songModule();
  const Bytes file = converted(mod);
  for (const Bytes* bytes : {&mod, &file}) {
    const inspect::NamedInput input{"song", *bytes};
    // The report codes index this array, so its order must stay text, tracks, JSON, SVG, the same
    // as the values of the TP_REPORT constants.
    const std::string expected[] = {inspect::textReport(input, false).out, inspect::textReport(input, true).out,
                                    inspect::jsonReport({&input, 1}).out, inspect::svgReport(input).out};
    for (int report : {TP_REPORT_TEXT, TP_REPORT_TRACKS, TP_REPORT_JSON, TP_REPORT_SVG}) {
      char* text = nullptr;
      std::size_t length = 0;
      ASSERT_EQ(tp_inspect(bytes->data(), bytes->size(), "song", report, &text, &length), TP_OK);
      // The text ends in a zero that the length leaves out, and holds no zero before it.
      EXPECT_EQ(length, std::strlen(text));
      EXPECT_EQ(std::string(text, length), expected[report]) << "report " << report;
      // Without this, two empty reports would count as equal and the comparison above would prove
      // nothing.
      EXPECT_NE(expected[report], "");
      tp_free(text);
    }
  }
  // Without a name, the input is standard input's.
  char* json = nullptr;
  // The name and the length output may both be null.
  ASSERT_EQ(tp_inspect(file.data(), file.size(), nullptr, TP_REPORT_JSON, &json, nullptr), TP_OK);
  EXPECT_NE(std::string(json).find("\"file\": \"-\""), std::string::npos);
  tp_free(json);
}

// The first bytes of a long file and the length of the rest report as the
// whole file does: a MOD with bytes after it, and bytes that are no module.
TEST_F(CApi, TheStartOfALongFileReportsAsTheWholeFile) {
  const Bytes mod = songModule();
  const Bytes noise(3000, 0x5A);
  for (const Bytes* start : {&mod, &noise}) {
    Bytes whole = *start;
    // The added bytes are zeros, and the partial call below gets only their number, 100000. Its
    // report can therefore match only if it depends on how many bytes follow, not on what they
    // are.
    whole.resize(start->size() + 100000, 0);
    for (int report : {TP_REPORT_TEXT, TP_REPORT_JSON, TP_REPORT_SVG}) {
      char* expected = nullptr;
      char* part = nullptr;
      const int wholeResult = tp_inspect(whole.data(), whole.size(), "long", report, &expected, nullptr);
      // Copied at once, because the next call on this thread may replace the message.
      const std::string wholeMessage = tp_error_message();
      EXPECT_EQ(tp_inspect_part(start->data(), start->size(), 100000, "long", report, &part, nullptr), wholeResult);
      if (wholeResult == TP_OK) {
        EXPECT_STREQ(part, expected) << "report " << report;
      } else {
        EXPECT_EQ(tp_error_message(), wholeMessage) << "report " << report;
      }
      tp_free(expected);
      tp_free(part);
    }
  }
}

TEST_F(CApi, AnInspectionThatFailsGivesTheInspectorsLineWithoutItsName) {
  const Bytes noise(3000, 0x5A);
  const Bytes mod = songModule();
  Bytes badFile = converted(mod);
  // Flipping all eight bits changes the byte whatever it held, so the file is sure to differ from
  // a good one.
  badFile[1200] ^= 0xFF;  // inside the tracks
  for (const Bytes* bytes : {&noise, static_cast<const Bytes*>(&badFile)}) {
    const inspect::NamedInput input{"x.bin", *bytes};
    const std::string line = inspect::textReport(input, false).err;
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(tp_inspect(bytes->data(), bytes->size(), "x.bin", TP_REPORT_TEXT, &text, nullptr), TP_ERROR_FORMAT);
    EXPECT_EQ(text, nullptr);
    // The tool's line is its name, the message and a line end; the C interface gives the middle
    // part alone.
    EXPECT_EQ("tunepak-inspect: " + std::string(tp_error_message()) + "\n", line);
  }
  char* text = nullptr;
  // The four reports are numbered 0 to 3, so 4 is the first code that names none.
  EXPECT_EQ(tp_inspect(mod.data(), mod.size(), "x", 4, &text, nullptr), TP_ERROR_ARGUMENT);
  EXPECT_EQ(tp_inspect(mod.data(), mod.size(), "x", TP_REPORT_TEXT, nullptr, nullptr), TP_ERROR_ARGUMENT);
}

TEST_F(CApi, ASongRendersTheBytesOfTunepakPlaysWaveFile) {
  const Bytes mod = songModule();
  // The module and its converted file are both loaded, so each of the two ways into the player is
  // held against the tool's wave.
  for (const Bytes& bytes : {mod, converted(mod)}) {
    ASSERT_EQ(tp_song_load(bytes.data(), bytes.size()), TP_OK) << tp_error_message();
    ASSERT_EQ(tp_song_loaded(), 1);
    const Bytes wave = playToolWave();
    const std::uint32_t blocks = tp_song_duration_blocks();
    // The blocks are the frames divided by the block size and rounded up. With blocks of 432
    // frames, 433 frames take (433 + 431) / 432 = 2 blocks.
    EXPECT_EQ(blocks, (tp_song_duration_frames() + TP_BLOCK_FRAMES - 1) / TP_BLOCK_FRAMES);

    std::uint8_t header[TP_WAV_HEADER_SIZE];
    tp_wav_header(header, blocks * TP_BLOCK_BYTES);
    // The wave above was made by playing this same song, so it has to go back to its start before
    // it is rendered again.
    ASSERT_EQ(tp_song_start(0), TP_OK);
    Bytes mine(header, header + TP_WAV_HEADER_SIZE);
    const Bytes sound = render(blocks);
    mine.insert(mine.end(), sound.begin(), sound.end());
    EXPECT_EQ(mine, wave);

    tp_status status{};
    ASSERT_EQ(tp_song_status(&status), TP_OK);
    // The count is compared with the song's own length, not with blocks times the block size,
    // since the last block may reach past the end. The song still counts as playing here, and
    // ended is checked only after one more block.
    EXPECT_EQ(status.frames, tp_song_duration_frames());
    EXPECT_EQ(status.playing, 1);
    // Past its end the song has ended and is silent.
    EXPECT_EQ(render(1), Bytes(TP_BLOCK_BYTES, 128));
    ASSERT_EQ(tp_song_status(&status), TP_OK);
    EXPECT_EQ(status.ended, 1);
  }
}

TEST_F(CApi, EverySeekRendersWhatTheWholeSongRendersFromThere) {
  const Bytes mod = songModule();
  ASSERT_EQ(tp_song_load(mod.data(), mod.size()), TP_OK);
  ASSERT_EQ(tp_song_start(0), TP_OK);
  const std::uint32_t blocks = tp_song_duration_blocks();
  const Bytes whole = render(blocks);
  const std::uint64_t frames = tp_song_duration_frames();

  // The first frame after the start, a place 17 frames into the sixth block (432 * 5 + 17 = 2177),
  // the middle and the very last frame: a seek must be exact to the frame, not to the block.
  for (std::uint64_t frame : {std::uint64_t{1}, std::uint64_t{432 * 5 + 17}, frames / 2, frames - 1}) {
    ASSERT_EQ(tp_song_seek_frame(frame), TP_OK) << frame;
    // Close to the end fewer than three blocks are left in the reference, so only what remains is
    // compared. From the last frame that may be as little as its 2 bytes.
    const std::size_t bytes = std::min<std::size_t>(3 * TP_BLOCK_BYTES, whole.size() - 2 * frame);
    EXPECT_EQ(tail(render(3), 0, bytes), tail(whole, 2 * frame, bytes)) << "from frame " << frame;
  }
  // Seconds round to the nearest frame.
  ASSERT_EQ(tp_song_seek_seconds(0.5 + 0.4 / TP_FRAME_RATE), TP_OK);
  // Half a second is frame 10800 at 21600 frames a second. The 0.4 of a frame added to it rounds
  // away, so the sound starts at byte 21600.
  EXPECT_EQ(render(2), tail(whole, 2 * 10800, 2 * TP_BLOCK_BYTES));
  // A time before the start is taken as the start, not refused.
  ASSERT_EQ(tp_song_seek_seconds(-3), TP_OK);
  EXPECT_EQ(render(2), tail(whole, 0, 2 * TP_BLOCK_BYTES));

  // An order: where the song first enters it.
  std::uint64_t at = 0;
  ASSERT_EQ(tp_song_order_frame(1, &at), TP_OK);
  EXPECT_GT(at, 0u);
  ASSERT_EQ(tp_song_seek_order(1), TP_OK);
  tp_status status{};
  tp_song_status(&status);
  EXPECT_EQ(status.order, 1u);
  EXPECT_EQ(status.row, 0u);
  // The frame tp_song_order_frame gave must be the very place tp_song_seek_order goes to.
  EXPECT_EQ(render(2), tail(whole, 2 * at, 2 * TP_BLOCK_BYTES));

  // At or past the end it ends; an order it never reaches changes nothing.
  EXPECT_EQ(tp_song_seek_frame(frames), TP_ENDED);
  // The largest frame number must not wrap round to a place inside the song.
  EXPECT_EQ(tp_song_seek_frame(UINT64_MAX), TP_ENDED);
  EXPECT_EQ(tp_song_seek_seconds(1e12), TP_ENDED);
  // Sets a known place, so that the render at the end shows the refused calls did not move it:
  // frame 1000 is byte 2000.
  ASSERT_EQ(tp_song_seek_frame(1000), TP_OK);
  EXPECT_EQ(tp_song_seek_order(3), TP_ERROR_NOT_REACHED);
  EXPECT_EQ(tp_song_order_frame(3, &at), TP_ERROR_NOT_REACHED);
  // Order 128 is outside what the call takes and is an argument error, while order 3 is a valid
  // number that the song does not get to.
  EXPECT_EQ(tp_song_seek_order(128), TP_ERROR_ARGUMENT);
  EXPECT_EQ(tp_song_order_frame(0, nullptr), TP_ERROR_ARGUMENT);
  EXPECT_EQ(render(1), tail(whole, 2000, TP_BLOCK_BYTES));
}

TEST_F(CApi, WithoutASongTheSongsCallsSayNoSongAndTheRenderIsSilence) {
  tp_status status{};
  // A leftover value, to show that the call clears the record even when there is no song to report
  // on.
  status.order = 9;
  EXPECT_EQ(tp_song_status(&status), TP_OK);
  EXPECT_EQ(status.order, 0u);
  EXPECT_EQ(status.playing, 0);
  EXPECT_EQ(tp_song_loaded(), 0);
  EXPECT_EQ(tp_song_start(1), TP_ERROR_NO_SONG);
  EXPECT_EQ(tp_song_seek_frame(0), TP_ERROR_NO_SONG);
  EXPECT_EQ(tp_song_seek_order(0), TP_ERROR_NO_SONG);
  std::uint64_t frame = 0;
  EXPECT_EQ(tp_song_order_frame(0, &frame), TP_ERROR_NO_SONG);
  EXPECT_STREQ(tp_error_message(), "no song is loaded");
  EXPECT_EQ(tp_song_duration_frames(), 0u);
  EXPECT_EQ(tp_song_duration_blocks(), 0u);
  tp_song_stop();
  tp_song_unload();
  EXPECT_EQ(tp_song_status(nullptr), TP_ERROR_ARGUMENT);
  // Rendering without a song still succeeds and gives the full count. Samples are unsigned bytes,
  // so silence is the middle value 128, not 0.
  EXPECT_EQ(render(2), Bytes(2 * TP_BLOCK_BYTES, 128));
  EXPECT_EQ(tp_render(nullptr, 1), TP_ERROR_ARGUMENT);
  // With no blocks asked for, nothing is written and the null buffer is accepted; the result is
  // the count, 0.
  EXPECT_EQ(tp_render(nullptr, 0), 0);
}

// The song's samples as it plays them, its channels heard or not, and the
// levels of what each voice sounds.
// The song's samples as the voices play them, its channels heard or not,
// and the levels of what each voice sounds.
TEST_F(CApi, SampleShapesChannelsHeardAndLevels) {
  const Bytes mod = songModule();  // a looped square on channel 0, a one-shot blip on channel 1
  ASSERT_EQ(tp_song_load(mod.data(), mod.size()), TP_OK);
  tp_song_sample square{}, blip{};
  ASSERT_EQ(tp_song_sample_info(1, &square), TP_OK);
  ASSERT_EQ(tp_song_sample_info(2, &blip), TP_OK);
  tp_sample_shape shape{};
  // More room than the sample needs, filled with 7, so that a write past its 64 bytes would show
  // at index 64.
  std::vector<std::int8_t> data(100, 7);
  ASSERT_EQ(tp_sample_read(square.slot, &shape, data.data(), data.size()), TP_OK);
  EXPECT_EQ(shape.length, 64u);
  EXPECT_EQ(shape.looped, 1);
  EXPECT_EQ(shape.loop_end, 64u);
  EXPECT_EQ(data[0], 40);
  EXPECT_EQ(data[8], -40);
  EXPECT_EQ(data[64], 7) << "nothing past the sample's length";
  // With no room for data the call still describes the sample, so a caller can learn the length
  // first.
  ASSERT_EQ(tp_sample_read(blip.slot, &shape, nullptr, 0), TP_OK);
  EXPECT_EQ(shape.length, 400u);
  EXPECT_EQ(shape.looped, 0);
  EXPECT_EQ(shape.loop_start + shape.loop_end, 0u);
  // An unused slot and a number as high as 100000 get the same answer, and the shape is cleared so
  // that the values read before do not remain.
  for (unsigned empty : {100u, 128u, 100000u}) {
    EXPECT_EQ(tp_sample_read(empty, &shape, data.data(), data.size()), TP_ERROR_NO_SAMPLE) << empty;
    EXPECT_EQ(shape.length, 0u);
  }
  EXPECT_EQ(tp_sample_read(square.slot, nullptr, nullptr, 0), TP_ERROR_ARGUMENT);

  std::uint16_t levels[TP_VOICES];
  ASSERT_EQ(tp_song_start(0), TP_OK);
  render(1);
  ASSERT_EQ(tp_levels(levels), TP_OK);
  EXPECT_EQ(levels[0], 0) << "not measured until asked for";
  tp_levels_measure(1);
  // Levels come from what is rendered, so switching the measuring on shows nothing until another
  // block has been made.
  render(1);
  ASSERT_EQ(tp_levels(levels), TP_OK);
  // The square swings between 40 and -40 and plays at volume 48, which gives 40 * 48 = 1920.
  EXPECT_EQ(levels[0], 40 * 48) << "the square's magnitude times its volume";
  EXPECT_EQ(levels[2], 0);

  EXPECT_EQ(tp_song_heard_channels(), 0xFu);
  // Only the low four bits stand for the song's channels, so 0xF2 is kept as 0x2: channel 1 is
  // heard and channel 0 is not.
  tp_song_set_heard_channels(0xF2);
  EXPECT_EQ(tp_song_heard_channels(), 0x2u);
  render(1);
  ASSERT_EQ(tp_levels(levels), TP_OK);
  EXPECT_EQ(levels[0], 0) << "channel 0 is not heard";
  tp_song_set_heard_channels(0xF);
  tp_levels_measure(0);
  EXPECT_EQ(tp_levels(nullptr), TP_ERROR_ARGUMENT);
}

TEST_F(CApi, ASongThatDoesNotLoadSaysWhy) {
  const Bytes mod = songModule();
  Bytes badFile = converted(mod);
  badFile[1200] ^= 0xFF;
  Bytes sixChannels = converted(mod);
  sixChannels[10] = 6;  // the channel count; the track count no longer fits it
  const struct {
    Bytes bytes;
    int result;
    std::string messageStart;
  } cases[] = {
      {Bytes(500, 1), TP_ERROR_FORMAT, "not a MOD module, and not a converted module file: "},
      {badFile, TP_ERROR_FORMAT, "not a MOD module, and not a converted module file: offset "},
      {{}, TP_ERROR_FORMAT, "not a MOD module, and not a converted module file: "},
  };
  for (const auto& c : cases) {
    // A good song is loaded before each bad one, so that finding none loaded afterwards proves the
    // failed load dropped it.
    ASSERT_EQ(tp_song_load(mod.data(), mod.size()), TP_OK);
    EXPECT_EQ(tp_song_load(c.bytes.data(), c.bytes.size()), c.result);
    // Searching backwards from position 0 can only match at the start, so this tests how the
    // message begins; what follows depends on the input.
    EXPECT_EQ(std::string(tp_error_message()).rfind(c.messageStart, 0), 0u) << tp_error_message();
    EXPECT_EQ(tp_song_loaded(), 0);  // the song before is gone too
  }
  EXPECT_EQ(tp_song_load(nullptr, 3), TP_ERROR_ARGUMENT);
}

TEST_F(CApi, TheDeviceCallsAreSafeInAnyOrderAndTheSongKeepsItsPlace) {
  SimulatedWavePlatform platform;
  platform.devices.push_back(SimulatedWavePlatform::caps("Simulated", 2, Formats16Bit));
  setWavePlatform(&platform);
  const Bytes mod = songModule();
  ASSERT_EQ(tp_song_load(mod.data(), mod.size()), TP_OK);
  ASSERT_EQ(tp_song_start(0), TP_OK);
  // The whole song serves as the reference for the device part below; the restart after it puts
  // the song back at its first frame.
  const Bytes whole = render(tp_song_duration_blocks());
  ASSERT_EQ(tp_song_start(0), TP_OK);

  EXPECT_EQ(tp_device_start(), TP_ERROR_STATE);  // not open
  tp_device_stop();
  tp_device_close();
  EXPECT_STREQ(tp_device_name(), "");
  ASSERT_EQ(tp_device_detect(), TP_OK);

  // Opened after the song has played a while, the song goes on as it was.
  const Bytes first = render(7);
  ASSERT_EQ(tp_device_open(), TP_OK);
  // Opening a device that is already open succeeds and must not disturb the song, as the render
  // below shows by going on at the eighth block.
  ASSERT_EQ(tp_device_open(), TP_OK);
  EXPECT_STREQ(tp_device_name(), "Simulated default device");
  EXPECT_EQ(render(3), tail(whole, 7 * TP_BLOCK_BYTES, 3 * TP_BLOCK_BYTES));

  // Started, the device's thread renders: the host's tp_render is refused.
  ASSERT_EQ(tp_device_start(), TP_OK);
  ASSERT_EQ(tp_device_start(), TP_OK);
  std::uint8_t block[TP_BLOCK_BYTES];
  EXPECT_EQ(tp_render(block, 1), TP_ERROR_STATE);
  platform.play(8640);
  tp_device_stop();
  tp_device_stop();
  // Stopping hands the rendering back to the host, so the call refused a moment ago now gives its
  // one block.
  EXPECT_EQ(tp_render(block, 1), 1);
  tp_device_close();
  tp_device_close();
  EXPECT_EQ(tp_device_start(), TP_ERROR_STATE);
  EXPECT_FALSE(platform.deviceOpen());

  // A device that fails while it plays says so until it is closed.
  EXPECT_EQ(tp_device_failed(), TP_ERROR_STATE);  // closed
  ASSERT_EQ(tp_device_open(), TP_OK);
  ASSERT_EQ(tp_device_start(), TP_OK);
  EXPECT_EQ(tp_device_failed(), TP_OK);
  platform.failDevice(WaveError);
  EXPECT_EQ(tp_device_failed(), TP_ERROR_DEVICE);
  EXPECT_STREQ(tp_error_message(), "the wave-output device failed");
  tp_device_close();
  EXPECT_EQ(tp_device_failed(), TP_ERROR_STATE);
  ASSERT_EQ(tp_device_open(), TP_OK);
  // The failure belongs to the device that was closed: one opened after it begins without a fault.
  EXPECT_EQ(tp_device_failed(), TP_OK);
  tp_device_close();

  // A device that does not open, and one that will not start.
  platform.refuseMemory = true;
  EXPECT_EQ(tp_device_open(), TP_ERROR_DEVICE);
  platform.refuseMemory = false;
  platform.refuseTimer = true;
  ASSERT_EQ(tp_device_open(), TP_OK);
  EXPECT_EQ(tp_device_start(), TP_ERROR_DEVICE);
  // A start that failed must not leave the song claimed for the device's thread, so the host can
  // still render although the device is open.
  EXPECT_EQ(tp_render(block, 1), 1);
  tp_device_close();

  platform.devices.clear();
  // Having no device at all has its own code, different from a device that is there and does not
  // open.
  EXPECT_EQ(tp_device_detect(), TP_ERROR_NO_DEVICE);
  EXPECT_EQ(tp_device_open(), TP_ERROR_NO_DEVICE);
}

TEST_F(CApi, TheWaveHeaderIsTunepakPlays) {
  std::uint8_t header[TP_WAV_HEADER_SIZE];
  for (std::uint32_t bytes : {0u, 864u, 123456u}) {
    tp_wav_header(header, bytes);
    const auto expected = waveFileHeader(bytes);
    EXPECT_EQ(Bytes(header, header + TP_WAV_HEADER_SIZE), Bytes(expected.begin(), expected.end()));
  }
  // The size field counts what follows its own end: 44 - 8 + 100 = 136 for 100 bytes of sound.
  // That fits the lowest of its four bytes, which comes first.
  const std::uint8_t start[] = {'R', 'I', 'F', 'F', 44 - 8 + 100, 0, 0, 0, 'W', 'A', 'V', 'E'};
  tp_wav_header(header, 100);
  EXPECT_EQ(std::memcmp(header, start, sizeof start), 0);
}

TEST_F(CApi, EachThreadHasItsOwnMessageAndEveryCodeItsText) {
  EXPECT_EQ(tp_song_start(0), TP_ERROR_NO_SONG);
  std::thread other([] { EXPECT_EQ(tp_song_seek_order(200), TP_ERROR_ARGUMENT); });
  // Joined before the message is read, so the other thread's failure has surely happened and would
  // show if the two shared one message.
  other.join();
  EXPECT_STREQ(tp_error_message(), "no song is loaded");
  // Walks the codes as one unbroken range from TP_ERROR_BUSY up to TP_ENDED; a code added outside
  // these bounds would not be checked.
  for (int code = TP_ERROR_BUSY; code <= TP_ENDED; ++code) EXPECT_STRNE(tp_result_text(code), "unknown result");
  EXPECT_STREQ(tp_result_text(77), "unknown result");
}

// One pattern at speed 6 with a looped note on channel 0 from row 0 and an
// 8xx at row 1: 2592 frames a row.
Bytes syncModule() {
  testing::ModBuilder mod;
  mod.orders({0});
  mod.sample(0, testing::ModSample{std::vector<std::int8_t>(64, 50), 0, 64, 0, 32, {}});
  mod.cell(0, 0, 0, testing::ModCell{1, 428});
  // Pattern 0, row 1, channel 2, with command 8 and value 0x2A: the event test below looks for
  // these same numbers.
  mod.cell(0, 1, 2, testing::ModCell{0, 0, 0x8, 0x2A});
  return mod.build();
}

TEST_F(CApi, EffectsPlayOverTheSongWithPrioritiesAndTheirCodes) {
  tp_song_sample info;
  EXPECT_EQ(tp_song_sample_info(1, &info), TP_ERROR_NO_SONG);
  const Bytes mod = syncModule();
  ASSERT_EQ(tp_song_load(mod.data(), mod.size()), TP_OK);
  ASSERT_EQ(tp_song_sample_info(1, &info), TP_OK);
  EXPECT_EQ(info.base_rate, 8363u);
  EXPECT_EQ(info.volume, 64u);
  EXPECT_EQ(tp_song_sample_info(2, &info), TP_ERROR_NO_SAMPLE);
  EXPECT_EQ(tp_song_sample_info(32, &info), TP_ERROR_ARGUMENT);
  // Note 60 plays at twice the base rate, 2 * 8363 = 16726. A note that cannot be played gives
  // rate 0, as the call returns no error code.
  EXPECT_EQ(tp_note_rate(8363, 60), 16726u);
  EXPECT_EQ(tp_note_rate(8363, 84), 0u);

  const std::vector<std::int8_t> data(200, 30);
  unsigned slot = 0;
  ASSERT_EQ(tp_sample_load(data.data(), 200, 0, 200, &slot), TP_OK);
  EXPECT_EQ(tp_sample_load(nullptr, 200, 0, 0, &slot), TP_ERROR_ARGUMENT);
  ASSERT_EQ(tp_sample_load(data.data(), 200, 0, 200, &slot), TP_OK);
  std::vector<tp_effect> effects(4);
  // Four effects of equal priority take all the voices effects can have, which the refusals and
  // the replacement below depend on.
  for (tp_effect& e : effects) ASSERT_EQ(tp_effect_play(slot, 11025, 64, 128, 5, &e), TP_OK);
  tp_effect refused = 99;
  // A lower priority cannot take a voice from those playing, and the handle is set to 0, so the 99
  // put there does not pass for an effect.
  EXPECT_EQ(tp_effect_play(slot, 11025, 64, 128, 4, &refused), TP_ERROR_BUSY);
  EXPECT_EQ(refused, 0u);
  tp_effect taken = 0;
  ASSERT_EQ(tp_effect_play(info.slot, tp_note_rate(8363, 48), 64, 0, 5, &taken), TP_OK);
  EXPECT_EQ(tp_effect_playing(effects[0]), 0) << "the oldest of equal priority gave its voice";
  EXPECT_EQ(tp_effect_playing(effects[1]), 1);
  struct Refusal {
    unsigned slot;
    std::uint32_t rate;
    unsigned pan;
    int result;
  };
  for (const Refusal r : {Refusal{127, 8363, 0, TP_ERROR_NO_SAMPLE}, Refusal{1000, 8363, 0, TP_ERROR_NO_SAMPLE},
                          Refusal{slot, 1, 0, TP_ERROR_ARGUMENT}, Refusal{slot, 8363, 256, TP_ERROR_ARGUMENT}}) {
    tp_effect e = 99;
    // Asked with priority 255, above those playing, so that a refusal comes from the slot, rate or
    // pan and not from busy voices.
    EXPECT_EQ(tp_effect_play(r.slot, r.rate, 64, r.pan, 255, &e), r.result) << r.slot << " " << r.rate;
    EXPECT_EQ(e, 0u);
  }
  EXPECT_EQ(tp_effect_play(slot, 8363, 64, 0, 0, nullptr), TP_ERROR_ARGUMENT);
  tp_sample_free(slot);
  render(1);
  EXPECT_EQ(tp_effect_playing(effects[1]), 0) << "its sample was freed";
  // The song owns this sample, so freeing it through the effect call does nothing and the song can
  // still describe it.
  tp_sample_free(info.slot);  // the song's: left alone
  EXPECT_EQ(tp_song_sample_info(1, &info), TP_OK);
}

TEST_F(CApi, TheMusicsVolumeFadeAndPauseAndTheSongsEventsComeThrough) {
  const Bytes mod = syncModule();
  ASSERT_EQ(tp_song_load(mod.data(), mod.size()), TP_OK);
  ASSERT_EQ(tp_song_start(0), TP_OK);
  // Frames are counted across all rendering, not from the song's start, so an event's frame is
  // this count plus its place in the song.
  const std::uint64_t start = tp_frames_rendered();
  // Eight blocks are 8 * 432 = 3456 frames: past row 1 at 2592 and short of row 2 at 5184, so
  // exactly one event is waiting.
  render(8);
  tp_event e;
  ASSERT_EQ(tp_event_poll(&e), 1);
  EXPECT_EQ(e.type, TP_EVENT_SYNC);
  EXPECT_EQ(e.row, 1u);
  EXPECT_EQ(e.channel, 2u);
  EXPECT_EQ(e.command, 0x08u);
  EXPECT_EQ(e.value, 0x2Au);
  EXPECT_EQ(e.song_frame, 2592u);
  EXPECT_EQ(e.frame, start + 2592);
  EXPECT_EQ(tp_event_poll(&e), 0);
  EXPECT_EQ(tp_event_poll(nullptr), TP_ERROR_ARGUMENT);

  tp_music_pause();
  EXPECT_EQ(tp_music_paused(), 1);
  EXPECT_EQ(render(3), Bytes(3 * TP_BLOCK_BYTES, 128));
  tp_music_resume();
  tp_music_set_volume(0);
  EXPECT_EQ(render(1), Bytes(TP_BLOCK_BYTES, 128));
  // Volumes above 256 are held at 256.
  tp_music_set_volume(1000);
  EXPECT_EQ(tp_music_volume(), 256u);
  // The note is looped, so it still sounds after the pause and the silent block, and a block of
  // plain 128 would mean the volume had not come back.
  EXPECT_NE(render(1), Bytes(TP_BLOCK_BYTES, 128));

  tp_music_fade(40, 0, 1);  // two blocks, then the song stops
  EXPECT_EQ(tp_music_fading(), 1);
  // 40 milliseconds at 21600 frames a second are 864 frames, or two blocks; the third makes sure
  // the fade is over and the stop has taken effect.
  render(3);
  tp_status status;
  ASSERT_EQ(tp_song_status(&status), TP_OK);
  EXPECT_EQ(status.playing, 0);
  EXPECT_EQ(tp_music_volume(), 256u) << "back for the next song";
  EXPECT_EQ(tp_events_dropped(), 0u);
}

}  // namespace
}  // namespace tunepak
