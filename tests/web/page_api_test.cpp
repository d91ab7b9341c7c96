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
#include "tools/inspect/inspector.h"
#include "tools/play/play_tool.h"
#include "web/api.h"
#include <tunepak/writer/mod_conversion.h>

namespace tunepak {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes songModule() { return testing::hostSong("page api"); }

bool open(const Bytes& file, const char* name) {
  std::uint8_t* room = page_input(static_cast<std::uint32_t>(file.size()));
  if (!file.empty()) std::memcpy(room, file.data(), file.size());
  return page_open(name) == 1;
}

// The data of the WAV file that tunepak-play --wav writes for `file`.
Bytes waveData(const Bytes& file) {
  std::string error;
  Bytes converted;
  EXPECT_TRUE(convertModBytes(file, converted, error)) << error;
  EXPECT_TRUE(loadSong(converted, error)) << error;
  std::FILE* out = std::tmpfile();
  EXPECT_TRUE(play::renderSongToWave(out, 0, nullptr));
  Bytes wave(static_cast<std::size_t>(std::ftell(out)));
  std::rewind(out);
  EXPECT_EQ(std::fread(wave.data(), 1, wave.size(), out), wave.size());
  std::fclose(out);
  unloadSong();
  return Bytes(wave.begin() + WaveFileHeaderSize, wave.end());
}

// Renders in chunks of `chunk` blocks up to the song's end.
Bytes renderRest(std::uint32_t chunk) {
  Bytes out;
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
    page_seek(0);
    EXPECT_EQ(renderRest(chunk), data) << "chunks of " << chunk;
    EXPECT_EQ(page_position(), page_duration_frames());
  }
  // From a seek, to any frame: the whole render's bytes from that frame on,
  // up to the end of the block the song ends in.
  const std::uint32_t frames = page_duration_frames();
  for (std::uint32_t frame : {1u, 1000u, 432u * 7, frames / 3 + 5, frames - 1}) {
    page_seek(frame);
    EXPECT_EQ(page_position(), frame);
    const Bytes rest = renderRest(9);
    const std::size_t at = 2 * std::size_t{frame};
    ASSERT_GE(rest.size(), data.size() - at) << "from frame " << frame;
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(data.size() - at)),
              Bytes(data.begin() + static_cast<std::ptrdiff_t>(at), data.end())) << "from frame " << frame;
  }
  for (std::uint32_t frame : {frames, frames + 100}) {  // at or past the end: nothing more
    page_seek(frame);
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
  EXPECT_EQ(Bytes(page_blocks(), page_blocks() + 3 * BlockBytes),
            Bytes(data.begin() + 2 * frame, data.begin() + 2 * frame + 3 * BlockBytes));
  const std::uint32_t before = page_position();
  EXPECT_EQ(page_seek_order(3), 0);  // past the song length
  EXPECT_EQ(page_seek_order(300), 0);
  EXPECT_EQ(page_position(), before);
}

TEST_F(PageApi, EachBlocksStatusIsTheSequencersAfterIt) {
  ASSERT_TRUE(open(songModule(), "song.mod"));
  ASSERT_EQ(page_render(PageMaxRenderBlocks), PageMaxRenderBlocks);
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
  EXPECT_NE(std::string(page_tracks()).find("pattern 1, at song positions 1"), std::string::npos);
  EXPECT_EQ(Bytes(page_converted(), page_converted() + page_converted_size()), converted);

  ASSERT_TRUE(open(converted, "song.tpk"));
  EXPECT_EQ(Bytes(page_converted(), page_converted() + page_converted_size()), converted);
  EXPECT_STREQ(page_summary(), "");
  EXPECT_GT(tp_song_duration_blocks(), 0u);
}

TEST_F(PageApi, WhatIsNeitherIsRefusedWithTheInspectorsLineAndNothingStaysOpen) {
  std::mt19937 random(19);
  Bytes noise(3000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  const Bytes mod = songModule();
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {{"noise.bin", noise}, {"empty.mod", {}}, {"short.mod", Bytes(mod.begin(), mod.begin() + 1000)}};
  for (const auto& c : cases) {
    ASSERT_TRUE(open(mod, "song.mod"));
    std::ostringstream ignored, err;
    ASSERT_EQ(inspect::inspectBytes(c.bytes, false, c.name, ignored, err), inspect::ExitError);
    EXPECT_FALSE(open(c.bytes, c.name));
    EXPECT_EQ("tunepak-inspect: " + std::string(page_error()) + "\n", err.str()) << c.name;
    EXPECT_STREQ(page_report(), "");
    EXPECT_EQ(page_converted_size(), 0u);
    EXPECT_EQ(tp_song_duration_blocks(), 0u);
    EXPECT_EQ(page_render(5), 0u);
  }
}

}  // namespace
}  // namespace tunepak
