// Writing a whole file so that a failure leaves what stood at its name
// untouched: the bytes go to a new temporary beside it, which then takes the
// name in one step. A signal that ends the program while the temporary is
// written removes it.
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
//
// From its creation to its rename the temporary is the process's pending
// temporary (removePendingTemporary). One replacement at a time per process.
bool writeFileReplacing(const char* path, const std::function<bool(std::FILE*)>& write);

// Removes the temporary that writeFileReplacing is writing, if there is one;
// nothing otherwise. Async-signal-safe: a program's own handler of a signal
// that ends it calls this before it ends. On systems without POSIX signals
// it does nothing.
void removePendingTemporary() noexcept;

// For a program that has no handlers of its own for these signals: SIGINT,
// SIGTERM, SIGHUP and SIGXFSZ remove the pending temporary and then end the
// program by the same signal, as if it had not been caught (so that a shell
// sees it, and a core is dumped where SIGXFSZ dumps one). A signal ignored
// when the program started stays ignored (a SIGXFSZ ignored makes a write
// past the file size limit fail instead). Call once, early. Elsewhere than
// POSIX, it does nothing.
void removeTemporaryOnSignals() noexcept;

}  // namespace tunepak
