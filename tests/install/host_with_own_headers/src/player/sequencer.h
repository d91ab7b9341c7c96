// The host's own sequencer, which shares its name with tunepak's.
#pragma once

namespace game {
inline const char* sequencerName() { return "game sequencer"; }
}  // namespace game
