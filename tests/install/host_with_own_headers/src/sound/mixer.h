// The host's own mixer, which shares its name with tunepak's.
#pragma once

namespace game {
inline int mixerChannels() { return 32; }
}  // namespace game
