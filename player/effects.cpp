// The notes and effects of a channel, as four-channel MOD playback has them.
//
// A row is read at its first tick: instrument, note and the effects that
// act once (speed, jumps, set volume, fine slides, ...). The effects that
// move, slides, portamento, vibrato, tremolo and arpeggio, act on the ticks
// after the first, and on every tick of a row played again for EEx.
#include <algorithm>
#include <tuple>

#include <tunepak/loader/mod_reader.h>
#include <tunepak/loader/track_encoder.h>
#include <tunepak/player/play_state.h>

namespace tunepak::player {

namespace {

// The effect numbers.
enum Effect : std::uint8_t {
  Arpeggio = 0x0,
  PortaUp = 0x1,
  PortaDown = 0x2,
  TonePorta = 0x3,
  Vibrato = 0x4,
  TonePortaVolumeSlide = 0x5,
  VibratoVolumeSlide = 0x6,
  Tremolo = 0x7,
  Sync = 0x8,  // not panning: a sync event for the host
  SampleOffset = 0x9,
  VolumeSlide = 0xA,
  PositionJump = 0xB,
  SetVolume = 0xC,
  PatternBreak = 0xD,
  Extended = 0xE,
  SetSpeed = 0xF,
};

// The commands of Exy, by x.
enum ExtendedCommand : std::uint8_t {
  FinePortaUp = 0x1,
  FinePortaDown = 0x2,
  GlissandoControl = 0x3,
  VibratoWaveform = 0x4,
  SetFinetune = 0x5,
  PatternLoop = 0x6,
  TremoloWaveform = 0x7,
  ExtendedSync = 0x8,  // not panning: a sync event for the host
  Retrigger = 0x9,
  FineVolumeUp = 0xA,
  FineVolumeDown = 0xB,
  NoteCut = 0xC,
  NoteDelay = 0xD,
  PatternDelay = 0xE,
};

inline constexpr std::uint8_t MaxVolume = 64;
inline constexpr std::uint8_t FirstTempo = 32;  // Fxx from here sets the tempo, below the speed
inline constexpr std::size_t LastNoteIndex = std::tuple_size_v<decltype(PeriodTable)> - 1;

// The magnitude (0..255) of the sine waveform over each half of its 64
// steps; the first half is added, the second taken away.
constexpr std::array<std::uint8_t, 32> SineHalf = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

std::uint8_t highNibble(std::uint8_t v) { return v >> 4; }
std::uint8_t lowNibble(std::uint8_t v) { return v & 0x0F; }

// The classic range of a period slide: B-3 (113) to C-1 (856).
inline constexpr int ClassicHighestPitch = 113;
inline constexpr int ClassicLowestPitch = 856;

// Slides (1xx, 2xx, E1x, E2x) stop at B-3 and C-1 for a note inside that
// range, as "M.K." songs expect; a note already outside it slides within the
// notes of the period table.
std::uint16_t slidePeriod(std::uint16_t period, int by) {
  if (period == 0) return 0;
  const bool classic = period >= ClassicHighestPitch && period <= ClassicLowestPitch;
  const int highestPitch = classic ? ClassicHighestPitch : PeriodTable.back();
  const int lowestPitch = classic ? ClassicLowestPitch : PeriodTable.front();
  return static_cast<std::uint16_t>(std::clamp(period + by, highestPitch, lowestPitch));
}

std::uint8_t slideVolume(std::uint8_t volume, int by) {
  return static_cast<std::uint8_t>(std::clamp(volume + by, 0, int{MaxVolume}));
}

// Axy: up by x, or when x is 0 down by y.
void volumeSlide(Channel& ch, std::uint8_t param) {
  ch.volume = highNibble(param) != 0 ? slideVolume(ch.volume, highNibble(param))
                                     : slideVolume(ch.volume, -lowNibble(param));
}

// The index of the semitone at or just above the pitch of `period`.
std::size_t semitoneOf(std::uint16_t period) {
  for (std::size_t i = 0; i < PeriodTable.size(); ++i) {
    if (PeriodTable[i] <= period) return i;
  }
  return LastNoteIndex;
}

void updateOscillator(Oscillator& osc, std::uint8_t param) {
  if (highNibble(param) != 0) osc.speed = highNibble(param);
  if (lowNibble(param) != 0) osc.depth = lowNibble(param);
}

}  // namespace

int Oscillator::offset(int shift) const {
  int step = position & 31;
  int magnitude;
  switch (waveform & 3) {
    case 0:
      magnitude = SineHalf[step];
      break;
    case 1:  // rises through the first half, then from the bottom again
      magnitude = position < 32 ? step * 8 : 255 - step * 8;
      break;
    default:
      magnitude = 255;
      break;
  }
  int value = (magnitude * depth) >> shift;
  return position < 32 ? value : -value;
}

void PlayState::startRow(Channel& ch) {
  const TrackRow& cell = *ch.cell;
  const std::uint8_t effect = cell.effect;
  const std::uint8_t param = cell.parameter;
  const std::uint8_t x = highNibble(param);
  const std::uint8_t y = lowNibble(param);
  ch.delayedNote = 0;

  if (cell.instrument != 0) {
    const SongSample& s = song_->samples[cell.instrument - 1];
    ch.sample = cell.instrument - 1;
    ch.volume = std::min(s.volume, MaxVolume);
    ch.noteRate = s.baseRate;
  }
  if (effect == Extended && x == SetFinetune) ch.noteRate = FinetuneTable[y];
  if (effect == SampleOffset && param != 0) ch.offsetHigh = param;

  if (cell.note != 0) {
    if (effect == TonePorta || effect == TonePortaVolumeSlide) {
      ch.targetPeriod = portamentoTarget(ch, cell.note);
    } else if (effect == Extended && x == NoteDelay && y != 0) {
      ch.delayedNote = cell.note;
    } else {
      playNote(ch, cell.note, effect == SampleOffset);
    }
  }

  switch (effect) {
    case TonePorta:
      if (param != 0) ch.portaSpeed = param;
      break;
    case Vibrato:
      updateOscillator(ch.vibrato, param);
      break;
    case Tremolo:
      updateOscillator(ch.tremolo, param);
      break;
    case PositionJump:
      jump_ = jumpOrder_ = true;
      jumpTarget_ = param;
      breakRow_ = 0;
      break;
    case SetVolume:
      ch.volume = std::min(param, MaxVolume);
      break;
    case PatternBreak: {
      int row = x * 10 + y;  // written in decimal digits
      jump_ = true;
      breakRow_ = static_cast<std::uint8_t>(row <= LastRow ? row : 0);
      break;
    }
    case Sync:
      report(SongEventType::Sync, channelOf(ch), SyncCommand, param);
      break;
    case Extended:
      if (x == ExtendedSync) report(SongEventType::Sync, channelOf(ch), ExtendedSyncCommand, y);
      extendedOnRow(ch, x, y);
      break;
    case SetSpeed:
      if (param == 0) {
        stop_ = true;
      } else if (param < FirstTempo) {
        speed_ = param;
      } else {
        tempo_ = param;
      }
      break;
    default:
      break;
  }
}

void PlayState::extendedOnRow(Channel& ch, std::uint8_t command, std::uint8_t x) {
  switch (command) {
    case GlissandoControl:
      ch.glissando = x != 0;
      break;
    case VibratoWaveform:
      ch.vibrato.waveform = x & 7;
      break;
    case TremoloWaveform:
      ch.tremolo.waveform = x & 7;
      break;
    case PatternLoop:
      if (x == 0) {
        ch.loopRow = row_;
      } else if (ch.loopCount == 0 || --ch.loopCount != 0) {
        if (ch.loopCount == 0) ch.loopCount = x;
        loopBack_ = true;
        loopTarget_ = ch.loopRow;
      }
      break;
    case PatternDelay:
      if (!delaySet_ && x != 0) {
        delaySet_ = true;
        patternDelay_ = x;
      }
      break;
    default:
      break;
  }
}

void PlayState::tickEffects(Channel& ch) {
  const std::uint8_t effect = ch.cell->effect;
  const std::uint8_t param = ch.cell->parameter;
  // Slides move on every tick but the first of a row read anew.
  const bool moving = tick_ != 0 || repeating_;
  switch (effect) {
    case Arpeggio:
      if (param != 0) {
        int phase = tick_ % 3;
        int shift = phase == 1 ? highNibble(param) : phase == 2 ? lowNibble(param) : 0;
        if (shift != 0 && ch.period != 0) {
          ch.periodOverride = PeriodTable[std::min(semitoneOf(ch.period) + shift, LastNoteIndex)];
        }
      }
      break;
    case PortaUp:
      if (moving) ch.period = slidePeriod(ch.period, -param);
      break;
    case PortaDown:
      if (moving) ch.period = slidePeriod(ch.period, param);
      break;
    case TonePorta:
      if (moving) tonePortamento(ch);
      break;
    case TonePortaVolumeSlide:
      if (moving) {
        tonePortamento(ch);
        volumeSlide(ch, param);
      }
      break;
    case Vibrato:
    case VibratoVolumeSlide:
      if (moving) {
        ch.periodDelta = ch.vibrato.offset(7);
        ch.vibrato.advance();
        if (effect == VibratoVolumeSlide) volumeSlide(ch, param);
      }
      break;
    case Tremolo:
      if (moving) {
        ch.volumeDelta = ch.tremolo.offset(6);
        ch.tremolo.advance();
      }
      break;
    case VolumeSlide:
      if (moving) volumeSlide(ch, param);
      break;
    case Extended:
      extendedOnTick(ch, highNibble(param), lowNibble(param));
      break;
    default:
      break;
  }
}

void PlayState::extendedOnTick(Channel& ch, std::uint8_t command, std::uint8_t x) {
  switch (command) {
    case FinePortaUp:
      if (tick_ == 0) ch.period = slidePeriod(ch.period, -x);
      break;
    case FinePortaDown:
      if (tick_ == 0) ch.period = slidePeriod(ch.period, x);
      break;
    case FineVolumeUp:
      if (tick_ == 0) ch.volume = slideVolume(ch.volume, x);
      break;
    case FineVolumeDown:
      if (tick_ == 0) ch.volume = slideVolume(ch.volume, -x);
      break;
    case Retrigger:
      // Every x ticks from the row's first; a note on the row is its first start.
      if (x != 0 && tick_ % x == 0 && !(tick_ == 0 && ch.cell->note != 0)) startSample(ch, 0);
      break;
    case NoteCut:
      if (tick_ == x) ch.volume = 0;
      break;
    case NoteDelay:
      if (tick_ == x && !repeating_ && ch.delayedNote != 0) playNote(ch, ch.delayedNote, false);
      break;
    default:
      break;
  }
}

void PlayState::playNote(Channel& ch, std::uint8_t note, bool withOffset) {
  ch.rate = ch.noteRate;
  ch.period = PeriodTable[note - FirstNote];
  if ((ch.vibrato.waveform & 4) == 0) ch.vibrato.position = 0;
  if ((ch.tremolo.waveform & 4) == 0) ch.tremolo.position = 0;
  startSample(ch, withOffset ? std::uint32_t{ch.offsetHigh} * 256 : 0);
}

void PlayState::startSample(Channel& ch, std::uint32_t begin) {
  ch.sounding = false;
  if (ch.sample < 0 || ch.period == 0) return;
  const SongSample& s = song_->samples[ch.sample];
  if (s.slot == NoSlot) return;
  if (s.looped) {
    if (begin >= s.loopEnd) begin = s.loopStart;  // an offset past the loop plays the loop
  } else if (begin >= s.length) {
    return;  // an offset past the end of a one-shot sample plays nothing
  }
  ch.sounding = true;
  ch.start = true;
  ch.startAt = begin;
}

// The period of `note` for the sample sounding: a new instrument's rate may
// differ from the sounding one's, and the slide is to the new note's pitch.
std::uint16_t PlayState::portamentoTarget(const Channel& ch, std::uint8_t note) const {
  std::uint32_t period = PeriodTable[note - FirstNote];
  if (ch.rate == 0 || ch.noteRate == 0 || ch.rate == ch.noteRate) return static_cast<std::uint16_t>(period);
  std::uint32_t scaled = period * ch.rate / ch.noteRate;
  return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(scaled, 1, 0xFFFF));
}

void PlayState::tonePortamento(Channel& ch) {
  if (ch.targetPeriod == 0 || ch.period == 0) return;
  if (ch.period < ch.targetPeriod) {
    ch.period = static_cast<std::uint16_t>(std::min<int>(ch.period + ch.portaSpeed, ch.targetPeriod));
  } else if (ch.period > ch.targetPeriod) {
    ch.period = static_cast<std::uint16_t>(std::max<int>(ch.period - ch.portaSpeed, ch.targetPeriod));
  }
  if (ch.glissando) ch.periodOverride = PeriodTable[semitoneOf(ch.period)];
  // Arrived: the slide is done, and a later 3xx or 5xx without a new note
  // leaves the pitch alone.
  if (ch.period == ch.targetPeriod) ch.targetPeriod = 0;
}

void PlayState::finishTick(Channel& ch) {
  if (ch.period == 0) {
    ch.outPeriod = 0;
  } else {
    int period = (ch.periodOverride != 0 ? ch.periodOverride : ch.period) + ch.periodDelta;
    ch.outPeriod = static_cast<std::uint16_t>(std::max(period, 1));
  }
  ch.outVolume = slideVolume(ch.volume, ch.volumeDelta);
}

}  // namespace tunepak::player
