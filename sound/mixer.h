// The voice mixer: turns the voices into blocks of 8-bit stereo sound at
// 21600 frames per second, whatever OutputConfig says.
//
// A block is 432 frames, 864 unsigned bytes, left byte first, 128 silence.
// Each sounding voice is read at the whole part of its position (no
// interpolation), multiplied by a gain per channel and summed into 32-bit
// accumulators that wrap on overflow; each sum becomes a byte by a shift,
// without clipping. Nothing is allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <tunepak/base/export.h>
#include <tunepak/sound/voices.h>

namespace tunepak TUNEPAK_API {

inline constexpr std::uint32_t MixFrameRate = 21600;   // output frames per second
inline constexpr std::size_t BlockFrames = 432;        // 20 ms at MixFrameRate
inline constexpr std::size_t BlockBytes = 864;         // two bytes per frame
inline constexpr int PositionFractionBits = 14;        // 16384 position units to a sample
inline constexpr std::uint32_t PositionOne = 1u << PositionFractionBits;
inline constexpr std::int32_t GainFactor = 43691;      // gain per unit of (volume x pan / 256)
inline constexpr int OutputShift = 23;                 // accumulator bits below the output byte
inline constexpr std::int32_t OutputBias = 128;        // the output byte of silence

// The most samples a voice is given: (end x 16384 - 1) + step stays below
// 2^31 for every step up to that of MaxVoiceFrequency. Longer samples (a MOD
// allows 131070) lose their last few samples.
inline constexpr std::uint32_t MaxVoiceSamples =
    (0x7FFFFFFFu - MaxVoiceFrequency * PositionOne / MixFrameRate) / PositionOne;

// The 432 accumulators of one channel, element j that of frame j.
using ChannelSums = std::array<std::int32_t, BlockFrames>;

// The accumulators of a block, each channel's together: [0] the left and
// [1] the right channel's. A voice heard in one channel only touches that
// channel's sums; the output bytes interleave them.
using MixBuffer = std::array<ChannelSums, 2>;

// Renders exactly one block into `destination`, which must have room for 864
// bytes, and returns 864; `length` is not looked at. Holds the render lock
// throughout, so renders never overlap and never meet a voice or sample
// operation of another thread. The gains of voices 0..3 are taken at the
// music's volume and those of 4..7 at the effects' (sound/mix_levels.h);
// while the music is paused, only voices 4..7 are mixed and MixTickHook is
// not called. Runs prepareVoices, then mixBlock; when
// MixTickHook asks for tick points (requestMixTick), the block is mixed in
// segments instead, MixTickHook and the voice preparation running again at
// each point. The arithmetic per frame is the same either way: a voice mixed
// over frames [a, b) and then [b, c) gives what one pass over [a, c) gives,
// so where a block is cut changes nothing unless the hook changes a voice.
std::uint32_t renderBlock(std::uint8_t* destination, std::uint32_t length);

// Plays the first `frames` frames (at most 432) of a block of the music as
// renderBlock would, MixTickHook and the tick points before `frames`
// included, without making a sound: the music's voices (0..3,
// sound/mix_levels.h) move on exactly as if the frames were rendered, paused
// or not; the effects' voices (4..7) stay where they are, and the music's
// fade does not move. A host that seeks in the music skips with it; the next
// renderBlock then begins where the skip ended. 0 frames do nothing.
void skipFrames(std::uint32_t frames);

// The frames renderBlock has rendered since the process started; inside a
// render (in MixTickHook), the frame at which the block being rendered
// begins. A host that counts the frames it has played lines events up with
// it (player/song_events.h).
std::uint64_t mixFramesRendered();

// How loud each voice was in the latest block renderBlock rendered: the
// largest magnitude (0..128) among the samples of the stretch it read, from
// the first sample read to the last, times its volume (0..255) then; the
// largest over the block's segments, before its pan and its group's volume.
// 0 for a voice that read nothing or read at volume 0 (a channel not heard,
// player/sequencer.h). Taken once per stretch mixed, apart from the loop
// over its frames, and only while keepVoiceLevels asks for them, so that a
// host that never looks at them pays nothing; a skip (skipFrames) leaves
// them alone. All zero before the first block taken.
using VoiceLevels = std::array<std::uint16_t, VoiceTableSize>;
VoiceLevels lastBlockLevels();
// Whether the blocks rendered from now on take the levels (at first not);
// either way the levels start again from zero. A setting of the process.
void keepVoiceLevels(bool keep);

// From inside MixTickHook: asks the mixer to call MixTickHook once more in
// the block being rendered, at frame `frame` counted from the block's start;
// what the hook sets then takes effect from that frame on. One point is
// pending at a time (the latest request counts); a frame at or before the
// one the hook runs at, or at or past the block's end (432), asks for
// nothing, since the next block's start calls the hook anyway. Outside a
// render it does nothing.
void requestMixTick(std::uint32_t frame);

// The frame of the block being rendered at which MixTickHook runs now: 0 at
// the block's start, the requested frame at a tick point, and 0 outside a
// render.
std::uint32_t mixTickFrame();

// The steps of a block, for tests; renderBlock is the way in for everyone else.

// Calls MixTickHook, then, for each voice in use (voiceCount read once):
// takes a pending trigger (position = begin x 16384, active 1), silences a
// voice whose frequency is 0 or gives a step of 0, and computes step and
// gains of each active voice, at its group's volume.
void prepareVoices();

// Clears the MixBuffer, mixes every active voice over the whole block
// (voiceCount read again after every voice) and converts into `destination`.
void mixBlock(std::uint8_t* destination);

// Mixes one voice over `frames` frames from frame `firstFrame` into
// `buffer` (firstFrame + frames at most 432), following its loop or its end,
// and switches it off where it ends.
void mixVoice(MixBuffer& buffer, Voice& voice, std::size_t frames, std::size_t firstFrame = 0);

// The number of frames, at most `framesLeft`, before `position` advancing by
// `step` passes `limit`: 0 when it already lies beyond (or the step is not
// positive).
std::uint32_t framesUntil(std::int32_t position, std::int32_t limit, std::int32_t step,
                          std::uint32_t framesLeft);

// Adds gain x sample into channel `channel` (0 left, 1 right) of frames
// firstFrame .. firstFrame + frames - 1, the sample of frame j being the
// signed byte at index (position + j x step) >> 14 of `sample`. Up to 15
// bytes past the last sample read may be read too (a sample block's guard)
// and play no part.
void addChannel(MixBuffer& buffer, const std::uint8_t* sample, std::size_t channel,
                std::int32_t position, std::int32_t step, std::int32_t gain, std::size_t frames,
                std::size_t firstFrame);

// addChannel for the left and then the right channel at once, reading each
// sample once: the same sums, since the additions wrap. Reads as addChannel.
void addBothChannels(MixBuffer& buffer, const std::uint8_t* sample, std::int32_t position,
                     std::int32_t step, std::int32_t leftGain, std::int32_t rightGain,
                     std::size_t frames, std::size_t firstFrame);

// Each accumulator a becomes the byte ((a >> 23) + 128) mod 256: byte 2j
// that of the left, byte 2j + 1 that of the right sum of frame j.
void convertBlock(const MixBuffer& buffer, std::uint8_t* destination);

// Which code addChannel, addBothChannels and convertBlock run: the plain
// loops, or the vector kernels of an instruction set, which sum the same
// values a group of frames at a time. The best that the target has and the
// processor runs is chosen at start (AVX2, else SSE2 on x86; SIMD128 in a
// WebAssembly build made with it); tests and benchmarks may choose another.
enum class MixPath : std::uint8_t { Plain, Sse2, Avx2, Simd128 };

// The path in use.
MixPath mixPath();

// Makes `path` the one in use for the whole process and returns true;
// returns false, changing nothing, when the target does not have it or the
// processor does not run it (Plain is always there). May be called from any
// thread; waits for a block being rendered to end, so that every block is
// mixed on one path.
bool useMixPath(MixPath path);

// "plain loops", "SSE2", "AVX2" or "SIMD128".
const char* mixPathName(MixPath path);

// The mixer's one MixBuffer.
MixBuffer& mixBuffer();

}  // namespace tunepak
