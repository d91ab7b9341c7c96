// The page's C API, natively: what it opens and refuses, and that the blocks
// it renders, from the start, in any chunks and after any seek, are the bytes
// of tunepak-play --wav.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <tunepak/player/sequencer.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/sound/wave_file.h>
#include "tests/support/global_state.h"
#include "tests/support/host_song.h"
#include "tests/support/mod_builder.h"
#include "tools/inspect/inspector.h"
#include "tools/play/play_tool.h"
#include "web/api.h"
#include <tunepak/writer/mod_conversion.h>

namespace tunepak {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ModBuilder;
using testing::ModCell;
using testing::ModSample;

// Checks the page's C functions by comparing what they render and report with reference bytes and
// texts taken directly from the player, converter and inspector. A test builds a module in memory,
// opens it through the page's input room, then renders and reads blocks, statuses and levels back
// from buffers handed out by pointer. Reference and page share the library's one loaded song, so a
// test takes waveData() before it calls open(). Offsets into the reference are bytes, two for each
// frame of page_position().
Bytes songModule() { return testing::hostSong("page api"); }

// Asks the page for room of the file's size, fills it, and has page_open() take that many bytes
// from there; only an answer of 1 counts as opened.
bool open(const Bytes& file, const char* name) {
  std::uint8_t* room = page_input(static_cast<std::uint32_t>(file.size()));
  // An empty vector may have a null data(), which memcpy must not be given even for a length of 0.
  if (!file.empty()) std::memcpy(room, file.data(), file.size());
  return page_open(name, static_cast<double>(file.size())) == 1;
}

// The data of the WAV file that tunepak-play --wav writes for `file`.
Bytes waveData(const Bytes& file) {
  std::string error;
  Bytes converted;
  EXPECT_TRUE(convertModBytes(file, converted, error)) << error;
  // Puts the song into the library's global state, and unloadSong() below empties it again, so a
  // song opened through the page would not survive this call.
  EXPECT_TRUE(loadSong(converted, error)) << error;
  std::FILE* out = std::tmpfile();
  EXPECT_TRUE(play::renderSongToWave(out, 0, nullptr));
  // The position where the render stopped writing serves as the file's size, so it has to be read
  // before the rewind.
  Bytes wave(static_cast<std::size_t>(std::ftell(out)));
  std::rewind(out);
  EXPECT_EQ(std::fread(wave.data(), 1, wave.size(), out), wave.size());
  std::fclose(out);
  unloadSong();
  // Without the header, index 0 is the first byte of the song's first block.
  return Bytes(wave.begin() + WaveFileHeaderSize, wave.end());
}

// Renders in chunks of `chunk` blocks up to the song's end.
Bytes renderRest(std::uint32_t chunk) {
  Bytes out;
  // Counts by the answer n, since a call may render fewer blocks than asked for; 0 means the song
  // has ended. The blocks are copied out before the next call because page_blocks() gives the
  // latest call's blocks.
  for (std::uint32_t n; (n = page_render(chunk)) > 0;) out.insert(out.end(), page_blocks(), page_blocks() + n * BlockBytes);
  return out;
}

class PageApi : public testing::FreshState {
 protected:
  void TearDown() override {
    unloadSong();
    FreshState::TearDown();
  }
};

TEST_F(PageApi, RendersTheBytesOfTheWaveFileInAnyChunksAndAfterAnySeek) {
  const Bytes mod = songModule();
  const Bytes data = waveData(mod);
  ASSERT_TRUE(open(mod, "song.mod")) << page_error();
  EXPECT_STREQ(page_song_error(), "");
  const std::uint32_t blocks = tp_song_duration_blocks();
  ASSERT_EQ(data.size(), blocks * BlockBytes);

  for (std::uint32_t chunk : {1u, 7u, PageMaxRenderBlocks, 1000u}) {
    // The round before left the song at its end, so each chunk size needs its own return to frame
    // 0.
    page_seek(0);
    EXPECT_EQ(renderRest(chunk), data) << "chunks of " << chunk;
    EXPECT_EQ(page_position(), page_duration_frames());
  }
  // From a seek, to any frame: the whole render's bytes from that frame on,
  // up to the end of the block the song ends in.
  const std::uint32_t frames = page_duration_frames();
  for (std::uint32_t frame : {1u, 1000u, 432u * 7, frames / 3 + 5, frames - 1}) {
    page_seek(frame);
    // A seek lands on the exact frame and is not rounded to the start of a block.
    EXPECT_EQ(page_position(), frame);
    const Bytes rest = renderRest(9);
    // Two bytes a frame: frame 1000 starts at byte 2000.
    const std::size_t at = 2 * std::size_t{frame};
    // Rendering yields whole blocks, so after a seek into a block the last one runs past the
    // reference. From frame 1, 2 bytes less than whole blocks remain to compare, and the surplus
    // is left out below.
    ASSERT_GE(rest.size(), data.size() - at) << "from frame " << frame;
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(data.size() - at)),
              Bytes(data.begin() + static_cast<std::ptrdiff_t>(at), data.end())) << "from frame " << frame;
  }
  for (std::uint32_t frame : {frames, frames + 100}) {  // at or past the end: nothing more
    page_seek(frame);
    // The position stops at the end: a seek to frames + 100 also reads back as frames.
    EXPECT_EQ(page_position(), frames);
    EXPECT_EQ(page_render(5), 0u);
  }
}

TEST_F(PageApi, SeeksToAnOrderTheSongReachesAndOnlyThere) {
  const Bytes mod = songModule();  // orders 0 1 0
  const Bytes data = waveData(mod);
  ASSERT_TRUE(open(mod, "song.mod"));
  ASSERT_EQ(page_seek_order(1), 1);
  const std::uint32_t frame = page_position();
  EXPECT_GT(frame, 0u);
  ASSERT_EQ(page_render(3), 3u);
  EXPECT_EQ(page_statuses()[0], 1u);  // order 1
  EXPECT_EQ(page_statuses()[2], 0u);  // row 0
  // The blocks after an order seek must match the reference from the reported position on, which
  // ties page_position() to the sound and not just to the status.
  EXPECT_EQ(Bytes(page_blocks(), page_blocks() + 3 * BlockBytes),
            Bytes(data.begin() + 2 * frame, data.begin() + 2 * frame + 3 * BlockBytes));
  const std::uint32_t before = page_position();
  // Three orders make positions 0 to 2 valid, so 3 is the first one refused. A refused seek leaves
  // the position as it was.
  EXPECT_EQ(page_seek_order(3), 0);  // past the song length
  EXPECT_EQ(page_seek_order(300), 0);
  EXPECT_EQ(page_position(), before);
}

TEST_F(PageApi, EachBlocksStatusIsTheSequencersAfterIt) {
  ASSERT_TRUE(open(songModule(), "song.mod"));
  ASSERT_EQ(page_render(PageMaxRenderBlocks), PageMaxRenderBlocks);
  // Each block has PageStatusFields entries in a row. songStatus() tells only the present state,
  // so just the last block's entry can be held against it.
  const std::uint32_t* last = page_statuses() + (PageMaxRenderBlocks - 1) * PageStatusFields;
  const SongStatus status = songStatus();
  EXPECT_EQ(last[0], status.order);
  EXPECT_EQ(last[1], status.pattern);
  EXPECT_EQ(last[2], status.row);
  EXPECT_EQ(last[3], status.speed);
  EXPECT_EQ(last[4], status.tempo);
  EXPECT_EQ(page_statuses()[2], 0u);  // row 0 after the first block
}

TEST_F(PageApi, AModIsReportedAndConvertedAConvertedFileIsItsOwnConversion) {
  const Bytes mod = songModule();
  std::ostringstream report, ignored;
  ASSERT_EQ(inspect::inspectBytes(mod, false, "song.mod", report, ignored), inspect::ExitOk);
  Bytes converted;
  std::string error;
  ASSERT_TRUE(convertModBytes(mod, converted, error));

  ASSERT_TRUE(open(mod, "song.mod"));
  EXPECT_EQ(page_report(), report.str());
  EXPECT_NE(std::string(page_summary()), "");
  // The orders 0 1 0 use pattern 1 once, at position 1.
  EXPECT_NE(std::string(page_tracks()).find("pattern 1, at song positions 1"), std::string::npos);
  EXPECT_EQ(Bytes(page_converted(), page_converted() + page_converted_size()), converted);

  ASSERT_TRUE(open(converted, "song.tpk"));
  EXPECT_EQ(Bytes(page_converted(), page_converted() + page_converted_size()), converted);
  EXPECT_STREQ(page_summary(), "");
  EXPECT_GT(tp_song_duration_blocks(), 0u);
}

TEST_F(PageApi, WhatIsNeitherIsRefusedWithTheInspectorsLineAndTheSongBeforePlaysOn) {
  // The fixed seed gives the same noise in every run.
  std::mt19937 random(19);
  Bytes noise(3000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  const Bytes mod = songModule();
  const Bytes data = waveData(mod);
  // The short file ends at byte 1000, before the signature that a MOD carries at byte 1080.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {{"noise.bin", noise}, {"empty.mod", {}}, {"short.mod", Bytes(mod.begin(), mod.begin() + 1000)}};
  ASSERT_TRUE(open(mod, "song.mod"));
  const std::string report = page_report();
  Bytes played;
  for (const auto& c : cases) {
    // Playing seven blocks before each refused file puts the refusals in mid-song, after blocks 7,
    // 14 and 21.
    ASSERT_EQ(page_render(7), 7u);
    played.insert(played.end(), page_blocks(), page_blocks() + 7 * BlockBytes);
    std::ostringstream ignored, err;
    ASSERT_EQ(inspect::inspectBytes(c.bytes, false, c.name, ignored, err), inspect::ExitError);
    EXPECT_FALSE(open(c.bytes, c.name));
    // The page gives the bare message; the inspector prints it with its program name in front and
    // a line end.
    EXPECT_EQ("tunepak-inspect: " + std::string(page_error()) + "\n", err.str()) << c.name;
    EXPECT_EQ(page_report(), report) << c.name;
    EXPECT_EQ(page_position(), played.size() / 2) << c.name;
  }
  const Bytes rest = renderRest(PageMaxRenderBlocks);
  played.insert(played.end(), rest.begin(), rest.end());
  EXPECT_EQ(played, data) << "the song plays on as if nothing was opened";
}

TEST_F(PageApi, ChannelLevelsArePeaksTimesVolumesAndAChannelNotHeardReadsZero) {
  ASSERT_TRUE(open(songModule(), "song.mod"));
  // At song position 1 channel 0 plays on the looped square (magnitude 40)
  // at volume 48; channel 1 the blip (peaks up to 50) at volumes 0..60;
  // channels 2 and 3 play no note.
  ASSERT_EQ(page_seek_order(1), 1);
  ASSERT_EQ(page_render(PageMaxRenderBlocks), PageMaxRenderBlocks);
  // Four levels a block, so block 2's channel 1 is entry 9. Copied because the second render below
  // is compared with them.
  const std::vector<std::uint16_t> heard(page_levels(), page_levels() + PageMaxRenderBlocks * 4);
  bool blipHeard = false;
  for (std::uint32_t b = 0; b < PageMaxRenderBlocks; ++b) {
    // Peak times volume: 40 * 48 = 1920 in every block, as the square keeps looping.
    EXPECT_EQ(heard[4 * b], 40 * 48) << "block " << b;
    EXPECT_LE(heard[4 * b + 1], 50 * 60) << "block " << b;
    blipHeard = blipHeard || heard[4 * b + 1] > 0;
    EXPECT_EQ(heard[4 * b + 2], 0) << "block " << b;
    EXPECT_EQ(heard[4 * b + 3], 0) << "block " << b;
  }
  EXPECT_TRUE(blipHeard);

  ASSERT_EQ(page_seek_order(1), 1);
  // Bit 1 alone is set, so only channel 1 is heard; its levels must equal those of the first pass
  // from the same position.
  tp_song_set_heard_channels(0b0010);
  ASSERT_EQ(page_render(PageMaxRenderBlocks), PageMaxRenderBlocks);
  tp_song_set_heard_channels(AllChannels);
  for (std::uint32_t b = 0; b < PageMaxRenderBlocks; ++b) {
    EXPECT_EQ(page_levels()[4 * b], 0) << "block " << b << ": channel 0 is not heard";
    EXPECT_EQ(page_levels()[4 * b + 1], heard[4 * b + 1]) << "block " << b;
  }
}

TEST_F(PageApi, ASampleSoundsOverTheSongOrAloneAndTheSongGoesOnWhereItStood) {
  const Bytes mod = songModule();
  const Bytes data = waveData(mod);
  ASSERT_TRUE(open(mod, "song.mod"));
  // Sample numbers start at 1. A number without sound data gets 0, which is no effect's handle.
  for (std::uint32_t none : {0u, 3u, 31u, 300u}) EXPECT_EQ(page_play_sample(none), 0u) << "sample " << none;
  EXPECT_EQ(page_sample(3)[0], 0u);
  const std::uint32_t* square = page_sample(1);
  EXPECT_EQ(std::vector<std::uint32_t>(square, square + PageSampleFields),
            (std::vector<std::uint32_t>{64, 0, 64, 1, 48, 8363}));
  EXPECT_EQ(static_cast<std::int8_t>(page_sample_data(1)[0]), 40);
  // Sample bytes are signed: the cast reads a byte of 216 as -40.
  EXPECT_EQ(static_cast<std::int8_t>(page_sample_data(1)[8]), -40);

  // Over the song: the blip (400 samples at 8363 Hz) ends within three
  // blocks, and the song's blocks after it are its own again.
  ASSERT_EQ(page_render(2), 2u);
  const std::uint32_t blip = page_play_sample(2);
  ASSERT_NE(blip, 0u);
  // These are song blocks 2 to 5: the first has the blip mixed in and must differ, the fourth is
  // block 5 and must match again.
  ASSERT_EQ(page_render(4), 4u);
  EXPECT_NE(Bytes(page_blocks(), page_blocks() + BlockBytes), Bytes(data.begin() + 2 * BlockBytes, data.begin() + 3 * BlockBytes));
  EXPECT_EQ(tp_effect_playing(blip), 0);
  EXPECT_EQ(Bytes(page_blocks() + 3 * BlockBytes, page_blocks() + 4 * BlockBytes),
            Bytes(data.begin() + 5 * BlockBytes, data.begin() + 6 * BlockBytes));

  // Alone: the music paused, the square loops until stopped; then the song
  // goes on from where it stood.
  tp_music_pause();
  const std::uint32_t loop = page_play_sample(1);
  ASSERT_EQ(page_render(3), 3u);
  // Blocks are still rendered while the music is paused, but the position stays after the 2 + 4
  // song blocks.
  EXPECT_EQ(page_position(), 6u * BlockFrames);
  EXPECT_EQ(tp_effect_playing(loop), 1);
  EXPECT_NE(Bytes(page_blocks(), page_blocks() + BlockBytes), Bytes(BlockBytes, 128));
  tp_effect_stop(loop);
  ASSERT_EQ(page_render(1), 1u);
  // With the music paused and the loop stopped only silence is left, which is 128 in unsigned
  // 8-bit sound.
  EXPECT_EQ(Bytes(page_blocks(), page_blocks() + BlockBytes), Bytes(BlockBytes, 128));
  tp_music_resume();
  ASSERT_EQ(page_render(2), 2u);
  EXPECT_EQ(Bytes(page_blocks(), page_blocks() + 2 * BlockBytes),
            Bytes(data.begin() + 6 * BlockBytes, data.begin() + 8 * BlockBytes));
  tp_effect_stop_all();
}

TEST_F(PageApi, APositionTheSongJumpsOverIsNotReached) {
  ModBuilder mod;
  mod.orders({0, 1, 2});
  // Loop lengths count words of two bytes, so 32 covers all 64 bytes and the note sounds on.
  mod.sample(0, ModSample{std::vector<std::int8_t>(64, 30), 0, 64, 0, 32, {}});
  mod.cell(0, 0, 0, ModCell{1, 428, 0, 0});
  mod.cell(0, 63, 0, ModCell{0, 0, 0xB, 2});  // on to position 2, over 1
  mod.cell(2, 0, 0, ModCell{1, 339, 0, 0});
  ASSERT_TRUE(open(mod.build(), "jump.mod"));
  // Asked straight after opening, with nothing rendered. Position 1 is in the order list yet not
  // reached, while 3 and 1000 lie beyond the list; all three answer 0.
  EXPECT_EQ(page_order_reached(0), 1);
  EXPECT_EQ(page_order_reached(1), 0);
  EXPECT_EQ(page_order_reached(2), 1);
  EXPECT_EQ(page_order_reached(3), 0);
  EXPECT_EQ(page_order_reached(1000), 0);
}

}  // namespace
}  // namespace tunepak
