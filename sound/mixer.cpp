#include <tunepak/sound/mixer.h>

#include <algorithm>
#include <cstring>

// On 64-bit x86 (not Windows, whose compilers do not keep 32-byte values on
// the stack aligned) a processor with AVX2 mixes eight frames of a voice per
// step; elsewhere every frame is mixed by the portable loop.
#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define TUNEPAK_MIX_AVX2 1
#include <immintrin.h>
#endif

#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/mix_levels.h>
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

void walkVoice(MixBuffer* buffer, Voice& voice, std::size_t frames, std::size_t firstFrame);

// Mixes every active voice of `span` over frames [from, to) into `buffer`,
// or, without one, moves them on (voiceCount read again after every voice).
void mixSegment(MixBuffer* buffer, const VoiceSpan& span, std::uint32_t from, std::uint32_t to) {
  for (std::size_t i = span.first; i < std::min(voicesInUse(), span.last); ++i) {
    if (voices[i].active != 0) walkVoice(buffer, voices[i], to - from, from);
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
  theMixBuffer.fill(0);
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
  theMixBuffer.fill(0);
  mixSegment(&theMixBuffer, VoiceSpan{}, 0, BlockFrames);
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

#if defined(TUNEPAK_MIX_AVX2)

namespace {

// The largest step at which eight frames read within 16 bytes of the first
// frame's sample: 7 steps must stay below 15 whole samples.
constexpr std::uint32_t GroupStepLimit = (15u << PositionFractionBits) / 7 - 1;

// addBothChannels for the first frames in whole groups of eight, for a step
// up to GroupStepLimit; returns how many frames it mixed. The same products
// and wrapping sums as the portable loop, eight frames at a time: their
// samples lie within the 16 bytes from the first one's (a read that stays
// inside the block, since a voice reads at most its data's last byte and 16
// guard bytes follow), and are picked from them by their distance to it.
__attribute__((target("avx2"))) std::size_t addBothChannelsInGroups(
    std::int32_t* accumulator, const std::uint8_t* sample, std::uint32_t position, std::uint32_t step,
    std::uint32_t leftGain, std::uint32_t rightGain, std::size_t frames) {
  // Lanes hold frames 0, 1, 4, 5 | 2, 3, 6, 7: interleaving the left and
  // right products lane by lane then gives frames 0-3 and 4-7 in order.
  const __m256i lanes = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  const __m256i offsets = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(signedOf(step)));
  const __m256i left = _mm256_set1_epi32(signedOf(leftGain));
  const __m256i right = _mm256_set1_epi32(signedOf(rightGain));
  const __m256i advance = _mm256_set1_epi32(signedOf(8 * step));
  __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(signedOf(position)), offsets);
  std::size_t j = 0;
  for (; j + 8 <= frames; j += 8, positions = _mm256_add_epi32(positions, advance)) {
    // Each frame's sample index, the first frame's (lane 0), and every
    // frame's distance from it in samples, 0..15, as bytes.
    const __m256i indices = _mm256_srli_epi32(positions, PositionFractionBits);
    const auto first = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(indices)));
    const __m256i distances = _mm256_sub_epi32(indices, _mm256_broadcastd_epi32(_mm256_castsi256_si128(indices)));
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(distances), _mm256_extracti128_si256(distances, 1));
    const __m128i picks = _mm_packus_epi16(words, words);
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sample + first));
    const __m256i values = _mm256_cvtepi8_epi32(_mm_shuffle_epi8(window, picks));
    const __m256i l = _mm256_mullo_epi32(values, left);
    const __m256i r = _mm256_mullo_epi32(values, right);
    auto* sums = reinterpret_cast<__m256i*>(accumulator + 2 * j);
    _mm256_storeu_si256(sums, _mm256_add_epi32(_mm256_loadu_si256(sums), _mm256_unpacklo_epi32(l, r)));
    _mm256_storeu_si256(sums + 1, _mm256_add_epi32(_mm256_loadu_si256(sums + 1), _mm256_unpackhi_epi32(l, r)));
  }
  return j;
}

// Eight accumulators as their output bytes, ((a >> 23) + 128) mod 256, each
// in the low byte of a lane.
__attribute__((target("avx2"))) inline __m256i outputBytesOf(const std::int32_t* at) {
  const __m256i sums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return _mm256_and_si256(_mm256_add_epi32(_mm256_srai_epi32(sums, OutputShift), _mm256_set1_epi32(OutputBias)),
                          _mm256_set1_epi32(0xFF));
}

// convertBlock 32 accumulators at a time.
__attribute__((target("avx2"))) void convertBlockInGroups(const MixBuffer& buffer, std::uint8_t* destination) {
  static_assert(BlockBytes % 32 == 0);
  // The packs work within 128-bit halves; this puts the four groups of eight
  // bytes back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (std::size_t i = 0; i < BlockBytes; i += 32) {
    const std::int32_t* at = buffer.data() + i;
    const __m256i words01 = _mm256_packus_epi32(outputBytesOf(at), outputBytesOf(at + 8));
    const __m256i words23 = _mm256_packus_epi32(outputBytesOf(at + 16), outputBytesOf(at + 24));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words01, words23), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), bytes);
  }
}

const bool mixInGroups = __builtin_cpu_supports("avx2");

}  // namespace

#endif

void addChannel(MixBuffer& buffer, const std::uint8_t* sample, std::size_t channel,
                std::int32_t position, std::int32_t step, std::int32_t gain, std::size_t frames,
                std::size_t firstFrame) {
  std::int32_t* accumulator = buffer.data() + 2 * firstFrame + channel;
  const std::uint32_t g = bitsOf(gain);
  const std::uint32_t s = bitsOf(step);
  std::uint32_t p = bitsOf(position);
#if defined(TUNEPAK_MIX_AVX2)
  // Both channels in groups, the other one at gain 0: adding 0 leaves its
  // sums as they were.
  if (mixInGroups && s <= GroupStepLimit && channel < 2) {
    const std::size_t done = addBothChannelsInGroups(buffer.data() + 2 * firstFrame, sample, p, s,
                                                     channel == 0 ? g : 0, channel == 1 ? g : 0, frames);
    accumulator += 2 * done;
    frames -= done;
    p += static_cast<std::uint32_t>(done) * s;
  }
#endif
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
#if defined(TUNEPAK_MIX_AVX2)
  if (mixInGroups && s <= GroupStepLimit) {
    const std::size_t done = addBothChannelsInGroups(accumulator, sample, p, s, left, right, frames);
    accumulator += 2 * done;
    frames -= done;
    p += static_cast<std::uint32_t>(done) * s;
  }
#endif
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
#if defined(TUNEPAK_MIX_AVX2)
  if (mixInGroups) return convertBlockInGroups(buffer, destination);
#endif
  // Converted into a local block first: the compiler then knows that the
  // bytes written do not overlap the accumulators, and does many at once.
  std::array<std::uint8_t, BlockBytes> bytes;
  for (std::size_t i = 0; i < BlockBytes; ++i) {
    bytes[i] = static_cast<std::uint8_t>((buffer[i] >> OutputShift) + OutputBias);
  }
  std::memcpy(destination, bytes.data(), bytes.size());
}

}  // namespace tunepak
