// The two groups' volumes, the music's fade and its pause. Touched only under
// the render lock.
#include <tunepak/sound/mix_levels.h>

#include <algorithm>

#include <tunepak/sound/mixer.h>
#include <tunepak/sound/render_lock.h>

namespace tunepak {

namespace {

// Linear in frames, with `from` and `to` within 0..256 because fadeMusic clamps both.
struct MusicFade {
  std::uint16_t from = FullGroupVolume;
  std::uint16_t to = FullGroupVolume;
  std::uint32_t length = 0;  // frames
  // Frames of the fade played before the block being rendered (or the next
  // one); negative for a fade begun inside a block, at a tick point.
  std::int64_t elapsed = 0;

  // The two early returns also keep a length of 0 from reaching the division. Truncation rounds
  // toward `from` both ways: 256 to 0 over 1000 frames gives 256 - 85 = 171 at frame 333.
  std::uint16_t volumeAt(std::int64_t frames) const {
    if (frames <= 0) return from;
    if (frames >= length) return to;
    return static_cast<std::uint16_t>(from + (int{to} - int{from}) * frames / length);
  }
};

struct Levels {
  std::uint16_t music = FullGroupVolume;
  std::uint16_t effects = FullGroupVolume;
  bool paused = false;
  bool fading = false;
  MusicFade fade;
  std::uint32_t changes = 0;
};

Levels levels;

// Keeps a level from ever raising a gain.
std::uint16_t volumeIn(std::uint16_t volume) { return std::min(volume, FullGroupVolume); }

}  // namespace

void setMusicVolume(std::uint16_t volume) {
  RenderLock lock;
  levels.music = volumeIn(volume);
  levels.fading = false;
  ++levels.changes;
}

std::uint16_t musicVolume() {
  RenderLock lock;
  return musicVolumeAt(mixTickFrame());
}

void setEffectsVolume(std::uint16_t volume) {
  RenderLock lock;
  levels.effects = volumeIn(volume);
}

std::uint16_t effectsVolume() {
  RenderLock lock;
  return levels.effects;
}

void fadeMusic(std::uint32_t milliseconds, std::uint16_t target) {
  RenderLock lock;
  // Read before the old fade is overwritten, so that a replaced fade goes on from where it stood.
  const std::uint16_t from = musicVolume();
  // In 64 bits, since 32 would overflow beyond about 198 seconds; 1 ms gives 22 frames.
  const std::uint64_t frames = (std::uint64_t{milliseconds} * MixFrameRate + 500) / 1000;
  ++levels.changes;
  if (frames == 0) {
    levels.music = volumeIn(target);
    levels.fading = false;
    return;
  }
  // Begun at frame 100 of a block, elapsed is -100, so musicVolumeAt(100) is still `from`.
  levels.fade = MusicFade{from, volumeIn(target), static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, UINT32_MAX)),
                          -std::int64_t{mixTickFrame()}};
  levels.music = from;
  levels.fading = true;
}

bool musicFading() {
  RenderLock lock;
  // The flag stays set until the block is finished, so the frame within it is compared too.
  return levels.fading && levels.fade.elapsed + mixTickFrame() < levels.fade.length;
}

std::uint32_t musicLevelChanges() {
  RenderLock lock;
  return levels.changes;
}

// renderBlock reads the flag once, before the hook runs, so a pause from the hook waits for the
// next block.
void pauseMusic() {
  RenderLock lock;
  levels.paused = true;
}

void resumeMusic() {
  RenderLock lock;
  levels.paused = false;
}

bool musicPaused() {
  RenderLock lock;
  return levels.paused;
}

// Takes no lock itself; the caller holds it.
std::uint16_t musicVolumeAt(std::uint32_t frame) {
  return levels.fading ? levels.fade.volumeAt(levels.fade.elapsed + frame) : levels.music;
}

std::uint32_t musicFadeEndIn(std::uint32_t blockFrames) {
  if (!levels.fading) return blockFrames;
  const std::int64_t left = std::int64_t{levels.fade.length} - levels.fade.elapsed;
  return left > 0 && left < blockFrames ? static_cast<std::uint32_t>(left) : blockFrames;
}

// Called after the block's segments: moving elapsed earlier would count their frames twice.
void musicRendered(std::uint32_t frames) {
  if (!levels.fading) return;
  levels.fade.elapsed += frames;
  if (levels.fade.elapsed >= levels.fade.length) {
    levels.music = levels.fade.to;
    levels.fading = false;
  }
}

}  // namespace tunepak
