// Writing a whole file so that a failure leaves what stood at its name
// untouched: the bytes go to a new temporary beside it, which then takes the
// name in one step.
#pragma once

#include <cstdio>
#include <functional>

namespace tunepak {

// Writes the file at `path` through `write`, which gets a stream open for
// binary writing and returns true when every byte went out. A new path or an
// existing regular file (a symbolic link is followed) is replaced atomically
// through a temporary ".tunepak-NNNNNNNNN.tmp" in the same directory, created
// exclusively with the replaced file's permissions; any other existing file
// (a device, a pipe) is written directly. True when every byte reached the
// file; false for a directory or any failed step.
bool writeFileReplacing(const char* path, const std::function<bool(std::FILE*)>& write);

}  // namespace tunepak
