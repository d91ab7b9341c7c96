/*
 * Builds JSON text by appending to one string, with a stack that holds one entry per open
 * container. Values, keys and opening brackets first pass through beforeValue, which writes the
 * separator and indentation their place calls for; closing brackets go through close, which drops
 * the level again. A key sets a flag so that the value after it gets no separator of its own. The
 * caller keeps the nesting right: each end call must match the innermost open begin call.
 */
#include <tunepak/inspect/json_writer.h>

#include <cstdio>

#include <tunepak/inspect/utf8.h>

namespace tunepak::inspect {

namespace {

void appendEscape(std::string& out, unsigned code) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", code);
  out += escape;
}

std::string quoted(std::string_view text, bool utf8) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    // Length 0 means that no multi-byte sequence starts here, or that the text is Latin-1; the
    // switch then handles this one byte.
    if (const Utf8Sequence sequence = utf8 ? multiByteUtf8(text.substr(at)) : Utf8Sequence{}; sequence.length > 0) {
      if (sequence.code < 0x10000) {
        appendEscape(out, static_cast<unsigned>(sequence.code));
      } else {
        // A surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower
        // ten bits 0x200 give DE00.
        const auto beyond = static_cast<unsigned>(sequence.code - 0x10000);
        appendEscape(out, 0xD800 + (beyond >> 10));
        appendEscape(out, 0xDC00 + (beyond & 0x3FF));
      }
      // One less than the length, because the loop's own step adds the last one.
      at += sequence.length - 1;
      continue;
    }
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
          appendEscape(out, byte);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string jsonString(std::string_view latin1) { return quoted(latin1, false); }

std::string jsonStringUtf8(std::string_view text) { return quoted(text, true); }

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
  // Inline is inherited: a Block container inside an inline one would otherwise break its line.
  const bool inlined = layout == Layout::Inline || (!levels_.empty() && levels_.back().inlined);
  levels_.push_back(Level{inlined, true});
}

void JsonWriter::close(char bracket) {
  // Popped before the newline, so that the bracket lines up with the parent's indentation. An
  // empty container closes on the same line, as [] or {}.
  const Level level = levels_.back();
  levels_.pop_back();
  if (!level.inlined && !level.empty) newline();
  text_ += bracket;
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

void JsonWriter::valueUtf8(std::string_view text) {
  beforeValue();
  text_ += jsonStringUtf8(text);
}

void JsonWriter::null() {
  beforeValue();
  text_ += "null";
}

}  // namespace tunepak::inspect
