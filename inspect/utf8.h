// Recognising UTF-8 in text of unknown encoding, such as file names.
#pragma once

#include <cstddef>
#include <string_view>

namespace tunepak::inspect {

// One well-formed UTF-8 sequence of 2 to 4 bytes at the start of `text`
// (shortest form, no surrogates, at most U+10FFFF): its length and code
// point; length 0 when the bytes there are no such sequence.
struct Utf8Sequence {
  std::size_t length = 0;
  char32_t code = 0;
};

inline Utf8Sequence multiByteUtf8(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t code = 0, lowest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, lowest = 0x10000;
  } else {
    return {};
  }
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return {};
    code = (code << 6) | (next & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return {};
  return {length, code};
}

}  // namespace tunepak::inspect
