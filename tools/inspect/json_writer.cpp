/*
 * Builds indented JSON in one string. Keys, values and opening brackets first pass through
 * beforeValue, which puts the comma and line break that the innermost open level calls for.
 * `levels_` is the stack of open objects and arrays, and `afterKey_` tells the next value that its
 * key has already done this. Begin and end calls must pair up, and within an object each value
 * follows its key.
 */
#include "tools/inspect/json_writer.h"

#include <cstdio>

namespace tunepak::inspect {

std::string jsonString(std::string_view latin1) {
  std::string out = "\"";
  for (char c : latin1) {
    // Where char is signed, 0xE9 would be negative and pass for a control character.
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte >= 0x7F) {
          // Six characters and the ending zero fit.
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", unsigned{byte});
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void JsonWriter::newline() {
  text_ += '\n';
  text_.append(2 * levels_.size(), ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  // Inline levels separate by comma and space; others break the line after the comma.
  if (!level.empty) text_ += level.inlined ? ", " : ",";
  if (!level.inlined) newline();
  level.empty = false;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  text_ += jsonString(name) + ": ";
  afterKey_ = true;
  return *this;
}

void JsonWriter::open(char bracket, Layout layout) {
  beforeValue();
  text_ += bracket;
  // Everything inside an inline level is inline too, whatever layout it asks for.
  const bool inlined = layout == Layout::Inline || (!levels_.empty() && levels_.back().inlined);
  levels_.push_back(Level{inlined, true});
}

void JsonWriter::close(char bracket) {
  const Level level = levels_.back();
  // Popped before the line break, so the bracket lines up with the level outside; an empty level
  // closes on the same line, as [].
  levels_.pop_back();
  if (!level.inlined && !level.empty) newline();
  text_ += bracket;
  // The outermost bracket ends the document with a newline.
  if (levels_.empty()) text_ += '\n';
}

void JsonWriter::beginObject(Layout layout) { open('{', layout); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray(Layout layout) { open('[', layout); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::value(std::uint64_t number) {
  beforeValue();
  text_ += std::to_string(number);
}

void JsonWriter::value(std::int64_t number) {
  beforeValue();
  text_ += std::to_string(number);
}

void JsonWriter::value(bool truth) {
  beforeValue();
  text_ += truth ? "true" : "false";
}

void JsonWriter::value(std::string_view latin1) {
  beforeValue();
  text_ += jsonString(latin1);
}

void JsonWriter::null() {
  beforeValue();
  text_ += "null";
}

}  // namespace tunepak::inspect
