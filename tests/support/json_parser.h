// A strict JSON parser for tests: reads what a program printed so that a
// test can compare it value by value. Strings come back in UTF-8; numbers
// must be integers. Any syntax error throws std::runtime_error naming the
// offset.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tunepak::testing {

struct JsonValue {
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue>;
  std::variant<std::nullptr_t, bool, std::int64_t, std::string, Array, Object> value;

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
  // Each throws std::runtime_error when the value is of another kind.
  bool boolean() const;
  std::int64_t number() const;
  const std::string& string() const;
  const Array& array() const;
  const Object& object() const;
  // The member `key` of an object; throws when there is none.
  const JsonValue& operator[](const std::string& key) const;
  const JsonValue& operator[](std::size_t index) const { return array().at(index); }
  bool has(const std::string& key) const { return object().count(key) != 0; }
};

// The one value that `text` holds, with nothing but white space around it.
JsonValue parseJson(std::string_view text);

}  // namespace tunepak::testing
