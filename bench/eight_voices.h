// The mixer's benchmark load: all eight voices sounding looped samples of
// 20000 bytes at different steps, volumes and pannings, spread over the
// stereo field or hard left and right as a converted song's channels are
// panned (each voice then heard in one channel only).
#pragma once

#include <cstddef>
#include <cstdint>

#include <tunepak/base/heap.h>
#include <tunepak/base/output_config.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/sound/voices.h>

namespace tunepak::bench {

inline constexpr std::uint32_t LoopedSampleLength = 20000;
inline constexpr std::size_t EightVoiceFramesPerBlock = VoiceTableSize * BlockFrames;

enum class Panning { Spread, Hard };

// Voice v's step (as a frequency), volume, spread panning and loop start,
// and byte i of the looped sample in slot `slot`: one load for every
// benchmark of eight voices, whichever way they are started.
inline constexpr std::uint32_t EightVoiceFrequencies[VoiceTableSize] = {8363, 11025, 16726, 21600,
                                                                        22050, 33452, 44100, 4181};
inline constexpr std::uint32_t eightVoiceVolume(std::uint32_t v) { return 40 + 25 * v; }
inline constexpr std::uint32_t spreadPanning(std::uint32_t v) { return 30 * v + 10; }
inline constexpr std::uint32_t loopStart(std::uint32_t slot) { return 1000 + 100 * slot; }
inline constexpr std::uint8_t loopedSampleByte(std::size_t slot, std::uint32_t i) {
  return static_cast<std::uint8_t>((i * (slot + 3)) ^ (i >> 3));
}

// Empties the sample store, fills slots 0..7 and starts voices 0..7 on them
// (voiceCount 8). False if a slot could not be filled.
inline bool startEightLoopedVoices(Panning panning) {
  sampleStore().clear();
  for (std::size_t slot = 0; slot < VoiceTableSize; ++slot) {
    SampleBlock block = ByteBlock::allocate(LoopedSampleLength + GuardSize);
    if (!block) return false;
    for (std::uint32_t i = 0; i < LoopedSampleLength; ++i) block.data()[i] = loopedSampleByte(slot, i);
    sampleStore().slots[slot] = std::move(block);
  }
  outputConfig().voiceCount = VoiceTableSize;
  resetVoices();
  for (std::uint32_t v = 0; v < VoiceTableSize; ++v) {
    setVoiceFrequency(v, EightVoiceFrequencies[v]);
    setVoiceVolume(v, eightVoiceVolume(v));
    // Hard: left, right, right, left, as the channels of a converted song.
    setVoicePanning(v, panning == Panning::Spread ? spreadPanning(v) : ((v + 1) & 2) != 0 ? 255u : 0u);
    playVoice(v, static_cast<std::uint16_t>(v), 0, LoopedSampleLength, loopStart(v), LoopedSampleLength, FlagLooped);
  }
  return true;
}

// True while every voice still sounds.
inline bool eightVoicesSound() {
  for (const Voice& v : voices) {
    if (v.active == 0) return false;
  }
  return true;
}

}  // namespace tunepak::bench
