// The input of the playback fuzz target: a small program of host operations.
// The target reads it with PlaybackProgramReader; the seed tool writes it
// with PlaybackProgramWriter. A program is a header and then operations,
// each an opcode byte (taken modulo the number of operations) and its
// arguments. Past the end of the input every read gives 0.
//
// Header: device count (u8, modulo 4); per device its channels (u8: odd 2,
// even 1) and formats (u8: odd 16-bit formats, even none); refusals (u8: bit
// 0 the timer, bit 1 the ring memory); voiceCount (u8); outputFlags (u8).
// A number: a tag byte, then by tag modulo 3 a u8, a u16 or a u32.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tunepak::fuzz {

enum class PlaybackOp : std::uint8_t {
  SetVolume,      // voice, volume
  SetFrequency,   // voice, frequency
  SetPanning,     // voice, panning
  PlayVoice,      // voice, slot (u16), begin, end, loopStart, loopEnd, flags (u16)
  LoadSample,     // length (u16), loopStart, loopEnd, flags (u16), data count (u16), data
  FreeSample,     // slot (u16)
  Render,         // length argument of renderBlock
  SetVoiceCount,  // u8
  OpenDevice,
  StartOutput,
  StopOutput,
  CloseDevice,
  PlayDevice,     // bytes (u16) that the device plays
  Tick,           // one call of the refill timer
  QueueHookCall,  // a voice operation (u8: 0..3 as the first four opcodes) for MixTickHook
  DetectDevice,
  Update,
  PlayEffect,     // slot (u16), rate, volume (u8), pan (u8), priority (u8)
  StopEffect,     // u8: which of the effects started so far
  MusicVolume,    // u16
  EffectsVolume,  // u16
  FadeMusic,      // milliseconds, target (u16)
  PauseMusic,     // u8: odd pauses, even resumes
  Count,
};

class PlaybackProgramReader {
 public:
  explicit PlaybackProgramReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool done() const { return at_ >= bytes_.size(); }
  std::uint8_t u8() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::uint16_t u16() {
    const std::uint32_t low = u8();
    const std::uint32_t high = u8();
    return static_cast<std::uint16_t>(low | (high << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    const std::uint32_t high = u16();
    return low | (high << 16);
  }
  std::uint32_t number() {
    switch (u8() % 3) {
      case 0: return u8();
      case 1: return u16();
      default: return u32();
    }
  }
  PlaybackOp op() { return static_cast<PlaybackOp>(u8() % static_cast<std::uint8_t>(PlaybackOp::Count)); }
  std::vector<std::uint8_t> bytes(std::size_t count) {
    std::vector<std::uint8_t> out;
    while (count-- > 0 && !done()) out.push_back(u8());
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

class PlaybackProgramWriter {
 public:
  std::vector<std::uint8_t> bytes;

  PlaybackProgramWriter& u8(std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    return *this;
  }
  PlaybackProgramWriter& u16(std::uint32_t value) { return u8(value).u8(value >> 8); }
  PlaybackProgramWriter& u32(std::uint32_t value) { return u16(value).u16(value >> 16); }
  PlaybackProgramWriter& number(std::uint32_t value) {
    if (value <= 0xFF) return u8(0).u8(value);
    if (value <= 0xFFFF) return u8(1).u16(value);
    return u8(2).u32(value);
  }
  PlaybackProgramWriter& op(PlaybackOp op) { return u8(static_cast<std::uint8_t>(op)); }
};

}  // namespace tunepak::fuzz
