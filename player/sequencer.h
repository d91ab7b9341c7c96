// The sequencer: plays a converted module file through the voices, as a host
// of the sound output.
//
// A song is loaded once: its sample blocks go into the SampleStore, its tracks
// are decoded, and it is played through once without sound to learn its
// duration. Started, the sequencer takes voices 0 to 3 (voiceCount 4) and
// installs itself as MixTickHook, so it advances with every rendered 20 ms
// block. A tick lasts 2.5 / tempo seconds, and each takes effect at its own
// frame: tick k at its time from the song's start, rounded to the nearest
// frame (round(k x 54000 / tempo) at one tempo; tempo changes are carried
// exactly, see TickClock in player/play_state.h). A tick inside a block is
// played at a tick point that the sequencer asks the mixer for
// (requestMixTick), so the block is mixed in segments and what the tick sets
// is heard from its frame on. Each tick sets the frequency (baseRate x 428 / period), volume (0..64) and
// pan (the channel's channelPan) of every channel's voice, and starts a voice
// where a note begins. The effects are those of four-channel MOD playback.
//
// The song plays on voices 0..3, the music's (sound/mix_levels.h): its
// volume, fade and pause are the music's, and sound effects play beside it
// on voices 4..7 (sound/effect_voices.h). As it plays it reports the sync
// commands of its rows, its end and its restarts as song events
// (player/song_events.h).
//
// One song and one playback for the whole process. Every operation here may
// be called from the host's thread while output runs: each is made while no
// block is being rendered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <tunepak/base/export.h>
#include <tunepak/sound/mix_levels.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/writer/converted_module_reader.h>

namespace tunepak TUNEPAK_API {

inline constexpr std::size_t SequencerVoices = MusicVoices;  // voices 0..3, one per channel
inline constexpr double SecondsPerBlock = static_cast<double>(BlockFrames) / MixFrameRate;  // 0.02: one MixTickHook call

// Where playback stands.
struct SongStatus {
  std::uint8_t order = 0;    // song position of the row playing, 0..127
  std::uint8_t pattern = 0;  // its pattern
  std::uint8_t row = 0;      // 0..63
  std::uint8_t speed = 0;    // ticks per row now
  std::uint8_t tempo = 0;    // beats per minute now
  bool playing = false;      // started and not stopped
  bool ended = false;        // the song came to its end; the voices are silent
  std::uint32_t blocks = 0;  // blocks begun since the start (before the end);
                             // after a seek counted from its frame / 432
  std::uint64_t frames = 0;  // frames played since the start: to the end of
                             // the last block begun, or to the song's end
  std::uint64_t ticks = 0;   // ticks played since the start
};

// Loads a converted module file from bytes that need not outlive the call.
// Replaces (and stops) the song loaded before, and drops the song events
// not yet polled. The song holds the SampleStore slots of its samples (the
// lowest free ones) until unloadSong or the next loadSong frees them. False
// with `error` set when the file breaks a rule of its format, has more than
// 4 channels, or its samples do not fit the SampleStore; the previous song
// is then gone too, and the failed load holds no slot.
bool loadSong(std::span<const std::uint8_t> file, std::string& error);

// Stops playback, frees the song's SampleStore slots (effects playing them
// fall silent) and drops the song events not yet polled.
void unloadSong();

// True while a song is loaded.
bool songLoaded();

// The number of frames the loaded song plays from its start to its end: up
// to the end of its order list, or up to where it would repeat a row it has
// played in the same state (a jump back), or up to the first row that begins
// eight hours in, whichever comes first (with more than one pass, see
// setSongPasses, to the end of the last). The end is the frame of the tick
// that would come next: from there on the voices are silent. 0 without a
// song.
std::uint64_t songDurationFrames();

// The number of frames that the song of a checked converted module file
// plays once through, what songDurationFrames() says once it is loaded and
// played one pass (setSongPasses(1), the default); none for a song of
// more channels than the sequencer plays. Neither loads the song nor touches
// the song loaded, the SampleStore or the voices.
std::optional<std::uint64_t> songDurationFramesOf(const ConvertedModuleFile& file);

// "M:SS.s" of a number of frames from a song's start: minutes, seconds and
// tenths, the tenths cut, not rounded ("0:30.7" for 663552 frames).
std::string formatFrames(std::uint64_t frames);

// The number of blocks that hold the song, songDurationFrames rounded up to
// whole blocks: a song started and rendered block by block ends inside the
// last of them (or at its end), and every block after is silent. 0 without
// a song.
std::uint32_t songDurationBlocks();

// Starts the loaded song from its first row: sets voiceCount 4 (8 once
// effects have claimed voices 4..7, which play on untouched), resets voices
// 0..3 and installs the sequencer as MixTickHook. With `loop`, the song never
// ends: past its last order, or after a stop (F00), it starts again with its
// initial speed and tempo, and jumps back are followed for ever; a song of
// song length 0 plays silence for ever. The music's volume and pause are
// left as they are. Does nothing without a song.
void startSong(bool loop);

// Uninstalls the sequencer from MixTickHook and silences voices 0..3.
void stopSong();

// Fades the music out over `milliseconds` (fadeMusic to 0) and stops the
// song where the fade ends: at the first block start or tick point from the
// fade's last frame on, all silent already, the song stops as stopSong stops
// it, and the music's volume is put back to what it was when the fade began,
// for the next song. A setMusicVolume or fadeMusic before then takes the
// stop back. False, and nothing done, when no song was started.
bool fadeOutSong(std::uint32_t milliseconds);

// The routine that startSong installs as MixTickHook: at the start of a
// block (mixTickFrame() 0) and at each tick point, plays the ticks due at
// that frame and asks for a tick point at the next tick inside the block.
// Called outside a render, it plays a block's first frame: each call begins
// a new block. Does nothing unless a song was started.
void playSongBlock();

SongStatus songStatus();

// A sample of the loaded song, by its number 1..31 as the song's cells give
// it: what a host needs to play it as a sound effect (sound/effect_voices.h).
struct SongSample {
  std::uint16_t slot = 0xFFFF;  // the SampleStore slot of its data; 0xFFFF: none (no data, no song, no such number)
  std::uint16_t baseRate = 0;   // Hz at which it sounds note 48, C-2 (period 428)
  std::uint8_t volume = 0;      // its default volume, 0..64
};
SongSample songSample(std::uint8_t number);

// The rate in Hz at which a sample of `baseRate` sounds `note`, counted as
// the tracks count notes (24..83, twelve to an octave, 48 the sample's own
// pitch), by the period table as the sequencer plays notes; 0 for a note
// outside 24..83.
std::uint32_t noteRate(std::uint16_t baseRate, std::uint8_t note);

// Seeking. After a seek the song stands exactly where playing it from its
// start would have brought it: speed, tempo, every effect's memory, pattern
// loops, volumes, and the voices still sounding, with their samples,
// positions and loops. What renders from there on is, byte for byte, what
// the whole song renders from that frame on; the next block begins at the
// seek's frame. A seek starts the song (without loop) when it was not
// started, and keeps the loop of a started one; it may be made while output
// runs (the blocks already rendered still play). It moves the music alone:
// the effects, the music's volume and fade and its pause stay as they were.
enum class SeekResult : std::uint8_t {
  Playing,         // the song goes on from the frame asked for
  Ended,           // the frame lies at or past the song's end: it has ended, its voices silent
  NoSong,          // no song is loaded
  OrderNotPlayed,  // the song never reaches that order (nothing changed)
};

// To `frame`, counted from the song's start (a looping song plays on past
// its end). The song is replayed without a sound from its start, or, when
// the started song stands at or before `frame`, on from there: a seek takes
// about as long as skipping that many frames of silence (a ten-minute song
// in milliseconds), and one forward from where the song stands only the
// frames between.
SeekResult seekSong(std::uint64_t frame);

// The frame nearest to `seconds` from a song's start: 0 for a negative
// time (or not a number), UINT64_MAX for one past what 64 bits count.
std::uint64_t frameOfSeconds(double seconds);

// To `seconds` from the song's start: seekSong(frameOfSeconds(seconds)).
SeekResult seekSongSeconds(double seconds);

// To the first row that the song, played from its start, enters at song
// position `order`: row 0 of its first time there, or the row a jump into
// it lands on when that comes first.
SeekResult seekSongToOrder(std::uint8_t order);

// The frame of that row, or NotPlayedFrame when the song never reaches
// `order` (or no song is loaded).
inline constexpr std::uint64_t NotPlayedFrame = UINT64_MAX;
std::uint64_t songOrderFrame(std::uint8_t order);

// Passes: how many times a song started without loop plays through, 1 (the
// default) to play it once from its start to its end. With n, it plays on
// past its end as a looping song does (from its first order again, with
// its initial speed and tempo, after its last order or a stop; on along a
// jump back), and ends where it comes to its end for the n-th time: the
// first pass ends where playing it once ends, each later one where it would
// repeat a row already played in that pass in the same state, or after its
// last order or at a stop. A song that never jumps back thus plays n times
// from its start; one that jumps back plays on through its loop. All n
// passes together end, as one does, at the first row that begins eight
// hours in. songDurationFrames, songDurationBlocks and seeks count every
// pass; songOrderFrame is the first pass's. A setting of the process, kept
// for every song loaded after it; setting it stops a started song. 0 is
// taken as 1.
void setSongPasses(std::uint32_t passes);
std::uint32_t songPasses();

// The channels heard, as a mask: bit c for channel c (voice c), 0..3. The
// voice of a channel that is not heard plays without a sound: its notes,
// effects, frequency and position move exactly as when it is heard, only its
// volume is 0, so that hearing it again brings it back exactly where it would
// be. Takes effect at once, also while output runs. A setting of the
// process, kept across songs, starts, stops and seeks; at first every
// channel is heard. Bits above 3 are ignored.
inline constexpr std::uint8_t AllChannels = 0x0F;
void setHeardChannels(std::uint8_t channels);
std::uint8_t heardChannels();

}  // namespace tunepak
