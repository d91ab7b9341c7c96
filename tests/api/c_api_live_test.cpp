// The C interface playing live: the device's own thread renders while the
// host's thread asks where the song stands, seeks, restarts and stops it,
// and converts and inspects other modules, which never touch the song; on
// the simulated device with its timer thread, and on the sound server (when
// one was set up for the tests, see tests/support/live_sound.h). Run under
// ThreadSanitizer for races (scripts/ci-hardening.sh does).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <tunepak/sound/waveout/simulated_wave_platform.h>
#include <tunepak/sound/waveout/wave_platform.h>
#include <tunepak/tunepak.h>
#include "tests/support/global_state.h"
#include "tests/support/host_song.h"
#include "tests/support/live_sound.h"

namespace tunepak {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

class CApiLive : public testing::FreshState {
 protected:
  void TearDown() override {
    tp_device_close();
    tp_song_unload();
    setWavePlatform(nullptr);
    FreshState::TearDown();
  }

  // Waits until the song has played past `frames` (or the time is up, which
  // the caller's check then shows); the device's thread renders meanwhile.
  static tp_status playedPast(std::uint64_t frames) {
    tp_status status{};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
      std::this_thread::sleep_for(5ms);
      tp_song_status(&status);
    } while (status.frames <= frames && std::chrono::steady_clock::now() < deadline);
    return status;
  }

  // The host's side while the device plays: every song call there is, and
  // conversions and reports of another module between them.
  static void hostCalls(const Bytes& other, int rounds) {
    for (int i = 0; i < rounds; ++i) {
      tp_status status{};
      ASSERT_EQ(tp_song_status(&status), TP_OK);
      switch (i % 5) {
        case 0: ASSERT_GE(tp_song_seek_frame(static_cast<std::uint64_t>(i) * 977), TP_OK); break;
        case 1: ASSERT_EQ(tp_song_seek_order(1), TP_OK); break;
        case 2: ASSERT_EQ(tp_song_start(i % 2), TP_OK); break;
        case 3: ASSERT_GE(tp_song_seek_seconds(0.25 * i), TP_OK); break;
        default: tp_song_stop(); ASSERT_EQ(tp_song_start(1), TP_OK); break;
      }
      std::uint8_t* file = nullptr;
      std::size_t size = 0;
      ASSERT_EQ(tp_convert(other.data(), other.size(), &file, &size), TP_OK);
      tp_free(file);
      char* json = nullptr;
      ASSERT_EQ(tp_inspect(other.data(), other.size(), "other.mod", TP_REPORT_JSON, &json, nullptr), TP_OK);
      tp_free(json);
      std::uint8_t block[TP_BLOCK_BYTES];
      ASSERT_EQ(tp_render(block, 1), TP_ERROR_STATE);
      std::this_thread::sleep_for(1ms);
    }
  }
};

TEST_F(CApiLive, TheDevicesThreadPlaysWhileTheHostCallsEverySongFunction) {
  SimulatedWavePlatform platform;
  platform.devices.push_back(SimulatedWavePlatform::caps("Simulated", 2, Formats16Bit));
  platform.useTimerThread();
  setWavePlatform(&platform);
  const Bytes song = testing::hostSong("live"), other = testing::hostSong("other");
  ASSERT_EQ(tp_song_load(song.data(), song.size()), TP_OK);
  ASSERT_EQ(tp_song_start(1), TP_OK);
  ASSERT_EQ(tp_device_open(), TP_OK);
  ASSERT_EQ(tp_device_start(), TP_OK);
  hostCalls(other, 200);
  const tp_status status = playedPast(0);
  const std::uint32_t played = platform.playedBytes();
  tp_device_stop();
  tp_device_close();
  EXPECT_GT(status.frames, 0u);
  EXPECT_GT(played, 0u);
  std::uint8_t block[TP_BLOCK_BYTES];
  EXPECT_EQ(tp_render(block, 1), 1);
}

TEST_F(CApiLive, ASongPlaysOnTheSoundServerAndGoesOnAfterAStop) {
  TUNEPAK_NEED_LIVE_SOUND();
  const Bytes song = testing::hostSong("live"), other = testing::hostSong("other");
  ASSERT_EQ(tp_device_detect(), TP_OK) << tp_error_message();
  ASSERT_EQ(tp_song_load(song.data(), song.size()), TP_OK);
  ASSERT_EQ(tp_song_start(0), TP_OK);
  ASSERT_EQ(tp_device_open(), TP_OK) << tp_error_message();
  EXPECT_STRNE(tp_device_name(), "");
  ASSERT_EQ(tp_device_start(), TP_OK) << tp_error_message();
  EXPECT_GT(playedPast(20 * TP_BLOCK_FRAMES).frames, 20u * TP_BLOCK_FRAMES);
  hostCalls(other, 20);
  tp_device_stop();
  // Stopped and started again, it plays on from where it stands.
  tp_status stopped{};
  tp_song_status(&stopped);
  ASSERT_EQ(tp_device_start(), TP_OK);
  EXPECT_GT(playedPast(stopped.frames + 30 * TP_BLOCK_FRAMES).frames, stopped.frames + 30 * TP_BLOCK_FRAMES);
  tp_device_close();
  EXPECT_STREQ(tp_device_name(), "");
}

}  // namespace
}  // namespace tunepak
