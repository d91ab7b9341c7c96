// Creating a file that did not exist before, in one step: a file, a symbolic
// link or anything else that already stands at the name is never opened or
// followed, so a name that someone else took first cannot be written through.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>

namespace tunepak {

enum class NewFileResult { Created, NameTaken, Failed };

// Creates `path` exclusively and opens it for binary writing into `file`.
// The file gets exactly `permissions`, never wider ones in between, and is
// open for writing even when they deny it; without them it gets what a new
// file gets (0666 less the umask on POSIX). NameTaken when something already
// stands at `path`; Failed for any other error (and nothing is left behind).
NewFileResult createNewFile(const std::filesystem::path& path, const std::optional<std::filesystem::perms>& permissions,
                            std::FILE*& file);

}  // namespace tunepak
