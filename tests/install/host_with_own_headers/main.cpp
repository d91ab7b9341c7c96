// The host's headers come first, so that any of tunepak's that reached for
// "sound/mixer.h", "base/heap.h" or "player/sequencer.h" would find the
// host's (already included) and miss its own declarations.
#include "base/heap.h"
#include "player/sequencer.h"
#include "sound/mixer.h"

#include <tunepak/base/heap.h>
#include <tunepak/player/sequencer.h>
#include <tunepak/sound/playback.h>

#include <cstdio>
#include <string>

int main() {
  std::string error;
  const bool loaded = tunepak::loadSong({}, error);
  std::printf("%s, %d channels, %zu bytes of heap; tunepak: %zu-byte blocks, an empty song %s (%s)\n",
              game::sequencerName(), game::mixerChannels(), game::heapBytes(), tunepak::BlockBytes,
              loaded ? "loads" : "is refused", error.c_str());
  return loaded ? 1 : 0;
}
