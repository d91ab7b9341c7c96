// The host's own heap, which shares its name with tunepak's.
#pragma once

#include <cstddef>

namespace game {
inline std::size_t heapBytes() { return 1 << 20; }
}  // namespace game
