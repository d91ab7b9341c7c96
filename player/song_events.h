// What a playing song tells its host: the sync commands the composer placed
// (8xx and E8x, which the sequencer does not play as panning), where the song
// ends, and where a looping song begins again, each with the frame at which
// it is heard.
//
// The sequencer puts the events into one queue as it plays the rows, on the
// thread that renders (inside MixTickHook), without a lock and without
// allocating; the host takes them out with pollSongEvent from its own thread,
// at any time, as blocks render or not. The queue holds SongEventCapacity
// events; when a new event finds it full, the oldest is dropped and counted
// (songEventsDropped). A host that polls at least once for every few blocks
// it renders loses none: a song enters at most about a hundred rows a
// second, four events a row.
//
// Every event comes from a row the song plays as it renders: once for each
// time the row is heard (a pattern loop or a looping song plays it again; a
// pattern delay does not), never for the rows that a seek passes over
// without a sound. A seek's own frame counts as heard: its row's events
// come with the blocks that follow. While no song plays (none loaded,
// stopped, ended, or the music paused) nothing is added, and pollSongEvent
// gives what is left.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tunepak/base/export.h>

namespace tunepak TUNEPAK_API {

enum class SongEventType : std::uint8_t {
  Sync = 1,     // an 8xx or E8x command of a row
  End = 2,      // the song ended: what renders from `frame` on is silent
  Restart = 3,  // a looping song went past its end (or an F00) and begins again at order 0, row 0
};

inline constexpr std::uint8_t SyncCommand = 0x08;          // 8xx: value xx, 0..255
inline constexpr std::uint8_t ExtendedSyncCommand = 0xE8;  // E8x: value x, 0..15

struct SongEvent {
  SongEventType type = SongEventType::Sync;
  std::uint8_t order = 0;    // song position of the row, 0..127 (End: of the last row played)
  std::uint8_t row = 0;      // 0..63
  std::uint8_t channel = 0;  // 0..3 (End, Restart: 0)
  std::uint8_t command = 0;  // SyncCommand or ExtendedSyncCommand (End, Restart: 0)
  std::uint8_t value = 0;
  std::uint64_t songFrame = 0;  // the row's frame counted from the song's start, as seekSong counts
  std::uint64_t frame = 0;      // the frame of the output at which it is heard, as mixFramesRendered
                                // counts (sound/mixer.h): the block holding it begins at
                                // frame - frame % 432

  friend bool operator==(const SongEvent&, const SongEvent&) = default;
};

inline constexpr std::size_t SongEventCapacity = 1024;

// Takes the oldest event not yet taken into `event`: true, or false when
// there is none. Lock-free; may run while blocks render. Events are taken by
// one thread at a time in the host's design; should two threads poll at
// once, each event still goes to exactly one of them.
bool pollSongEvent(SongEvent& event);

// How many events a full queue has dropped since the process started.
std::uint64_t songEventsDropped();

// For the sequencer, on the thread that renders (or under the render lock):
// adds an event, dropping the oldest when the queue is full. Never blocks,
// never allocates.
void pushSongEvent(const SongEvent& event);

// Drops every event not yet taken (not counted as dropped); loadSong and
// unloadSong call it, so that no event of one song is taken as the next
// one's. Like pollSongEvent, from the host's thread.
void discardSongEvents();

}  // namespace tunepak
