// The sequencer: plays a converted module file through the voices, as a host
// of the sound output.
//
// A song is loaded once: its sample blocks go into the SampleStore, its tracks
// are decoded, and it is played through once without sound to learn its
// duration. Started, the sequencer takes voices 0 to 3 (voiceCount 4) and
// installs itself as MixTickHook, so it advances with every rendered 20 ms
// block: a tick every 2.5 / tempo seconds, the fraction carried from block to
// block so that the long-run rate is exact (at tempo 125 one tick per block).
// Each tick sets the frequency (baseRate x 428 / period), volume (0..64) and
// pan (the channel's channelPan) of every channel's voice, and starts a voice
// where a note begins. The effects are those of four-channel MOD playback.
//
// One song and one playback for the whole process. Every operation here may
// be called from the host's thread while output runs: each is made while no
// block is being rendered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "sound/mixer.h"

namespace tunepak {

inline constexpr std::size_t SequencerVoices = 4;  // voices 0..3, one per channel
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
  std::uint32_t blocks = 0;  // blocks played since the start (before the end)
  std::uint64_t ticks = 0;   // ticks played since the start
};

// Loads a converted module file from bytes that need not outlive the call.
// Replaces (and stops) the song loaded before. False with `error` set when
// the file breaks a rule of its format, has more than 4 channels, or its
// samples do not fit the SampleStore; the previous song is then gone too.
bool loadSong(std::span<const std::uint8_t> file, std::string& error);

// Stops playback and frees the song's SampleStore slots.
void unloadSong();

// True while a song is loaded.
bool songLoaded();

// The number of blocks the loaded song plays from its start to its end: up
// to the end of its order list, or up to where it would repeat a row it has
// played in the same state (a jump back). 0 without a song.
std::uint32_t songDurationBlocks();

// Starts the loaded song from its first row: sets voiceCount 4, resets voices
// 0..3 and installs the sequencer as MixTickHook. With `loop`, the song never
// ends: past its last order, or after a stop (F00), it starts again with its
// initial speed and tempo, and jumps back are followed for ever. Does nothing
// without a song.
void startSong(bool loop);

// Uninstalls the sequencer from MixTickHook and silences voices 0..3.
void stopSong();

// The routine that startSong installs as MixTickHook: plays the ticks due in
// one 20 ms block. Does nothing unless a song was started.
void playSongBlock();

SongStatus songStatus();

}  // namespace tunepak
