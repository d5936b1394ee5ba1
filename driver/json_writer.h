// A JSON document written as it is built, for scripts that read what a run
// did: objects, arrays, strings, numbers, true, false and null, with every
// string escaped so that any bytes at all give valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace driver {

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The name of the next value inside an object.
  JsonWriter& key(std::string_view name);
  // Bytes from 0x80 up stand for themselves as \u0080 to \u00FF: names and
  // texts on a return are bytes of the PC, not UTF-8, and a script gets each
  // byte back as one character.
  JsonWriter& string(std::string_view bytes);
  JsonWriter& number(std::int64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();

  // The "format" field that opens each document: what it is and the
  // version of its keys, so that a script can tell what it reads.
  JsonWriter& format(std::string_view name, int version);

  template <typename Value>
  JsonWriter& field(std::string_view name, const Value& value) {
    key(name);
    return put(value);
  }

  const std::string& text() const { return out_; }
  // Starts a new document, as for the next line of a report.
  void clear();

 private:
  JsonWriter& put(std::string_view value) { return string(value); }
  JsonWriter& put(const std::string& value) { return string(value); }
  JsonWriter& put(const char* value) { return string(value); }
  JsonWriter& put(bool value) { return boolean(value); }
  template <typename Integer>
  JsonWriter& put(Integer value) {
    return number(static_cast<std::int64_t>(value));
  }
  void before_value();

  std::string out_;
  // For each open object or array: whether it holds a value yet.
  std::vector<bool> has_value_;
  bool after_key_ = false;
};

}  // namespace driver
