#include <tunepak/sound/mixer.h>

#include <algorithm>
#include <atomic>

#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/mix_levels.h>
#include <tunepak/sound/mix_vector.h>
#include <tunepak/sound/render_lock.h>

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

// A gain at a group's volume (0..256): the same gain at 256.
std::int32_t atLevel(std::int32_t gain, std::uint16_t level) {
  return static_cast<std::int32_t>((static_cast<std::uint64_t>(gain) * level) >> 8);
}

void callMixTickHook() {
  if (MixTickRoutine hook = MixTickHook.load(std::memory_order_acquire)) hook();
}

// Which voices a stretch of frames plays, and whether MixTickHook drives it.
struct VoiceSpan {
  std::size_t first = 0;                 // the first voice
  std::size_t last = VoiceTableSize;     // one past the last, further bounded by voiceCount
  bool music = true;                     // MixTickHook runs, tick points are taken
};

// Takes pending triggers, silences voices that cannot sound, and computes
// steps and gains (at the music's volume at `frame` of the block, and at the
// effects' volume): what prepareVoices does after the hook.
void prepareVoiceStates(const VoiceSpan& span, std::uint32_t frame) {
  const std::size_t count = std::min(voicesInUse(), span.last);
  const std::uint16_t musicLevel = musicVolumeAt(frame);
  const std::uint16_t effectsLevel = effectsVolume();
  for (std::size_t i = span.first; i < count; ++i) {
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
    const std::uint16_t level = i < MusicVoices ? musicLevel : effectsLevel;
    v.leftGain = atLevel(gainFor(255u - v.panning, v.volume), level);
    v.rightGain = atLevel(gainFor(v.panning, v.volume), level);
  }
}

// The voices' levels in the block being rendered (or the latest), and
// whether they are taken.
VoiceLevels blockLevels{};
bool levelsKept = false;

// The largest magnitude among the signed bytes data[first..last], sixteen
// at a time where it can.
std::uint8_t peakOf(const std::uint8_t* data, std::uint32_t first, std::uint32_t last) {
  auto magnitude = [](std::uint8_t byte) {
    const auto value = static_cast<std::int8_t>(byte);
    return static_cast<std::uint8_t>(value < 0 ? -value : value);
  };
  std::array<std::uint8_t, 16> peaks{};
  std::uint32_t i = first;
  for (; i + 16 <= last + 1; i += 16) {
    for (std::size_t k = 0; k < 16; ++k) peaks[k] = std::max(peaks[k], magnitude(data[i + k]));
  }
  for (; i <= last; ++i) peaks[0] = std::max(peaks[0], magnitude(data[i]));
  return *std::max_element(peaks.begin(), peaks.end());
}

// The stretch of `frames` frames that `voice` reads next counts towards its `level`.
void noteLevel(std::uint16_t& level, const Voice& voice, const std::uint8_t* data, std::uint32_t frames) {
  if (voice.volume == 0) return;
  const std::uint32_t first = bitsOf(voice.position) >> PositionFractionBits;
  const std::uint32_t last = (bitsOf(voice.position) + (frames - 1) * bitsOf(voice.step)) >> PositionFractionBits;
  level = std::max(level, static_cast<std::uint16_t>(peakOf(data, first, last) * voice.volume));
}

void walkVoice(MixBuffer* buffer, Voice& voice, std::size_t frames, std::size_t firstFrame, std::uint16_t* level);

// Mixes every active voice of `span` over frames [from, to) into `buffer`,
// their levels noted, or, without one, moves them on (voiceCount read again
// after every voice).
void mixSegment(MixBuffer* buffer, const VoiceSpan& span, std::uint32_t from, std::uint32_t to) {
  for (std::size_t i = span.first; i < std::min(voicesInUse(), span.last); ++i) {
    std::uint16_t* level = buffer != nullptr && levelsKept ? &blockLevels[i] : nullptr;
    if (voices[i].active != 0) walkVoice(buffer, voices[i], to - from, from, level);
  }
}

// The frames [0, frames) of a block for the voices of `span`: MixTickHook
// (for the music) and the voice preparation at its start and at every tick
// point asked for before `frames`, each segment between mixed into `buffer`
// or, without one, only walked. Rendered music is also cut where its fade
// ends, the gains taken again there.
void playSegments(MixBuffer* buffer, std::uint32_t frames, const VoiceSpan& span) {
  tickPoints = TickPoints{true, 0, BlockFrames};
  if (span.music) callMixTickHook();
  prepareVoiceStates(span, 0);
  const bool fades = buffer != nullptr && span.music;
  std::uint32_t from = 0;
  while (true) {
    const std::uint32_t tick = tickPoints.requested;
    const std::uint32_t fadeEnd = fades ? musicFadeEndIn(BlockFrames) : BlockFrames;
    const std::uint32_t to = std::min({tick, frames, fadeEnd > from ? fadeEnd : frames});
    if (to == tick) tickPoints.requested = BlockFrames;
    mixSegment(buffer, span, from, to);
    if (to == frames) break;
    from = to;
    if (to == tick) {
      tickPoints.frame = to;
      callMixTickHook();
    }
    prepareVoiceStates(span, to);
  }
  tickPoints = TickPoints{};
}

// The voices a rendered block plays: all of them, or, while the music is
// paused, the effects' alone.
VoiceSpan renderedSpan() {
  return musicPaused() ? VoiceSpan{MusicVoices, VoiceTableSize, false} : VoiceSpan{};
}

// What a skip moves on: the music alone.
constexpr VoiceSpan MusicSpan{0, MusicVoices, true};

// Frames rendered by renderBlock before the block being rendered (or the next).
std::uint64_t framesRendered = 0;


}  // namespace

MixBuffer& mixBuffer() { return theMixBuffer; }

std::uint32_t renderBlock(std::uint8_t* destination, std::uint32_t /*length*/) {
  RenderLock lock;
  theMixBuffer = {};
  blockLevels.fill(0);
  const VoiceSpan span = renderedSpan();
  playSegments(&theMixBuffer, BlockFrames, span);
  if (span.music) musicRendered(BlockFrames);
  convertBlock(theMixBuffer, destination);
  framesRendered += BlockFrames;
  return BlockBytes;
}

void skipFrames(std::uint32_t frames) {
  RenderLock lock;
  if (frames == 0) return;
  playSegments(nullptr, std::min<std::uint32_t>(frames, BlockFrames), MusicSpan);
}

void keepVoiceLevels(bool keep) {
  RenderLock lock;
  levelsKept = keep;
  blockLevels.fill(0);
}

VoiceLevels lastBlockLevels() {
  RenderLock lock;
  return blockLevels;
}

std::uint64_t mixFramesRendered() {
  RenderLock lock;
  return framesRendered;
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
  prepareVoiceStates(VoiceSpan{}, mixTickFrame());
}

void mixBlock(std::uint8_t* destination) {
  theMixBuffer = {};
  mixSegment(&theMixBuffer, VoiceSpan{}, 0, BlockFrames);
  convertBlock(theMixBuffer, destination);
}

namespace {

// Walks one voice over `frames` frames from `firstFrame`: its loop, its end,
// its position. With `buffer`, each stretch of frames is also mixed into it;
// without, the voice only moves on, exactly as it would while mixed. With
// `level`, each stretch counts towards it.
void walkVoice(MixBuffer* buffer, Voice& voice, std::size_t frames, std::size_t firstFrame, std::uint16_t* level) {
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
    if (level != nullptr) noteLevel(*level, voice, block->data(), n);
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
  walkVoice(&buffer, voice, frames, firstFrame, nullptr);
}

std::uint32_t framesUntil(std::int32_t position, std::int32_t limit, std::int32_t step,
                          std::uint32_t framesLeft) {
  if (position > limit || step <= 0) return 0;
  std::uint32_t frames = (bitsOf(limit) - bitsOf(position)) / bitsOf(step) + 1;
  return std::min(frames, framesLeft);
}

namespace {

const vector_mix::Kernels* kernelsOf(MixPath path) {
  switch (path) {
    case MixPath::Avx2: return vector_mix::avx2Kernels();
    case MixPath::Sse2: return vector_mix::sse2Kernels();
    case MixPath::Simd128: return vector_mix::simd128Kernels();
    case MixPath::Plain: break;
  }
  return nullptr;
}

// The best path that the target has and the processor runs.
MixPath bestMixPath() {
  for (MixPath path : {MixPath::Avx2, MixPath::Sse2, MixPath::Simd128}) {
    if (kernelsOf(path) != nullptr) return path;
  }
  return MixPath::Plain;
}

// The path in use and its kernels (nullptr: the plain loops); read by every
// call of the three steps below, changed only under the render lock.
std::atomic<MixPath> pathInUse{bestMixPath()};
std::atomic<const vector_mix::Kernels*> kernelsInUse{kernelsOf(pathInUse.load())};

const vector_mix::Kernels* vectorKernels() { return kernelsInUse.load(std::memory_order_relaxed); }

}  // namespace

MixPath mixPath() { return pathInUse.load(std::memory_order_relaxed); }

bool useMixPath(MixPath path) {
  RenderLock lock;
  const vector_mix::Kernels* kernels = kernelsOf(path);
  if (path != MixPath::Plain && kernels == nullptr) return false;
  kernelsInUse.store(kernels, std::memory_order_relaxed);
  pathInUse.store(path, std::memory_order_relaxed);
  return true;
}

const char* mixPathName(MixPath path) {
  switch (path) {
    case MixPath::Sse2: return "SSE2";
    case MixPath::Avx2: return "AVX2";
    case MixPath::Simd128: return "SIMD128";
    case MixPath::Plain: break;
  }
  return "plain loops";
}

// The plain loops: the reference. Where the vector kernels are in use they
// sum the first frames, in whole groups, and the loops the rest.

void addChannel(MixBuffer& buffer, const std::uint8_t* sample, std::size_t channel,
                std::int32_t position, std::int32_t step, std::int32_t gain, std::size_t frames,
                std::size_t firstFrame) {
  std::int32_t* sums = buffer[channel].data() + firstFrame;
  const std::uint32_t g = bitsOf(gain);
  const std::uint32_t s = bitsOf(step);
  std::uint32_t p = bitsOf(position);
  if (const vector_mix::Kernels* kernels = vectorKernels()) {
    const std::size_t done = kernels->addOneChannel(sums, sample, p, s, g, frames);
    sums += done;
    frames -= done;
    p += static_cast<std::uint32_t>(done) * s;
  }
  for (std::size_t j = 0; j < frames; ++j, p += s) {
    const auto value = static_cast<std::int8_t>(sample[p >> PositionFractionBits]);
    sums[j] = signedOf(bitsOf(sums[j]) + g * bitsOf(value));
  }
}

void addBothChannels(MixBuffer& buffer, const std::uint8_t* sample, std::int32_t position,
                     std::int32_t step, std::int32_t leftGain, std::int32_t rightGain,
                     std::size_t frames, std::size_t firstFrame) {
  std::int32_t* left = buffer[0].data() + firstFrame;
  std::int32_t* right = buffer[1].data() + firstFrame;
  const std::uint32_t l = bitsOf(leftGain);
  const std::uint32_t r = bitsOf(rightGain);
  const std::uint32_t s = bitsOf(step);
  std::uint32_t p = bitsOf(position);
  if (const vector_mix::Kernels* kernels = vectorKernels()) {
    const std::size_t done = kernels->addTwoChannels(left, right, sample, p, s, l, r, frames);
    left += done;
    right += done;
    frames -= done;
    p += static_cast<std::uint32_t>(done) * s;
  }
  for (std::size_t j = 0; j < frames; ++j, p += s) {
    const std::uint32_t value = bitsOf(static_cast<std::int8_t>(sample[p >> PositionFractionBits]));
    left[j] = signedOf(bitsOf(left[j]) + l * value);
    right[j] = signedOf(bitsOf(right[j]) + r * value);
  }
}

void convertBlock(const MixBuffer& buffer, std::uint8_t* destination) {
  if (const vector_mix::Kernels* kernels = vectorKernels()) return kernels->convert(buffer, destination);
  for (std::size_t j = 0; j < BlockFrames; ++j) {
    destination[2 * j] = static_cast<std::uint8_t>((buffer[0][j] >> OutputShift) + OutputBias);
    destination[2 * j + 1] = static_cast<std::uint8_t>((buffer[1][j] >> OutputShift) + OutputBias);
  }
}

}  // namespace tunepak
