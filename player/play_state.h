// Inside the sequencer: a loaded song, and the state of one run through it,
// tick by tick. The same run plays through the voices (from MixTickHook) and,
// without them, measures a song's duration. Hosts use player/sequencer.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include <tunepak/loader/module_record.h>
#include <tunepak/player/sequencer.h>
#include <tunepak/player/song_events.h>
#include <tunepak/writer/converted_module_reader.h>

namespace tunepak::player {

// A tick lasts 2.5 / tempo seconds: TickFramesTimesTempo / tempo frames.
inline constexpr std::uint32_t TickFramesTimesTempo = MixFrameRate * 5 / 2;  // 54000
inline constexpr std::uint8_t LastRow = TrackRows - 1;
// A run that has entered this many rows is taken as ended (about 8 hours at
// speed 6 and tempo 125), so that no file can make a duration endless.
inline constexpr std::uint32_t MaxSongRows = 1u << 18;
// A run that has played this long (eight hours) ends at the next row it would
// enter, so that no file can make a duration endless in time either: a row of
// 31 ticks at tempo 32 played 16 times by a pattern delay lasts 38.75 s, and
// MaxSongRows of those would be 2800 hours.
inline constexpr std::uint64_t MaxSongFrames = std::uint64_t{8} * 3600 * MixFrameRate;

// The rate at which a sample made for `rate` Hz at period 428 sounds at
// `period` (not 0), at most MaxVoiceFrequency.
std::uint32_t rateAtPeriod(std::uint32_t rate, std::uint16_t period);

// One sample as the sequencer plays it.
struct SongSample {
  std::uint16_t slot = NoSlot;  // SampleStore slot holding the data; NoSlot: no data
  std::uint32_t length = 0;     // samples
  std::uint32_t loopStart = 0;  // first sample of the loop
  std::uint32_t loopEnd = 0;    // first sample after the loop, <= length
  bool looped = false;
  std::uint16_t baseRate = 0;  // Hz at period 428
  std::uint8_t volume = 0;     // default volume, 0..64
};

struct Song {
  std::uint16_t songLength = 0;    // song positions played, 0..128
  std::uint8_t channelCount = 0;   // tracks per pattern, 1..4
  std::uint8_t initialSpeed = 6;   // ticks per row, 1..31
  std::uint8_t initialTempo = 125; // beats per minute, 32..255
  std::array<std::uint8_t, OrderCount> orders{};     // pattern of each song position
  std::array<std::uint8_t, PanCount> channelPan{};   // 0 left .. 255 right
  std::array<SongSample, DescriptorCount> samples{};
  std::vector<DecodedTrack> tracks;  // entry pattern x channelCount + channel

  const TrackRow& cell(std::uint8_t order, std::uint8_t row, std::size_t channel) const {
    return tracks[std::size_t{orders[order]} * channelCount + channel][row];
  }
};

// A vibrato or tremolo: a waveform of 64 steps walked at `speed` steps per tick.
struct Oscillator {
  std::uint8_t speed = 0;     // steps per tick, 0..15
  std::uint8_t depth = 0;     // 0..15
  std::uint8_t position = 0;  // 0..63; the first half is positive
  std::uint8_t waveform = 0;  // bits 0-1: 0 sine, 1 ramp, 2 and 3 square; bit 2: a note keeps the position

  // The waveform at `position` times depth, shifted down by `shift` bits.
  int offset(int shift) const;
  void advance() { position = static_cast<std::uint8_t>((position + speed) & 63); }
};

// One channel: what it plays and what its effects remember.
struct Channel {
  const TrackRow* cell = nullptr;  // the row being played
  int sample = -1;                 // descriptor 0..30 of the channel's instrument, -1 none
  std::uint16_t noteRate = 0;      // Hz a new note takes: the instrument's baseRate or E5x
  std::uint16_t rate = 0;          // Hz of the note sounding
  std::uint16_t period = 0;        // period of the note sounding, 0 none
  std::uint16_t targetPeriod = 0;  // where tone portamento goes, 0 nowhere (or arrived)
  std::uint8_t portaSpeed = 0;     // tone portamento, period units per tick
  std::uint8_t volume = 0;         // 0..64
  std::uint8_t offsetHigh = 0;     // 9xx: the last sample offset, in 256 samples
  bool glissando = false;          // E3x: tone portamento sounds in semitones
  Oscillator vibrato;
  Oscillator tremolo;
  std::uint8_t loopRow = 0;      // E60: where E6x jumps back to
  std::uint8_t loopCount = 0;    // E6x: jumps still to make, 0 when no loop runs
  std::uint8_t delayedNote = 0;  // EDx: note value to start at tick x, 0 none
  bool sounding = false;         // a sample was started and not stopped

  // This tick's result.
  bool start = false;           // start the sample at `startAt`
  std::uint32_t startAt = 0;    // sample index
  std::uint16_t periodOverride = 0;  // arpeggio or glissando period, 0 none
  int periodDelta = 0;          // vibrato
  int volumeDelta = 0;          // tremolo
  std::uint16_t outPeriod = 0;  // period heard, 0 none
  std::uint8_t outVolume = 0;   // 0..64
};

// When the ticks of a run fall, in frames counted from the song's start: tick
// k at its time rounded to the nearest frame (halves up), each tick lasting
// 54000 / tempo frames at the tempo set by the tick before it.
//
// Within ticks at one tempo the time is exact: origin + n x 54000 / tempo,
// in integers. Where the tempo changes, the time of the tick that changes it
// becomes the new origin, kept as frames and a fraction in units of 2^-32
// frame, rounded up. A song at one tempo is therefore exact, and each change
// adds less than 2^-32 frame: a song changes the tempo at most once a row,
// and even 2^28 changes (more rows than a run plays, MaxSongRows, by a
// thousand times) leave the time less than 1/16 frame late, so every tick
// falls within 1 frame of its exact time (and on its exact frame unless that
// time lies within 1/16 frame of a half).
class TickClock {
 public:
  explicit TickClock(std::uint8_t tempo) : tempo_(tempo) {}
  // The frame of the next tick.
  std::uint64_t nextFrame() const;
  // The next tick was played, and `tempo` lasts until the one after it.
  void advance(std::uint8_t tempo);

 private:
  std::uint64_t originFrames_ = 0;
  std::uint32_t originFraction_ = 0;  // 2^-32 frame
  std::uint64_t ticks_ = 0;           // the next tick's number counted from the origin
  std::uint32_t tempo_;
};

// One run through a song.
class PlayState {
 public:
  // `passes`: how many times the run goes through the song, 0 for ever (a
  // looping run). Past the song's end, the second and later passes go on as
  // a looping run does: from the first order again (with the initial speed
  // and tempo) after the last order or a stop, or on along a jump back.
  // `rowLimit`: rows entered before the run ends (unless it loops); a run
  // that does not loop also ends at the first row it would enter at or after
  // MaxSongFrames.
  // `detectRepeats`: a pass also ends where a row would be entered again in
  // the same state in that pass, which is how a run without a row limit
  // finds the end of a song that jumps back.
  PlayState(const Song& song, std::uint32_t passes, std::uint32_t rowLimit, bool detectRepeats);

  // Plays the ticks due at frame `frameInBlock` of a block (0: a new block
  // begins), those whose frame is at or before it; with `toVoices`, sets the
  // voices after each tick. Returns the frame of the block at which the next
  // tick falls, or BlockFrames when it falls in a later block.
  std::uint32_t playAt(std::uint32_t frameInBlock, bool toVoices);
  // Plays the ticks whose frame is at or before `frame`; with `toVoices`,
  // sets the voices after each.
  void playTicksUntil(std::uint64_t frame, bool toVoices);
  // Plays to the end without voices; the frame at which the song ends. With
  // `firstFrames`, the frame at which each order is first entered (at
  // whatever row) goes into it; orders never entered keep what they held.
  std::uint64_t playToEnd(std::array<std::uint64_t, OrderCount>* firstFrames = nullptr);
  // The next block begins at `frame`, where a run played without sound
  // (mixer.h: skipFrames) up to it goes on.
  void resumeAt(std::uint64_t frame);
  bool looping() const { return passes_ == 0; }
  // With `on`, the rows played from now on report their sync commands, the
  // end and the restarts as song events (player/song_events.h), each at the
  // output frame that its song frame has in the block playing.
  void reportEvents(bool on) { reports_ = on; }

  bool ended() const { return ended_; }
  std::uint32_t rowsEntered() const { return rowsEntered_; }
  SongStatus status() const;

  // Sets voices 0..3 from the channels' results, those of the channels not
  // heard at volume 0.
  void emit() const;
  // The channels heard: bit c for channel c (sequencer.h, setHeardChannels).
  // Their voices' volumes follow at once.
  void setHeardChannels(std::uint8_t heard);
  // Silences voices 0..3.
  static void silenceVoices();

 private:
  void tick();
  void enterRow();
  void finishRow();
  void end();
  bool beginPass();
  void startRow(Channel& ch);
  void tickEffects(Channel& ch);
  void extendedOnRow(Channel& ch, std::uint8_t command, std::uint8_t x);
  void extendedOnTick(Channel& ch, std::uint8_t command, std::uint8_t x);
  void playNote(Channel& ch, std::uint8_t note, bool withOffset);
  void startSample(Channel& ch, std::uint32_t begin);
  void tonePortamento(Channel& ch);
  std::uint16_t portamentoTarget(const Channel& ch, std::uint8_t note) const;
  static void finishTick(Channel& ch);
  std::uint8_t channelOf(const Channel& ch) const { return static_cast<std::uint8_t>(&ch - channels_.data()); }
  void report(SongEventType type, std::uint8_t channel, std::uint8_t command, std::uint8_t value);
  std::uint64_t repeatKey() const;

  const Song* song_;
  std::uint32_t passes_;          // 0: for ever
  std::uint32_t passesDone_ = 0;  // passes ended (counted where repeats are detected)
  std::uint32_t rowLimit_;
  bool detectRepeats_;
  std::unordered_set<std::uint64_t> visited_;  // repeatKey of every row entered in this pass
  std::uint8_t heard_ = 0x0F;     // channels heard, bit c for channel c

  std::uint8_t speed_;
  std::uint8_t tempo_;
  TickClock clock_;
  std::uint64_t blockStart_ = 0;      // frame at which the block playing began
  std::uint64_t nextBlockStart_ = 0;  // frame at which the next block begins
  std::uint64_t endFrame_ = 0;        // frame at which the song ended
  std::uint64_t tickFrame_ = 0;       // frame of the tick being played
  bool reports_ = false;              // rows report song events
  std::int64_t outputOffset_ = 0;     // output frame (mixFramesRendered) less song frame, in the block playing
  std::uint8_t order_ = 0;
  std::uint8_t row_ = 0;
  std::uint8_t tick_ = 0;           // tick within the row
  bool repeating_ = false;          // playing a row again for EEx
  std::uint8_t patternDelay_ = 0;   // further times the row plays (EEx)
  bool ended_ = false;

  // The row that comes next.
  std::uint8_t nextOrder_ = 0;
  std::uint8_t nextRow_ = 0;
  bool nextPattern_ = true;  // it begins a pattern: pattern loops start afresh

  // What the effects of the row playing ask of the flow.
  bool jump_ = false;          // Bxx or Dxx: leave the pattern
  bool jumpOrder_ = false;     // Bxx: to order jumpTarget_, else to the next
  std::uint8_t jumpTarget_ = 0;
  std::uint8_t breakRow_ = 0;  // row to enter after Bxx/Dxx
  bool loopBack_ = false;      // E6x: back to loopTarget_ in this pattern
  std::uint8_t loopTarget_ = 0;
  bool delaySet_ = false;      // an EEx of this row was taken
  bool stop_ = false;          // F00: the song ends (or, looping, starts again) after this row

  std::uint32_t rowsEntered_ = 0;
  std::uint32_t blocks_ = 0;  // blocks begun before the end
  std::uint64_t ticks_ = 0;
  std::array<Channel, SequencerVoices> channels_{};
};

}  // namespace tunepak::player
