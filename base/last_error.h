// The reason for the most recent failure, and the table of failure texts.
#pragma once

#include <tunepak/base/export.h>

namespace tunepak TUNEPAK_API {

// Codes of the loader's message table.
enum class MessageCode : int {
  AllocatingMemory = 0,   // "Error allocating memory"
  LoadingModData1 = 1,    // "Error loading mod data" (raised by no step)
  LoadingModData2 = 2,    // "Error loading mod data" (raised by no step)
  ModDataTruncated = 3,   // "Error loading mod data": header runs past the input
  UnknownSignature = 4,   // "Unknown module format" (no full stop)
  LoadingModData5 = 5,    // "Error loading mod data" (raised by no step)
  TooManySamples = 6,     // "Too many samples"
  SamplesTooBig = 7,      // "Samples too big"
};

inline constexpr int MessageCount = 8;

// The constant text of a message code.
const char* messageText(MessageCode code) noexcept;

// Texts of the load sequence itself.
inline constexpr const char* ErrorAllocatingMemory = "Error allocating memory";
inline constexpr const char* ErrorUnknownFormat = "Unknown module format.";
inline constexpr const char* ErrorOpeningFile = "Error opening file";

// Texts of the programs that write a file, tunepak and tunepak-unpack.
inline constexpr const char* ErrorWritingFile = "Error writing file";
inline constexpr const char* RefusingTerminal = "Refusing to write binary data to a terminal";

// LastError: the constant text of the most recent failure, or null.
const char* lastError() noexcept;
void setLastError(const char* text) noexcept;
void setLastError(MessageCode code) noexcept;
void clearLastError() noexcept;

}  // namespace tunepak
