#include "sound/mixer.h"

#include <algorithm>
#include <cstring>

#include "samples/sample_store.h"
#include "sound/render_lock.h"

namespace tunepak {

namespace {

MixBuffer theMixBuffer{};

// The tick points of the block being rendered; touched only under the
// render lock.
struct TickPoints {
  bool rendering = false;
  std::uint32_t frame = 0;              // where MixTickHook runs now
  std::uint32_t requested = BlockFrames;  // the next point; BlockFrames: none
};
TickPoints tickPoints;

// Positions and sums wrap around at 32 bits. The arithmetic is done on the
// unsigned bit patterns, where wrapping is defined, and read back as signed.
constexpr std::uint32_t bitsOf(std::int32_t value) { return static_cast<std::uint32_t>(value); }
constexpr std::int32_t signedOf(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// samples x 16384 and samples x 16384 - 1, modulo 2^32.
constexpr std::int32_t scaled(std::uint32_t samples) { return signedOf(samples * PositionOne); }
constexpr std::int32_t lastPositionBefore(std::uint32_t samples) {
  return signedOf(samples * PositionOne - 1u);
}

void silence(Voice& voice) {
  voice.position = 0;
  voice.active = 0;
}

std::int32_t gainFor(std::uint32_t pan, std::uint32_t volume) {
  return static_cast<std::int32_t>(pan * volume / 256) * GainFactor;
}

void callMixTickHook() {
  if (MixTickRoutine hook = MixTickHook.load(std::memory_order_acquire)) hook();
}

// Takes pending triggers, silences voices that cannot sound, and computes
// steps and gains: what prepareVoices does after the hook.
void prepareVoiceStates() {
  std::size_t count = voicesInUse();
  for (std::size_t i = 0; i < count; ++i) {
    Voice& v = voices[i];
    if (v.trigger != 0) {
      v.position = scaled(v.begin);
      v.active = 1;
      v.trigger = 0;
    }
    if (v.frequency == 0) v.active = 0;
    if (v.active == 0) continue;
    v.step = static_cast<std::int32_t>(v.frequency * PositionOne / MixFrameRate);
    // A frequency of 1, or one whose x 16384 wraps to below 21600, gives a
    // step of 0, with which the voice would never move: it is silenced like a
    // frequency of 0, its position kept.
    if (v.step == 0) {
      v.active = 0;
      continue;
    }
    v.leftGain = gainFor(255u - v.panning, v.volume);
    v.rightGain = gainFor(v.panning, v.volume);
  }
}

void walkVoice(MixBuffer* buffer, Voice& voice, std::size_t frames, std::size_t firstFrame);

// Mixes every active voice over frames [from, to) into `buffer`, or, without
// one, moves them on (voiceCount read again after every voice).
void mixSegment(MixBuffer* buffer, std::uint32_t from, std::uint32_t to) {
  for (std::size_t i = 0; i < voicesInUse(); ++i) {
    if (voices[i].active != 0) walkVoice(buffer, voices[i], to - from, from);
  }
}

// The frames [0, frames) of a block: MixTickHook and the voice preparation
// at its start and at every tick point asked for before `frames`, each
// segment between mixed into `buffer` or, without one, only walked.
void playSegments(MixBuffer* buffer, std::uint32_t frames) {
  tickPoints = TickPoints{true, 0, BlockFrames};
  prepareVoices();
  std::uint32_t from = 0;
  while (true) {
    const std::uint32_t to = std::min(tickPoints.requested, frames);
    tickPoints.requested = BlockFrames;
    mixSegment(buffer, from, to);
    if (to == frames) break;
    from = to;
    tickPoints.frame = to;
    prepareVoices();
  }
  tickPoints = TickPoints{};
}

}  // namespace

MixBuffer& mixBuffer() { return theMixBuffer; }

std::uint32_t renderBlock(std::uint8_t* destination, std::uint32_t /*length*/) {
  RenderLock lock;
  theMixBuffer.fill(0);
  playSegments(&theMixBuffer, BlockFrames);
  convertBlock(theMixBuffer, destination);
  return BlockBytes;
}

void skipFrames(std::uint32_t frames) {
  RenderLock lock;
  if (frames == 0) return;
  playSegments(nullptr, std::min<std::uint32_t>(frames, BlockFrames));
}

void requestMixTick(std::uint32_t frame) {
  RenderLock lock;
  if (tickPoints.rendering && frame > tickPoints.frame && frame < BlockFrames) tickPoints.requested = frame;
}

std::uint32_t mixTickFrame() {
  RenderLock lock;
  return tickPoints.frame;
}

void prepareVoices() {
  callMixTickHook();
  prepareVoiceStates();
}

void mixBlock(std::uint8_t* destination) {
  theMixBuffer.fill(0);
  mixSegment(&theMixBuffer, 0, BlockFrames);
  convertBlock(theMixBuffer, destination);
}

namespace {

// Walks one voice over `frames` frames from `firstFrame`: its loop, its end,
// its position. With `buffer`, each stretch of frames is also mixed into it;
// without, the voice only moves on, exactly as it would while mixed.
void walkVoice(MixBuffer* buffer, Voice& voice, std::size_t frames, std::size_t firstFrame) {
  // A slot number outside 0..127 (read as signed 16-bit) counts as an empty slot.
  const SampleBlock* block = nullptr;
  if (std::int16_t slot = static_cast<std::int16_t>(voice.slot); slot >= 0) {
    block = sampleStore().block(static_cast<std::size_t>(slot));
  }
  if (block == nullptr) return silence(voice);

  // The voice never reads outside its block's data, whatever the host passed:
  // an end or loop end beyond the data is taken as the data's length, and a
  // begin beyond it silences the voice.
  std::size_t dataLength = block->size() > GuardSize ? block->size() - GuardSize : 0;
  auto withinData = [dataLength](std::uint32_t samples) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(samples, dataLength));
  };
  if (voice.begin > dataLength) return silence(voice);
  const bool looped = (voice.flags & FlagLooped) != 0;
  const std::int32_t endLimit = lastPositionBefore(withinData(voice.end));
  const std::int32_t loopStartScaled = scaled(voice.loopStart);
  const std::int32_t loopEndLimit = lastPositionBefore(withinData(voice.loopEnd));
  const std::int32_t limit = looped ? loopEndLimit : endLimit;

  std::uint32_t left = static_cast<std::uint32_t>(frames);
  std::size_t frame = firstFrame;
  while (left != 0) {
    if (looped) {
      // Back by the loop's length less one unit, once per pass.
      if (voice.position > loopEndLimit) {
        voice.position = signedOf(bitsOf(voice.position) - bitsOf(loopEndLimit) +
                                  bitsOf(loopStartScaled));
      }
    } else if (voice.position > endLimit) {
      return silence(voice);
    }
    // A position that came out negative (a begin or loop start whose x 16384
    // wrapped, or a position run past 2^31) never indexes the block.
    if (voice.position < 0) return silence(voice);

    std::uint32_t n = framesUntil(voice.position, limit, voice.step, left);
    if (n == 0) {
      voice.active = 0;  // position kept
      return;
    }
    if (buffer == nullptr) {
      // Moving on only.
    } else if (voice.leftGain != 0 && voice.rightGain != 0) {
      addBothChannels(*buffer, block->data(), voice.position, voice.step, voice.leftGain,
                      voice.rightGain, n, frame);
    } else if (voice.leftGain != 0) {
      addChannel(*buffer, block->data(), 0, voice.position, voice.step, voice.leftGain, n, frame);
    } else if (voice.rightGain != 0) {
      addChannel(*buffer, block->data(), 1, voice.position, voice.step, voice.rightGain, n, frame);
    }
    voice.position = signedOf(bitsOf(voice.position) + n * bitsOf(voice.step));
    left -= n;
    frame += n;
  }
}

}  // namespace

void mixVoice(MixBuffer& buffer, Voice& voice, std::size_t frames, std::size_t firstFrame) {
  walkVoice(&buffer, voice, frames, firstFrame);
}

std::uint32_t framesUntil(std::int32_t position, std::int32_t limit, std::int32_t step,
                          std::uint32_t framesLeft) {
  if (position > limit || step <= 0) return 0;
  std::uint32_t frames = (bitsOf(limit) - bitsOf(position)) / bitsOf(step) + 1;
  return std::min(frames, framesLeft);
}

void addChannel(MixBuffer& buffer, const std::uint8_t* sample, std::size_t channel,
                std::int32_t position, std::int32_t step, std::int32_t gain, std::size_t frames,
                std::size_t firstFrame) {
  std::int32_t* accumulator = buffer.data() + 2 * firstFrame + channel;
  const std::uint32_t g = bitsOf(gain);
  const std::uint32_t s = bitsOf(step);
  std::uint32_t p = bitsOf(position);
  for (std::size_t j = 0; j < frames; ++j, p += s) {
    const auto value = static_cast<std::int8_t>(sample[p >> PositionFractionBits]);
    const std::uint32_t product = g * bitsOf(value);
    accumulator[2 * j] = signedOf(bitsOf(accumulator[2 * j]) + product);
  }
}

void addBothChannels(MixBuffer& buffer, const std::uint8_t* sample, std::int32_t position,
                     std::int32_t step, std::int32_t leftGain, std::int32_t rightGain,
                     std::size_t frames, std::size_t firstFrame) {
  std::int32_t* accumulator = buffer.data() + 2 * firstFrame;
  const std::uint32_t left = bitsOf(leftGain);
  const std::uint32_t right = bitsOf(rightGain);
  const std::uint32_t s = bitsOf(step);
  std::uint32_t p = bitsOf(position);
  auto valueAt = [sample](std::uint32_t at) {
    return bitsOf(static_cast<std::int8_t>(sample[at >> PositionFractionBits]));
  };
  auto add = [accumulator](std::size_t index, std::uint32_t product) {
    accumulator[index] = signedOf(bitsOf(accumulator[index]) + product);
  };
  // Four frames per turn: the four sample reads do not wait on each other.
  std::size_t j = 0;
  for (; j + 4 <= frames; j += 4, p += 4 * s) {
    const std::uint32_t v0 = valueAt(p), v1 = valueAt(p + s), v2 = valueAt(p + 2 * s),
                        v3 = valueAt(p + 3 * s);
    add(2 * j, left * v0);
    add(2 * j + 1, right * v0);
    add(2 * j + 2, left * v1);
    add(2 * j + 3, right * v1);
    add(2 * j + 4, left * v2);
    add(2 * j + 5, right * v2);
    add(2 * j + 6, left * v3);
    add(2 * j + 7, right * v3);
  }
  for (; j < frames; ++j, p += s) {
    const std::uint32_t v = valueAt(p);
    add(2 * j, left * v);
    add(2 * j + 1, right * v);
  }
}

void convertBlock(const MixBuffer& buffer, std::uint8_t* destination) {
  // Converted into a local block first: the compiler then knows that the
  // bytes written do not overlap the accumulators, and does many at once.
  std::array<std::uint8_t, BlockBytes> bytes;
  for (std::size_t i = 0; i < BlockBytes; ++i) {
    bytes[i] = static_cast<std::uint8_t>((buffer[i] >> OutputShift) + OutputBias);
  }
  std::memcpy(destination, bytes.data(), bytes.size());
}

}  // namespace tunepak
