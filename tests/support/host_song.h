// The song the host tests play (the C interface's, the page's): two patterns
// of a looped square tone and a one-shot blip in the order 0 1 0, with notes
// every fourth row, volumes set by effect and a speed change, 768 blocks long.
#pragma once

#include <cstdint>
#include <vector>

namespace tunepak::testing {

std::vector<std::uint8_t> hostSong(const char* title);

}  // namespace tunepak::testing
