// The standard streams as inputs and outputs of binary data: the name "-"
// that stands for them, binary mode, and whether one is a terminal.
#pragma once

#include <cstdio>

#include <tunepak/base/export.h>

namespace tunepak TUNEPAK_API {

// The name that stands for standard input where an input is named, and for
// standard output where an output is.
inline constexpr const char* StandardStreamName = "-";
bool namesStandardStream(const char* path) noexcept;

// Standard input and standard output, in binary mode on systems that have a
// text mode.
std::FILE* binaryStandardInput() noexcept;
std::FILE* binaryStandardOutput() noexcept;

// True when `file` is a terminal, where binary output is of no use.
bool isTerminal(std::FILE* file) noexcept;

}  // namespace tunepak
