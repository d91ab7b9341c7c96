// The music and the sound effects as two groups of voices, each with its own
// volume: voices 0..3 are the music's (a song plays on them, and
// MixTickHook drives them), voices 4..7 the sound effects'
// (sound/effect_voices.h). The music can fade and pause on its own while the
// effects go on.
//
// The volumes are applied in the gains: a voice's gain is multiplied by its
// group's volume / 256, so that at 256, the default, every block is byte for
// byte what it was without groups. Every operation takes the render lock
// (sound/render_lock.h): it may be called from the host's thread while
// output runs, or from MixTickHook, and what it sets is heard from the next
// block rendered (from MixTickHook: from the frame the hook runs at). With or
// without a song, and as often as a host likes.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tunepak/base/export.h>

namespace tunepak TUNEPAK_API {

inline constexpr std::size_t MusicVoices = 4;       // voices 0..3; the effects' are 4..7
inline constexpr std::uint16_t FullGroupVolume = 256;    // a group's volume that leaves the gains as they are

// The music's volume, 0..256 (larger values are taken as 256). Ends a fade.
void setMusicVolume(std::uint16_t volume);
// The music's volume now (during a fade, where the fade stands).
std::uint16_t musicVolume();

// The effects' volume, 0..256 (larger values are taken as 256).
void setEffectsVolume(std::uint16_t volume);
std::uint16_t effectsVolume();

// Moves the music's volume evenly from where it stands to `target` (0..256)
// over `milliseconds` of music (21.6 frames a millisecond, rounded to the
// nearest frame): at every block start and every tick point of the music the
// volume is start + (target - start) x elapsed / length, rounded toward the
// start, and from the fade's last frame on it is `target`: the mixer cuts the
// block there, so the target is reached exactly at its frame. The fade counts
// the frames that renderBlock plays of the music: it begins at the next block
// rendered, holds while the music is paused, and a seek (skipFrames) does not
// move it. 0 milliseconds sets the volume at once. A later fade, or
// setMusicVolume, replaces it.
void fadeMusic(std::uint32_t milliseconds, std::uint16_t target);
// True while a fade has not reached its target.
bool musicFading();
// A number that changes with every setMusicVolume and fadeMusic, so that a
// caller can tell whether the fade it started is still the one running.
std::uint32_t musicLevelChanges();

// Pauses the music from the start of the next block rendered: MixTickHook is
// no longer called and voices 0..3 stand still (their positions, pending
// starts and everything a host sets on them kept), while voices 4..7 go on.
// resumeMusic lets the music go on at the start of the next block rendered,
// from the frame at which it stopped, so that the music's blocks are those
// of a render without the pause, the paused blocks cut out. Pausing paused
// music, or resuming running music, does nothing.
void pauseMusic();
void resumeMusic();
bool musicPaused();

// For the mixer: the music's volume at `frame` frames into the block being
// rendered (the fade's elapsed frames counted from the block's start), and
// the frame of this block at which a fade in progress ends, or `blockFrames`
// when it does not end inside the block.
std::uint16_t musicVolumeAt(std::uint32_t frame);
std::uint32_t musicFadeEndIn(std::uint32_t blockFrames);
// For the mixer: `frames` of music were rendered (the fade moves on by them).
void musicRendered(std::uint32_t frames);

}  // namespace tunepak
