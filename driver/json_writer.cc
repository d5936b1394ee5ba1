/*
 * Builds JSON text by appending to one string, placing the commas as it goes. Each value passes
 * through before_value, which looks at the innermost open object or array and at the flag that key
 * sets. Nothing checks the nesting or the use of keys, so callers must pair each begin with its
 * end.
 */
#include "driver/json_writer.h"

namespace driver {

void JsonWriter::before_value() {
  // A value after its key takes no comma, because the key's own string has already passed through
  // here and taken one.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_value_.empty()) {
    if (has_value_.back()) out_ += ',';
    has_value_.back() = true;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  has_value_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  if (!has_value_.empty()) has_value_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  has_value_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  if (!has_value_.empty()) has_value_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::format(std::string_view name, int version) {
  key("format").begin_object().field("name", name).field("version", version);
  return end_object();
}

JsonWriter& JsonWriter::key(std::string_view name) {
  string(name);
  out_ += ':';
  // Set only after string has run, for its before_value would clear the flag and leave a comma
  // between the colon and the value.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view bytes) {
  before_value();
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  for (const char letter : bytes) {
    const auto byte = static_cast<unsigned char>(letter);
    switch (byte) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (byte < 0x20 || byte >= 0x7F) {
          out_ += "\\u00";
          out_ += kHex[byte >> 4];
          out_ += kHex[byte & 0xF];
        } else {
          out_ += letter;
        }
        break;
    }
  }
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

void JsonWriter::clear() {
  out_.clear();
  has_value_.clear();
  after_key_ = false;
}

}  // namespace driver
