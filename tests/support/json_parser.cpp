/*
 * Parses JSON by recursive descent: one cursor moves forward over the text, and value() picks a
 * method by the next character, with arrays and objects calling back into value() for their
 * contents. A syntax error leaves through an exception, so no partial tree reaches the caller. The
 * finished tree owns its strings and containers and does not refer to the parsed text. The
 * accessors at the end check the kind held before they hand out a reference into that tree.
 */
#include "tests/support/json_parser.h"

#include <stdexcept>

namespace tunepak::testing {

namespace {

// Holds a view, not a copy, so the text must outlive the parser. The cursor at_ stays between 0
// and text_.size(), and each read of text_[at_] comes after a check against the end.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonValue document() {
    JsonValue v = value();
    space();
    if (at_ != text_.size()) fail("text after the value");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("JSON offset " + std::to_string(at_) + ": " + what);
  }

  void space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }

  // Skips white space first, so the structural checks built on it accept blanks between tokens. It
  // leaves the cursor on the returned character; expect() is what consumes it.
  char peek() {
    space();
    if (at_ >= text_.size()) fail("unexpected end");
    return text_[at_];
  }

  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++at_;
  }

  // Matches at the cursor exactly, without skipping white space, and moves only on success. It
  // does not look at what follows: in "nullx" the word matches and the caller then fails on the x.
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  JsonValue value() {
    const char c = peek();
    if (c == '{') return JsonValue{object()};
    if (c == '[') return JsonValue{array()};
    if (c == '"') return JsonValue{string()};
    if (literal("null")) return JsonValue{nullptr};
    if (literal("true")) return JsonValue{true};
    if (literal("false")) return JsonValue{false};
    // Whatever starts no other kind ends up here, so a stray character is reported by number() as
    // "expected a value".
    return JsonValue{number()};
  }

  JsonValue::Object object() {
    expect('{');
    JsonValue::Object members;
    if (peek() == '}') {
      ++at_;
      return members;
    }
    for (;;) {
      // After a comma a name must follow, so a trailing comma as in {"a":1,} fails here.
      if (peek() != '"') fail("expected a member name");
      std::string key = string();
      expect(':');
      // emplace leaves an existing member untouched and returns false, which turns a repeated name
      // into an error instead of a silently dropped value.
      if (!members.emplace(key, value()).second) fail("member " + key + " twice");
      if (peek() == '}') break;
      expect(',');
    }
    ++at_;
    return members;
  }

  JsonValue::Array array() {
    expect('[');
    JsonValue::Array items;
    if (peek() == ']') {
      ++at_;
      return items;
    }
    for (;;) {
      items.push_back(value());
      if (peek() == ']') break;
      expect(',');
    }
    ++at_;
    return items;
  }

  std::int64_t number() {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') fail("expected a value");
    // A zero may stand alone or after a minus sign, but not before another digit: 0 and -0 pass,
    // 01 and -01 fail.
    if (text_[at_] == '0' && at_ + 1 < text_.size() && text_[at_ + 1] >= '0' && text_[at_ + 1] <= '9') {
      fail("leading zero");
    }
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) fail("not an integer");
    return std::stoll(std::string(text_.substr(start, at_ - start)));
  }

  unsigned hex4() {
    if (at_ + 4 > text_.size()) fail("short \\u escape");
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') code |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') code |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= unsigned(c - 'A' + 10);
      else fail("bad \\u escape");
    }
    return code;
  }

  // Codes below 0x80 stay one byte; larger ones put their high bits in the lead byte and six bits
  // in each byte after it. For example, 0xE9 becomes C3 A9.
  static void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }

  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) fail("unterminated string");
      // The unsigned type keeps UTF-8 bytes from 0x80 up out of the control character test below,
      // where a signed char would be negative. Such bytes are copied as they stand, without a
      // check of their encoding.
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return out;
      if (c < 0x20) fail("raw control character in a string");
      if (c != '\\') {
        out += char(c);
        continue;
      }
      if (at_ >= text_.size()) fail("unterminated escape");
      switch (text_[at_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = hex4();
          if (code >= 0xD800 && code < 0xDC00) {
            if (!literal("\\u")) fail("lone high surrogate");
            const unsigned low = hex4();
            if (low < 0xDC00 || low >= 0xE000) fail("bad low surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            fail("lone low surrogate");
          }
          appendUtf8(out, code);
          break;
        }
        default: fail("unknown escape");
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

template <class T>
const T& as(const JsonValue& v, const char* kind) {
  // The reference points into v, so it is valid only while that value lives unchanged.
  if (const T* p = std::get_if<T>(&v.value)) return *p;
  throw std::runtime_error(std::string("JSON value is not ") + kind);
}

}  // namespace

bool JsonValue::boolean() const { return as<bool>(*this, "a boolean"); }
std::int64_t JsonValue::number() const { return as<std::int64_t>(*this, "a number"); }
const std::string& JsonValue::string() const { return as<std::string>(*this, "a string"); }
const JsonValue::Array& JsonValue::array() const { return as<Array>(*this, "an array"); }
const JsonValue::Object& JsonValue::object() const { return as<Object>(*this, "an object"); }

const JsonValue& JsonValue::operator[](const std::string& key) const {
  // A value that is not an object throws in object(), before the lookup starts.
  const Object& members = object();
  auto found = members.find(key);
  if (found == members.end()) throw std::runtime_error("JSON object has no member " + key);
  return found->second;
}

JsonValue parseJson(std::string_view text) { return Parser(text).document(); }

}  // namespace tunepak::testing
