// Whole songs rendered block by block against the hashes of their bytes as
// the mixer rendered them before the effect voices, the music's and the
// effects' volumes and the music's pause existed: at full volume, with the
// effect voices claimed but silent, and with the music paused for a while
// (the paused blocks cut out), every block is the same.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <tunepak/player/sequencer.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/effect_voices.h>
#include <tunepak/sound/mix_levels.h>
#include <tunepak/sound/mixer.h>
#include "tests/player/random_song.h"
#include "tests/player/sequencer_fixture.h"

namespace tunepak::testing {
namespace {

constexpr int RandomSongs = 118;              // and the demo module: 119 songs
constexpr std::uint32_t BlocksPerSong = 250;  // the first 5 s of each
constexpr std::uint32_t PauseAt = 100, PausedBlocks = 3;

// FNV-1a of the blocks rendered before the effect voices and the volumes
// existed: the demo module, then the random songs of seed 11924.
constexpr std::array<std::uint64_t, RandomSongs + 1> RenderedBefore = {
    0x644118b78322918full, 0x488515a610eade31ull, 0x4a699e227dfcac45ull, 0xad0f653b3ed57a2full,
    0x5e947817baa1b465ull, 0xa45b6a40e9c14a80ull, 0x32f439dac69fc0b8ull, 0xf6a07a3d257e0ca5ull,
    0x417a1b87fe020519ull, 0xcfa05e12cb825f03ull, 0xe751de412470a95eull, 0x6ed5bd0c6c2692dcull,
    0xff136344b7e4d0ceull, 0xbe13c190580aede7ull, 0xb1c36ea2aa382e25ull, 0x16eff64050eec0e1ull,
    0xf3c92c82a67a67ebull, 0xfdcfdbac9c3ac0aeull, 0xf904050873154f9cull, 0xb03493d71e6de3f0ull,
    0xdfaefc21d33bd956ull, 0xc49f6931ede37d27ull, 0x0ef7034b6d8830e3ull, 0x30e9852f9a151113ull,
    0x0393b527fc147951ull, 0xd797cc335474ec0aull, 0x52a2ca2080327a53ull, 0x37f030d524838069ull,
    0x889690d4240b4c07ull, 0x8f404c90b6cfdd6aull, 0x32c27c3c157587c0ull, 0xefa6db877fdf40b4ull,
    0xf4c87b010fcf3044ull, 0x9168ed8c8eb6c747ull, 0xb1c36ea2aa382e25ull, 0x71a7b74328dc400aull,
    0xb1c36ea2aa382e25ull, 0x166b0e797abfa416ull, 0x476b8c2b4e1d27c6ull, 0xb1c36ea2aa382e25ull,
    0x1107a28fe76b8fe0ull, 0xb1c36ea2aa382e25ull, 0xf6e53c0c73c9486aull, 0x2502c5d1bdfdbc3full,
    0x2e07e06e34586d16ull, 0xff40f2727ef8a7adull, 0x0b2dbc8223848f37ull, 0x48839e2f40c2d2f5ull,
    0x5a2ae30f4b59dbceull, 0xd11f45d709d09218ull, 0xa237052bd27e8f22ull, 0xb4e3c1c2ff556d47ull,
    0xfd10e721d10a70d4ull, 0x5a48bc2bc2fd4b8dull, 0x698f5f6c48190b85ull, 0xc88f05f6853b4cc6ull,
    0xbd38a36ab74498c6ull, 0xf2125a6ba4b381d3ull, 0xa6677c769600a395ull, 0x38e48b3af4068ca5ull,
    0x122005fb4c856f04ull, 0x4892d2ad5b412885ull, 0x79d6786aadde8c7full, 0x5b8d8a33387f0531ull,
    0x66540a202cf5bc67ull, 0xa732ee67a7838354ull, 0x22683e861d2a9a04ull, 0xcdc3c37a8ca31b3dull,
    0x490234e7485df9a4ull, 0xbd76078c5e58f0d9ull, 0x3e1530bedb2ac6f6ull, 0x1d69ec3a7452f1c4ull,
    0x3ae2ad76a0c13372ull, 0x6ab2bee0f3b961feull, 0x19fdb2b2621a7199ull, 0x2ddaafc5db8c633bull,
    0xae5503e22c00868full, 0x17ec9daeff75acbfull, 0x19eb06ff93d179abull, 0x8f3ed6ce5dbe1199ull,
    0x1892b3bf19d252d0ull, 0x97e7b1c51e65e503ull, 0xc331fc60d763a75full, 0x32d9c0b41fa216c0ull,
    0x3234e72c4f0853a9ull, 0x9d9a86f8adba64b7ull, 0xeb36b9e2a15c3a18ull, 0x053444966a250384ull,
    0x9f1003e9fec6e63cull, 0xd1e76b70f4ad5e58ull, 0x0e9e94972991e825ull, 0x1a870caca3741907ull,
    0x1a77bcdd8f3cf52cull, 0x3d51457f3c96ff5bull, 0xb12587b184386226ull, 0xb1c36ea2aa382e25ull,
    0x6207bc95bdfb7705ull, 0xe18d33b3fb3baf88ull, 0xe391f0b892cf68a8ull, 0x9eeb3aa28b45792cull,
    0x9386892e3132ee4eull, 0x60111145593cf82dull, 0x9225365d49fe469eull, 0x891d2508ee5016dbull,
    0xa575387373b56145ull, 0xb1c36ea2aa382e25ull, 0x1508b3ac5d8ba7f0ull, 0x1be8e159c789bf68ull,
    0xc4f21a871ea07fecull, 0xae2142e9d4f230f3ull, 0x4ae55a367e39af31ull, 0x398865bb7ff4256dull,
    0x219ab4fefacb127bull, 0x5f692cb9dea73b66ull, 0x4d1d93625dd5fc27ull, 0x0a5cc8175914580cull,
    0x476c464beb6ca8d8ull, 0xc575b93a3f0f417dull, 0xf2f1f2c57b7a2db0ull,
};

struct Hash {
  std::uint64_t value = 14695981039346656037ull;
  void add(const std::array<std::uint8_t, BlockBytes>& block) {
    for (std::uint8_t byte : block) value = (value ^ byte) * 1099511628211ull;
  }
};

// The first BlocksPerSong blocks of the music of the loaded song from its
// start; with `paused`, the music pauses at block PauseAt for PausedBlocks
// blocks, which are silent and left out.
std::uint64_t renderHash(bool paused) {
  Hash hash;
  std::array<std::uint8_t, BlockBytes> block;
  std::array<std::uint8_t, BlockBytes> silence;
  silence.fill(128);
  startSong(false);
  for (std::uint32_t b = 0; b < BlocksPerSong; ++b) {
    if (paused && b == PauseAt) {
      pauseMusic();
      for (std::uint32_t p = 0; p < PausedBlocks; ++p) {
        renderBlock(block.data(), BlockBytes);
        EXPECT_EQ(block, silence) << "paused block " << p;
      }
      resumeMusic();
    }
    renderBlock(block.data(), BlockBytes);
    hash.add(block);
  }
  stopSong();
  return hash.value;
}

using WholeSongTest = SequencerTest;

TEST_F(WholeSongTest, WithNoEffectAndFullVolumesEverySongRendersAsBefore) {
  std::ifstream demo(TUNEPAK_DEMO_MODULE, std::ios::binary);
  const Bytes demoMod{std::istreambuf_iterator<char>(demo), {}};
  ASSERT_FALSE(demoMod.empty());
  std::mt19937 random(11924);
  for (int song = 0; song <= RandomSongs; ++song) {
    SCOPED_TRACE("song " + std::to_string(song));
    const Bytes mod = song == 0 ? demoMod : randomSong(random).build();
    std::string error;
    ASSERT_TRUE(loadSong(convertModule(mod), error)) << error;
    EXPECT_EQ(renderHash(false), RenderedBefore[song]) << "as it was";

    // Effect voices claimed (voiceCount 8) but silent, both volumes set to 256.
    std::uint16_t slot = 0;
    while (sampleStore().block(slot) == nullptr && slot < SlotCount) ++slot;
    if (slot < SlotCount) stopEffect(playEffect(slot, 8363, 64, 128, 0));
    setMusicVolume(FullGroupVolume);
    setEffectsVolume(FullGroupVolume);
    EXPECT_EQ(renderHash(false), RenderedBefore[song]) << "with the effect voices claimed";
    EXPECT_EQ(renderHash(true), RenderedBefore[song]) << "paused and resumed";
    unloadSong();
  }
}

}  // namespace
}  // namespace tunepak::testing
