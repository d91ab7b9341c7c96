// A small writer of JSON text: objects, arrays, integers, booleans, null and
// strings. Output is pure ASCII, indented by two spaces per level; a
// container opened Inline is written on one line with everything in it.
//
// Strings are byte strings read as Latin-1, the character set of MOD names:
// `"` and `\` are escaped, as are the control characters (the usual \b \f \n
// \r \t, the others as \u00XX), 0x7F and every byte from 0x80 up, which
// becomes \u0080..\u00FF, the Latin-1 character of that byte value. Text
// such as a file name can be read as UTF-8 instead: each well-formed
// sequence becomes its character (\uXXXX, a surrogate pair above U+FFFF),
// and any other byte from 0x80 up its Latin-1 character as above.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tunepak::inspect {

class JsonWriter {
 public:
  enum class Layout { Block, Inline };

  void beginObject(Layout layout = Layout::Block);
  void endObject();
  void beginArray(Layout layout = Layout::Block);
  void endArray();

  // The next member's name; must come before each value inside an object.
  JsonWriter& key(std::string_view name);

  void value(std::uint64_t number);
  void value(std::int64_t number);
  void value(unsigned number) { value(std::uint64_t{number}); }
  void value(int number) { value(std::int64_t{number}); }
  void value(bool truth);
  void value(std::string_view latin1);
  void value(const char* latin1) { value(std::string_view(latin1)); }
  void valueUtf8(std::string_view text);
  void null();

  // The text written so far; complete once every container is closed.
  const std::string& text() const { return text_; }

 private:
  struct Level {
    bool inlined = false;
    bool empty = true;
  };

  void beforeValue();
  void open(char bracket, Layout layout);
  void close(char bracket);
  void newline();

  std::string text_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

// A quoted JSON string, escaped as above.
std::string jsonString(std::string_view latin1);
std::string jsonStringUtf8(std::string_view text);

}  // namespace tunepak::inspect
