// The flow of a run: frames into ticks, ticks into rows, rows into the order
// list, the song's end, and what each tick hands to the voices.
#include <algorithm>

#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/player/play_state.h>
#include <tunepak/sound/waveout/sound_driver.h>

namespace tunepak::player {

namespace {

inline constexpr std::uint32_t PeriodClock = 428;      // the period at which a sample sounds at baseRate

std::uint32_t frequencyOf(const Channel& ch) {
  if (!ch.sounding || ch.outPeriod == 0) return 0;
  return rateAtPeriod(ch.rate, ch.outPeriod);
}

}  // namespace

std::uint32_t rateAtPeriod(std::uint32_t rate, std::uint16_t period) {
  const std::uint64_t hz = std::uint64_t{rate} * PeriodClock / period;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(hz, MaxVoiceFrequency));
}

std::uint64_t TickClock::nextFrame() const {
  const std::uint64_t units = ticks_ * TickFramesTimesTempo;
  const std::uint64_t whole = units / tempo_;
  const std::uint64_t part = units % tempo_;  // of `tempo_`
  // origin fraction + part / tempo + 1/2, all in units of 2^-32 / tempo:
  // below 2^42.
  const std::uint64_t halfUp = std::uint64_t{originFraction_} * tempo_ + (part << 32) + (std::uint64_t{tempo_} << 31);
  return originFrames_ + whole + halfUp / (std::uint64_t{tempo_} << 32);
}

void TickClock::advance(std::uint8_t tempo) {
  if (tempo == tempo_) {
    ++ticks_;
    return;
  }
  // The tick just played becomes the origin, its fraction rounded up.
  const std::uint64_t units = ticks_ * TickFramesTimesTempo;
  const std::uint64_t part = units % tempo_;
  const std::uint64_t fraction = std::uint64_t{originFraction_} + ((part << 32) + tempo_ - 1) / tempo_;
  originFrames_ += units / tempo_ + (fraction >> 32);
  originFraction_ = static_cast<std::uint32_t>(fraction);
  tempo_ = tempo;
  ticks_ = 1;
}

PlayState::PlayState(const Song& song, std::uint32_t passes, std::uint32_t rowLimit, bool detectRepeats)
    : song_(&song),
      passes_(passes),
      rowLimit_(rowLimit),
      detectRepeats_(detectRepeats),
      speed_(song.initialSpeed),
      tempo_(song.initialTempo),
      clock_(song.initialTempo) {}

void PlayState::playTicksUntil(std::uint64_t frame, bool toVoices) {
  while (!ended_ && clock_.nextFrame() <= frame) {
    const std::uint64_t at = clock_.nextFrame();
    tick();
    if (ended_) {
      endFrame_ = at;
      if (toVoices) silenceVoices();
      return;
    }
    if (toVoices) emit();
    clock_.advance(tempo_);
  }
}

void PlayState::resumeAt(std::uint64_t frame) {
  if (ended_) return;
  blockStart_ = nextBlockStart_ = frame;
  outputOffset_ = static_cast<std::int64_t>(mixFramesRendered() - frame);
  blocks_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(frame / BlockFrames, UINT32_MAX));
}

std::uint32_t PlayState::playAt(std::uint32_t frameInBlock, bool toVoices) {
  if (ended_) return BlockFrames;
  const bool newBlock = frameInBlock == 0;
  if (newBlock) {
    blockStart_ = nextBlockStart_;
    if (reports_) outputOffset_ = static_cast<std::int64_t>(mixFramesRendered() - blockStart_);
  }
  playTicksUntil(blockStart_ + frameInBlock, toVoices);
  if (ended_) return BlockFrames;
  if (newBlock) {
    nextBlockStart_ += BlockFrames;
    ++blocks_;
  }
  const std::uint64_t next = clock_.nextFrame() - blockStart_;
  return next < BlockFrames ? static_cast<std::uint32_t>(next) : static_cast<std::uint32_t>(BlockFrames);
}

std::uint64_t PlayState::playToEnd(std::array<std::uint64_t, OrderCount>* firstFrames) {
  std::array<bool, OrderCount> entered{};
  while (true) {
    const std::uint64_t at = clock_.nextFrame();
    const bool entersRow = tick_ == 0 && !repeating_;
    tick();
    if (ended_) return endFrame_ = at;
    if (entersRow && firstFrames != nullptr && !entered[order_]) {
      entered[order_] = true;
      (*firstFrames)[order_] = at;
    }
    clock_.advance(tempo_);
  }
}

SongStatus PlayState::status() const {
  SongStatus s;
  s.order = order_;
  s.pattern = song_->orders[order_];
  s.row = row_;
  s.speed = speed_;
  s.tempo = tempo_;
  s.playing = true;
  s.ended = ended_;
  s.blocks = blocks_;
  s.frames = ended_ ? endFrame_ : nextBlockStart_;
  s.ticks = ticks_;
  return s;
}

void PlayState::tick() {
  tickFrame_ = clock_.nextFrame();
  if (passes_ == 0 && song_->songLength == 0) {
    // A looping song without song positions plays for ever, and silence.
    ++ticks_;
    return;
  }
  if (tick_ == 0 && !repeating_) {
    enterRow();
    if (ended_) return;
  }
  for (std::size_t c = 0; c < song_->channelCount; ++c) {
    Channel& ch = channels_[c];
    ch.start = false;
    ch.periodOverride = 0;
    ch.periodDelta = 0;
    ch.volumeDelta = 0;
    if (tick_ == 0 && !repeating_) startRow(ch);
    tickEffects(ch);
    finishTick(ch);
  }
  ++ticks_;
  if (++tick_ >= speed_) {
    tick_ = 0;
    finishRow();
  }
}

void PlayState::enterRow() {
  const bool pastTheEnd = stop_ || nextOrder_ >= song_->songLength;
  stop_ = false;
  if (pastTheEnd) {
    if (passes_ == 1 || song_->songLength == 0 || !beginPass()) return end();
    // Past its last order, or after a stop, a looping song starts again.
    report(SongEventType::Restart, 0, 0, 0);
    nextOrder_ = 0;
    nextRow_ = 0;
    nextPattern_ = true;
    speed_ = song_->initialSpeed;
    tempo_ = song_->initialTempo;
  }
  if (passes_ != 0 && (rowsEntered_ >= rowLimit_ || clock_.nextFrame() >= MaxSongFrames)) return end();
  order_ = nextOrder_;
  row_ = nextRow_;
  if (nextPattern_) {
    for (Channel& ch : channels_) ch.loopRow = ch.loopCount = 0;
  }
  if (detectRepeats_ && !visited_.insert(repeatKey()).second) {
    if (!beginPass()) return end();
    visited_.insert(repeatKey());
  }
  ++rowsEntered_;
  jump_ = jumpOrder_ = loopBack_ = delaySet_ = false;
  for (std::size_t c = 0; c < song_->channelCount; ++c) channels_[c].cell = &song_->cell(order_, row_, c);
}

// Where the song goes from a row depends on the row and on the pattern loops
// under way, and on nothing else.
std::uint64_t PlayState::repeatKey() const {
  std::uint64_t key = (std::uint64_t{order_} << 6) | row_;
  for (const Channel& ch : channels_) key = (key << 10) | (std::uint64_t{ch.loopRow} << 4) | ch.loopCount;
  return key;
}

void PlayState::finishRow() {
  if (patternDelay_ > 0) {
    --patternDelay_;
    repeating_ = true;
    return;
  }
  repeating_ = false;
  if (jump_) {
    nextOrder_ = jumpOrder_ ? jumpTarget_ : static_cast<std::uint8_t>(std::min(order_ + 1, 255));
    nextRow_ = breakRow_;
    nextPattern_ = true;
  } else if (loopBack_) {
    nextOrder_ = order_;
    nextRow_ = loopTarget_;
    nextPattern_ = false;
  } else if (row_ == LastRow) {
    nextOrder_ = static_cast<std::uint8_t>(std::min(order_ + 1, 255));
    nextRow_ = 0;
    nextPattern_ = true;
  } else {
    nextOrder_ = order_;
    nextRow_ = static_cast<std::uint8_t>(row_ + 1);
    nextPattern_ = false;
  }
}

// Where a pass ends and the run goes on, the next pass begins: false when
// the run has made its passes. A run that does not count passes (it ends by
// its row limit) goes on.
bool PlayState::beginPass() {
  if (!detectRepeats_) return true;
  if (passes_ != 0 && ++passesDone_ >= passes_) return false;
  visited_.clear();
  return true;
}

void PlayState::report(SongEventType type, std::uint8_t channel, std::uint8_t command, std::uint8_t value) {
  if (!reports_) return;
  const bool restart = type == SongEventType::Restart;
  pushSongEvent(SongEvent{type, restart ? std::uint8_t{0} : order_, restart ? std::uint8_t{0} : row_, channel,
                          command, value, tickFrame_,
                          static_cast<std::uint64_t>(static_cast<std::int64_t>(tickFrame_) + outputOffset_)});
}

void PlayState::end() {
  report(SongEventType::End, 0, 0, 0);
  ended_ = true;
  for (Channel& ch : channels_) ch.sounding = false;
}

void PlayState::emit() const {
  const SoundDriver& driver = soundDriver();
  for (std::size_t c = 0; c < SequencerVoices; ++c) {
    const Channel& ch = channels_[c];
    if (ch.start) {
      const SongSample& s = song_->samples[ch.sample];
      // startSample keeps the start inside the sample (before the loop's
      // end); only a sample longer than a voice takes is cut here.
      std::uint32_t end = std::min(s.length, MaxVoiceSamples);
      std::uint32_t loopEnd = std::min(s.loopEnd, end);
      std::uint32_t loopStart = s.looped ? std::min(s.loopStart, loopEnd - 1) : s.loopStart;
      std::uint32_t begin = std::min(ch.startAt, (s.looped ? loopEnd : end) - 1);
      driver.playVoice(c, s.slot, begin, end, loopStart, loopEnd,
                s.looped ? (FlagSigned | FlagLooped) : FlagSigned);
    }
    driver.setVoiceFrequency(c, frequencyOf(ch));
    driver.setVoiceVolume(c, (heard_ >> c & 1) != 0 ? ch.outVolume : 0);
    driver.setVoicePanning(c, song_->channelPan[c]);
  }
}

void PlayState::setHeardChannels(std::uint8_t heard) {
  heard_ = heard;
  if (ended_) return;  // silent for good
  for (std::size_t c = 0; c < SequencerVoices; ++c) {
    soundDriver().setVoiceVolume(c, (heard_ >> c & 1) != 0 ? channels_[c].outVolume : 0);
  }
}

void PlayState::silenceVoices() {
  const SoundDriver& driver = soundDriver();
  for (std::size_t c = 0; c < SequencerVoices; ++c) {
    driver.setVoiceFrequency(c, 0);
    driver.setVoiceVolume(c, 0);
  }
}

}  // namespace tunepak::player
