/*
 * Keeps one process-wide pointer to the latest failure text, which a code reaches through the
 * table. Only the pointer is stored, so a text must outlive its use.
 */
#include <tunepak/base/last_error.h>

namespace tunepak {

namespace {

// Indexed by the code's number, so its order must follow MessageCode.
constexpr const char* messageTable[MessageCount] = {
    "Error allocating memory", "Error loading mod data", "Error loading mod data",
    "Error loading mod data",  "Unknown module format",  "Error loading mod data",
    "Too many samples",        "Samples too big",
};

const char* currentError = nullptr;

}  // namespace

const char* messageText(MessageCode code) noexcept { return messageTable[static_cast<int>(code)]; }

const char* lastError() noexcept { return currentError; }
void setLastError(const char* text) noexcept { currentError = text; }
void setLastError(MessageCode code) noexcept { currentError = messageText(code); }
void clearLastError() noexcept { currentError = nullptr; }

}  // namespace tunepak
