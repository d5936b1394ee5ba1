/*
 * Tells a return file as text or JSON, and makes such a file's bytes from that text. Going out,
 * ItemReader walks the stream through a Window, from header to summary to records to stray bytes,
 * fields_of turns each item into named values, and dump_file or dump_json writes them. Coming
 * back, make_from_stream splits each line into a Statement, and the handler for its first word
 * reads the fields through a Parser and appends bytes to a MadeBytes. Handlers share one Making,
 * which collects the forms so that fill_links can write their descriptors after the last line.
 * Defaults left out by the dump must match those the handlers start from, or a file would not come
 * back the same.
 */
#include "tools/retfile/return_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <istream>
#include <map>
#include <sstream>
#include <string_view>

#include "convert/summary_block.h"
#include "driver/json_writer.h"
#include "host/ascii.h"

namespace retfile {

// --- Reading --------------------------------------------------------------

// Bytes that make no record are passed on in pieces of this size, so that
// a file of any size is read in a bounded buffer.
constexpr std::size_t kStrayPiece = 64 * 1024;

// The part of a file being looked at: at least as many bytes as asked for
// from the current place, read from the stream as they are needed.
class Window {
 public:
  explicit Window(std::istream& in) : in_(in) {}

  // Makes `size` bytes from the current place readable at data(), or as many
  // as the file has left, and says how many are.
  std::size_t have(std::size_t size) {
    // Moving the unread bytes to the front or growing the buffer makes earlier data() pointers
    // stale, so a caller must fetch data() again after each have().
    if (end_ - start_ < size && !at_end_) {
      std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
      end_ -= start_;
      start_ = 0;
      // A record's length word gives at most 65535, one less than kStrayPiece, so reading records
      // alone never grows the buffer beyond its first size.
      if (buffer_.size() < std::max(size, kStrayPiece)) buffer_.resize(std::max(size, kStrayPiece));
      while (end_ < size && !at_end_) {
        // Asks for as much as the buffer has room for, not only `size`, so that many small records
        // are served from one read.
        in_.read(reinterpret_cast<char*>(buffer_.data() + end_),
                 static_cast<std::streamsize>(buffer_.size() - end_));
        const auto got = static_cast<std::size_t>(in_.gcount());
        end_ += got;
        // A short read at the end of the file sets the stream's fail state but still delivers
        // bytes, so they are counted before the state is looked at.
        at_end_ = got == 0 || !in_;
      }
    }
    // The buffer often holds more than was asked for, so the answer is capped at `size`; a smaller
    // answer means the stream has ended.
    return std::min(size, end_ - start_);
  }
  const std::uint8_t* data() const { return buffer_.data() + start_; }
  // The caller must have had `size` bytes confirmed by have() first: start_ may not pass end_, or
  // the unsigned end_ - start_ would wrap to a huge count.
  void take(std::size_t size) {
    start_ += size;
    offset_ += size;
  }
  std::size_t offset() const { return offset_; }
  // Asks bad() and not fail(), because reading up to the end of a file sets the fail bit too, and
  // that is no error.
  bool failed() const { return in_.bad(); }

 private:
  std::istream& in_;
  std::vector<std::uint8_t> buffer_;
  // The unread bytes are those of buffer_ from start_ up to but not including end_; what lies
  // outside is spent or not yet filled.
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t offset_ = 0;  // of data() in the file
  // Once set it stays set, and have() then answers from the buffer alone.
  bool at_end_ = false;
};

namespace {

using convert::decode_descriptor;
using convert::encode_descriptor;
using convert::FormDescriptor;
using convert::kAmountSize;
using convert::kBlankSummary;
using convert::kDescriptorSize;
using convert::kFormKind;
using convert::kFormRecordLength;
using convert::kHeaderKind;
using convert::kHeaderKindOffset;
using convert::kHeaderRecordSize;
using convert::kLengthWordSize;
using convert::kLineHeadLength;
using convert::kLineKind;
using convert::kLineNumberOffset;
using convert::kLinkOffset;
using convert::kMinRecordLength;
using convert::kNewSummaryBlockSize;
using convert::kOldSummaryBlockSize;
using convert::kSummaryHeadSize;
using convert::kSummaryKind;
using convert::kValueKindOffset;
using convert::kValueOffset;
using convert::read_i32;
using convert::read_u16;
using convert::write_i32;
using convert::write_u16;

// Writes two lower-case digits a byte, the high half first, so 0x0A becomes "0a"; Parser::hex_text
// reads this form back.
std::string hex_of(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0F]);
  }
  return text;
}

bool all_zero(const std::uint8_t* data, std::size_t size) {
  return std::all_of(data, data + size, [](std::uint8_t byte) { return byte == 0; });
}

// A kind byte as the letter it usually is, or as a number.
std::string kind_text(std::uint8_t kind) {
  // Only letters are shown as themselves. The byte 76 gives "L", but the byte 53, the character
  // '5', gives "53", so digits in the text are always a number to Parser::kind.
  if (std::isalpha(kind) != 0) return std::string(1, static_cast<char>(kind));
  return std::to_string(kind);
}

// The block a summary has when nothing is said about it: zeros, for 1989 with kBlankSummary at the
// front. fields_of compares with it and make_summary starts from it, so a block left out of the
// dump is restored exactly.
Bytes blank_summary(Year year) {
  Bytes block(summary_block_size(year), 0);
  if (year == Year::y1989) {
    std::copy(kBlankSummary.begin(), kBlankSummary.end(), block.begin());
  }
  return block;
}

// True when the value is bytes from 0x20 to 0x7E closed by a single zero. A zero further in fails
// the range test, so the text alone, with make_line adding the zero, rebuilds the value. A lone
// zero byte counts as empty text.
bool printable_text(const std::uint8_t* value, std::size_t size) {
  if (size == 0 || value[size - 1] != 0) return false;
  return std::all_of(value, value + size - 1,
                     [](std::uint8_t byte) { return byte >= 0x20 && byte < 0x7F; });
}

std::string quoted(const std::uint8_t* text, std::size_t size) {
  std::string out = "\"";
  for (std::size_t i = 0; i < size; ++i) {
    const char letter = static_cast<char>(text[i]);
    // Only these two need a backslash, as line_fields lets nothing outside 0x20 to 0x7E through as
    // text. The value a"b is written "a\"b".
    if (letter == '"' || letter == '\\') out.push_back('\\');
    out.push_back(letter);
  }
  return out + "\"";
}

// Fills the fields of a piece into the storage of the piece before, so
// that telling a file of any size takes no allocation per record.
class FieldFiller {
 public:
  // Only the count is reset. The old entries of f_.fields stay, with the storage their strings
  // have gained, and next() hands them out again.
  FieldFiller(ItemFields& fields, const char* word) : f_(fields) {
    f_.word = word;
    f_.count = 0;
  }

  // A field marked at_default is skipped by dump_file, while dump_json writes it all the same.
  void number(const char* name, std::int64_t value, bool at_default = false) {
    FieldValue& field = next(name, FieldValue::Kind::number, at_default);
    field.number = value;
  }
  void bytes(const char* name, FieldValue::Kind kind, const std::uint8_t* data, std::size_t size,
             bool at_default = false) {
    FieldValue& field = next(name, kind, at_default);
    field.bytes.assign(reinterpret_cast<const char*>(data), size);
  }
  // Without a usual kind the field is never at its default, so a record's kind is always told.
  void kind(std::uint8_t kind, std::optional<std::uint8_t> usual) {
    FieldValue& field = next("kind", FieldValue::Kind::kind_byte, usual && kind == *usual);
    field.number = kind;
  }

 private:
  // Hands out the next slot and adds one only when the piece has more fields than any before it.
  // Every member is set, since the slot may hold a value from an earlier piece. The reference
  // lasts until the next call, which may move the vector.
  FieldValue& next(const char* name, FieldValue::Kind kind, bool at_default) {
    if (f_.count == f_.fields.size()) f_.fields.emplace_back();
    FieldValue& field = f_.fields[f_.count++];
    field.name = name;
    field.kind = kind;
    field.number = 0;
    field.bytes.clear();
    field.at_default = at_default;
    return field;
  }

  ItemFields& f_;
};

void form_fields(FieldFiller& fill, const std::uint8_t* record, std::size_t size) {
  // The descriptor follows the two-byte length word and the kind byte. The reader calls a record a
  // form only when it has kFormRecordLength bytes or more, so the descriptor is there in full.
  const FormDescriptor descriptor = decode_descriptor(record + 3);
  fill.number("form_type", descriptor.form_type);
  fill.number("instance", descriptor.instance);
  fill.number("parent_type", descriptor.parent_type);
  fill.number("parent_instance", descriptor.parent_instance);
  fill.number("parent_line", descriptor.parent_line);
  fill.number("parent_line2", descriptor.parent_line2);
  // The links are told without a default, even when they are -1. A dumped text therefore gives all
  // four of them, and fill_links leaves them as they were in the file.
  fill.number("next_same_type", descriptor.next_same_type);
  fill.number("first_child", descriptor.first_child);
  fill.number("prev_sibling", descriptor.prev_sibling);
  fill.number("next_sibling", descriptor.next_sibling);
  // Zeros are what make_form puts in for these when they are not given, so an all-zero run may be
  // left out of the text.
  const auto carried = [&](const char* name, const auto& bytes) {
    fill.bytes(name, FieldValue::Kind::hex, bytes.data(), bytes.size(),
               all_zero(bytes.data(), bytes.size()));
  };
  carried("bytes6", descriptor.carried_6);
  carried("bytes12", descriptor.carried_12);
  carried("bytes40", descriptor.carried_40);
  if (size > kFormRecordLength) {
    fill.bytes("extra", FieldValue::Kind::hex, record + kFormRecordLength,
               size - kFormRecordLength);
  }
}

void line_fields(FieldFiller& fill, const std::uint8_t* record, std::size_t size) {
  const std::uint8_t kind = record[kValueKindOffset];
  const std::uint8_t* value = record + kValueOffset;
  // What follows the fixed part is the value, and its size is not stored apart: it comes from the
  // record's length.
  const std::size_t value_size = size - kValueOffset;
  fill.number("line_number", read_u16(record + kLineNumberOffset));
  fill.number("value_kind", kind);
  fill.number("link", record[kLinkOffset]);
  // The top bit of the kind is ignored: 0x85 & 0x7F is 5 and counts as an amount, 0x81 gives 1 and
  // does not. A value of any other size than kAmountSize falls through to text or hex, so that no
  // byte is lost.
  if ((kind & 0x7F) >= 5 && value_size == kAmountSize) {
    fill.number("amount", read_i32(value));
  } else if (printable_text(value, value_size)) {
    fill.bytes("text", FieldValue::Kind::text, value, value_size - 1);
  } else if (value_size > 0) {
    // An empty value adds no field, and make_line writes an empty value when it finds none.
    fill.bytes("value", FieldValue::Kind::hex, value, value_size);
  }
}

std::string field_text(const FieldValue& field) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(field.bytes.data());
  switch (field.kind) {
    case FieldValue::Kind::number:
      return std::to_string(field.number);
    case FieldValue::Kind::kind_byte:
      return kind_text(static_cast<std::uint8_t>(field.number));
    case FieldValue::Kind::text:
      return quoted(data, field.bytes.size());
    case FieldValue::Kind::hex:
      return hex_of(data, field.bytes.size());
  }
  return "";
}

// --- Parsing -------------------------------------------------------------

struct Field {
  std::string value;
  // Set when a handler reads the field; Parser::finish refuses a statement that still has one
  // unset.
  bool used = false;
};

// One line taken apart at its blanks. The line "form instance=2" has the word "form" and a field
// "instance" with the value "2"; "year 1988" has the bare value "1988".
struct Statement {
  std::string word;
  // Looked up by the names the handlers give, without a copy of each.
  std::map<std::string, Field, std::less<>> fields;
  std::string bare;  // a value without a name, as in "stray 00ff"
};

// Where the first blank (a space or a tab) at or after `from` is, and the
// first other character: a loop, for a text of gigabytes is read through
// them character by character.
std::size_t blank_at(const std::string& line, std::size_t from) {
  for (std::size_t at = from; at < line.size(); ++at) {
    if (line[at] == ' ' || line[at] == '\t') return at;
  }
  return std::string::npos;
}

std::size_t non_blank_at(const std::string& line, std::size_t from) {
  for (std::size_t at = from; at < line.size(); ++at) {
    if (line[at] != ' ' && line[at] != '\t') return at;
  }
  // Also the answer when `from` is already at the end, which ends parse_statement's loop after a
  // quoted value that closes the line.
  return std::string::npos;
}

// Reads the quoted text of field `name` from the quote at line[at] to its
// closing quote, a backslash taking the next character as it stands and
// \xNN a byte, and leaves `at` after it.
bool read_quoted(const std::string& line, std::size_t& at, const std::string& name,
                 std::string& value, std::string& error) {
  ++at;
  while (at < line.size()) {
    const char letter = line[at++];
    if (letter == '"') return true;
    if (letter != '\\') {
      value.push_back(letter);
      continue;
    }
    if (at >= line.size()) break;
    const char escaped = line[at++];
    // With fewer than two characters left on the line, \x is taken as a plain escaped x. Otherwise
    // two hex digits must follow: \x41 puts in the byte 0x41, an A.
    if (escaped != 'x' || at + 2 > line.size()) {
      value.push_back(escaped);
      continue;
    }
    unsigned byte = 0;
    const auto [end, ec] = std::from_chars(line.data() + at, line.data() + at + 2, byte, 16);
    // from_chars stops without an error at the first character that is no digit, so "4g" would
    // pass as 4 if `end` were not checked as well.
    if (ec != std::errc() || end != line.data() + at + 2) {
      error = "bad \\x escape in " + name;
      return false;
    }
    value.push_back(static_cast<char>(byte));
    at += 2;
  }
  error = "text of " + name + " has no closing quote";
  return false;
}

// Reads the value of field `name` at line[at], quoted or a word, and leaves
// `at` after it; a quoted value is marked so that it is told from a number.
bool read_value(const std::string& line, std::size_t& at, const std::string& name,
                std::string& value, std::string& error) {
  if (at < line.size() && line[at] == '"') {
    if (!read_quoted(line, at, name, value, error)) return false;
    // The quote put back in front is the mark Parser::text looks for. It also makes number="12"
    // fail, since the stored value starts with a quote and not a digit.
    value.insert(value.begin(), '"');
    return true;
  }
  // When no blank follows, `end` is npos: substr then takes the rest of the line, and `at` becomes
  // npos, which ends the caller's loop. Nothing after the '=' gives an empty value.
  const std::size_t end = blank_at(line, at);
  value = line.substr(at, end - at);
  at = end;
  return true;
}

// The line must hold at least one character that is not a blank, or substr would throw at npos;
// make_from_stream skips the other lines.
bool parse_statement(const std::string& line, Statement& statement, std::string& error) {
  std::size_t at = non_blank_at(line, 0);
  const auto word_end = blank_at(line, at);
  statement.word = line.substr(at, word_end - at);
  at = word_end;
  while (at != std::string::npos) {
    at = non_blank_at(line, at);
    if (at == std::string::npos) break;
    const std::size_t equals = line.find('=', at);
    const std::size_t space = blank_at(line, at);
    // A '=' belongs to this piece only if it comes before the next blank. In "year 1988 a=1" the
    // '=' lies after the blank behind 1988, so 1988 is a bare value.
    if (equals == std::string::npos || (space != std::string::npos && space < equals)) {
      // Only one bare value fits a statement. Whether its word takes one at all is decided later,
      // from kStatementKinds.
      if (!statement.bare.empty()) {
        error = "unexpected \"" + line.substr(at, space - at) + "\"";
        return false;
      }
      statement.bare = line.substr(at, space - at);
      at = space;
      continue;
    }
    const std::string name = line.substr(at, equals - at);
    std::string value;
    at = equals + 1;
    if (!read_value(line, at, name, value, error)) return false;
    // A repeated name is refused here, for the map keeps one value a name and the first would be
    // lost without a word.
    if (statement.fields.count(name) != 0) {
      error = "field " + name + " given twice";
      return false;
    }
    statement.fields[name] = Field{value, false};
  }
  return true;
}

// Where a line's comment begins: at its first '#' outside quoted text,
// where a backslash takes the next character as it stands.
std::size_t comment_start(const std::string& line) {
  bool quoted = false;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char letter = line[at];
    if (quoted && letter == '\\') {
      // Skips the escaped character, so that \" does not end the quoted text. In a line such as
      // text="a#b" # note, the first '#' is kept and the cut is made at the second.
      ++at;
    } else if (letter == '"') {
      quoted = !quoted;
    } else if (letter == '#' && !quoted) {
      return at;
    }
  }
  // A quote left open hides every later '#', so the line stays whole and read_quoted reports the
  // missing quote.
  return line.size();
}

class Parser {
 public:
  // Reads fields by name for the handlers. A field that is not there is no failure and leaves
  // `out` untouched, so a handler sets its defaults first. Each read marks its field as used, and
  // finish() comes after the last read. When a call returns false, the error has been set.
  Parser(Statement& statement, std::string& error) : s_(statement), error_(error) {}

  // A whole number in [low, high]; decimal, or hexadecimal after 0x.
  bool number(std::string_view name, long low, long high, long& out) {
    auto found = s_.fields.find(name);
    if (found == s_.fields.end()) return true;
    found->second.used = true;
    const std::string& text = found->second.value;
    // Read wider than any field, so that one out of range is told so on
    // every system, whatever the width of its long.
    std::int64_t value = 0;
    std::from_chars_result parsed{};
    // from_chars takes no 0x prefix, so it is stepped over by hand: "0x1F" is read from "1F" as
    // 31. A bare "0x" goes the decimal way, stops at the x and is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      parsed = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
    } else {
      parsed = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    }
    // The error code catches an empty text and a number beyond 64 bits; the pointer catches
    // anything left over, as in "12a".
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
      error_ = std::string(name) + " must be a number, not \"" + text + "\"";
      return false;
    }
    if (value < low || value > high) {
      error_ = std::string(name) + " must be between " + std::to_string(low) + " and " +
               std::to_string(high) + ", not " + text;
      return false;
    }
    // The value lies between two longs by now, so the cast cannot change it.
    out = static_cast<long>(value);
    return true;
  }

  // A kind byte: one letter, or a number.
  bool kind(std::string_view name, long& out) {
    auto found = s_.fields.find(name);
    if (found == s_.fields.end()) return true;
    const std::string& text = found->second.value;
    // kind=L gives 76, the letter's own byte, while kind=7 is no letter and gives the number 7. A
    // quoted letter is two characters long with its mark, and number() refuses it.
    if (text.size() == 1 && std::isalpha(static_cast<unsigned char>(text[0])) != 0) {
      found->second.used = true;
      out = static_cast<unsigned char>(text[0]);
      return true;
    }
    return number(name, 0, 255, out);
  }

  bool hex(std::string_view name, Bytes& out, std::optional<std::size_t> exact = {}) {
    auto found = s_.fields.find(name);
    if (found == s_.fields.end()) return true;
    found->second.used = true;
    return hex_text(name, found->second.value, out, exact);
  }

  // Apart from hex() so that make_stray can pass its bare value, which is no field; `name` serves
  // only the messages. An empty text is valid and gives no bytes, unless `exact` asks for some.
  bool hex_text(std::string_view name, const std::string& text, Bytes& out,
                std::optional<std::size_t> exact = {}) {
    if (text.size() % 2 != 0) {
      error_ = std::string(name) + " must have an even number of hex digits";
      return false;
    }
    // The handler's default bytes go here, so a given value replaces them and is never added to
    // them.
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
      unsigned byte = 0;
      const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
      // As "0g" would be read as 0 up to the g, both digits must have been taken.
      if (ec != std::errc() || end != text.data() + i + 2) {
        error_ = std::string(name) + " holds \"" + text.substr(i, 2) + "\", which is not hex";
        return false;
      }
      out.push_back(static_cast<std::uint8_t>(byte));
    }
    if (exact && out.size() != *exact) {
      error_ = std::string(name) + " must be " + std::to_string(*exact) + " bytes, not " +
               std::to_string(out.size());
      return false;
    }
    return true;
  }

  bool text(std::string_view name, std::optional<std::string>& out) {
    auto found = s_.fields.find(name);
    if (found == s_.fields.end()) return true;
    found->second.used = true;
    if (found->second.value.empty() || found->second.value[0] != '"') {
      error_ = std::string(name) + " must be quoted text";
      return false;
    }
    // Drops the mark. An empty quoted text sets `out` to an empty string, which make_line tells
    // from an `out` never set.
    out = found->second.value.substr(1);
    return true;
  }

  // Does not mark the field as used, so asking for a field never makes finish() accept it.
  bool has(std::string_view name) const { return s_.fields.count(name) != 0; }

  // Every field must have been understood.
  bool finish() {
    for (const auto& [name, field] : s_.fields) {
      if (!field.used) {
        error_ = "unknown field \"" + name + "\" for " + s_.word;
        return false;
      }
    }
    return true;
  }

 private:
  Statement& s_;
  std::string& error_;
};

// A form whose record is already in the output, but with zeros where its descriptor belongs until
// fill_links writes it.
struct PendingForm {
  std::uint64_t offset;  // where its record starts in the output
  FormDescriptor descriptor;
  // True for each link the text gave itself; fill_links works out only the others.
  bool has_next_same_type, has_first_child, has_prev_sibling, has_next_sibling;
};

void append(MadeBytes& out, const Bytes& more) {
  out.append(more.data(), more.size());
}

// Fills the links a text left out: each form's same-type chain, and with
// "autolink" its children and siblings from the parent keys.
void fill_links(MadeBytes& out, std::vector<PendingForm>& forms, bool autolink) {
  // A link is the 16-bit index of a form among the forms alone, counted from 0 in the order of the
  // text.
  const auto count = static_cast<std::int16_t>(forms.size());
  for (std::int16_t i = 0; i < count; ++i) {
    FormDescriptor& descriptor = forms[i].descriptor;
    if (!forms[i].has_next_same_type) {
      // A form with no later one of its type points at itself. Forms of types 1, 2 and 1 get the
      // links 2, 1 and 2.
      descriptor.next_same_type = i;
      for (std::int16_t j = static_cast<std::int16_t>(i + 1); j < count; ++j) {
        if (forms[j].descriptor.form_type == descriptor.form_type) {
          descriptor.next_same_type = j;
          break;
        }
      }
    }
  }
  if (autolink) {
    // For each form, the child linked to it most recently, or -1 while it has none.
    std::vector<std::int16_t> last_child(forms.size(), -1);
    for (std::int16_t child_index = 0; child_index < count; ++child_index) {
      const FormDescriptor& child = forms[child_index].descriptor;
      std::int16_t parent = -1;
      for (std::int16_t parent_index = 0; parent_index < count; ++parent_index) {
        // A form is never its own parent. The search does not stop at a match, so if several forms
        // share the type and instance, the last of them is the parent.
        if (parent_index != child_index &&
            forms[parent_index].descriptor.form_type == child.parent_type &&
            forms[parent_index].descriptor.instance == child.parent_instance) {
          parent = parent_index;
        }
      }
      // Without a parent in the text, the form keeps the sibling links it was given or the -1 that
      // make_form sets.
      if (parent < 0) continue;
      const std::int16_t previous = last_child[parent];
      // Children are met in the order of the text. If forms 1 and 2 both belong to form 0, form 0
      // gets first_child 1, then form 1 gets next_sibling 2 and form 2 gets prev_sibling 1.
      if (previous < 0) {
        if (!forms[parent].has_first_child) forms[parent].descriptor.first_child = child_index;
      } else {
        if (!forms[previous].has_next_sibling)
          forms[previous].descriptor.next_sibling = child_index;
        if (!forms[child_index].has_prev_sibling)
          forms[child_index].descriptor.prev_sibling = previous;
      }
      last_child[parent] = child_index;
    }
  }
  std::array<std::uint8_t, kDescriptorSize> encoded{};
  // Runs with or without autolink, as every form record still has zeros for its descriptor.
  for (const PendingForm& form : forms) {
    encode_descriptor(form.descriptor, encoded.data());
    // The 3 steps over the length word and the kind byte, which make_form has already written.
    out.rewrite(form.offset + 3, encoded.data(), encoded.size());
  }
}

// --- Statements ----------------------------------------------------------

// What the statements read so far have built.
struct Making {
  explicit Making(MadeBytes& into) : out(into) {}
  Year year = Year::y1988;
  // Kept apart from `year`, which starts as the caller's default, so that the result can say
  // whether the text itself named a year.
  std::optional<Year> year_given;
  bool autolink = false;
  MadeBytes& out;
  // In the order of the text; a form's place here is the number that links use.
  std::vector<PendingForm> forms;
};

// Writes the length as given and does not compare it with the bytes that follow, so a header or
// summary with an odd length word can be made again. Callers keep both numbers in range for the
// casts.
Bytes record_head(long length, long kind) {
  Bytes record(3);
  write_u16(record.data(), static_cast<std::uint16_t>(length));
  record[2] = static_cast<std::uint8_t>(kind);
  return record;
}

// Each handler takes one statement into `m`; false, with `error` set, for a
// statement it cannot take.
bool make_year(const Statement& statement, Parser& parser, Making& making, std::string& error) {
  if (statement.bare == "1988") {
    making.year = Year::y1988;
  } else if (statement.bare == "1989") {
    making.year = Year::y1989;
  } else {
    error = "year must be 1988 or 1989";
    return false;
  }
  // The year sets the size and default of a summary block when the summary is made, so a year line
  // acts only on the summaries after it.
  making.year_given = making.year;
  return parser.finish();
}

bool make_autolink(const Statement& statement, Parser& parser, Making& making, std::string& error) {
  // May stand anywhere in the text, as the flag is looked at only after the last line.
  making.autolink = true;
  if (!statement.bare.empty() || !parser.finish()) {
    error = "autolink takes nothing";
    return false;
  }
  return true;
}

bool make_header(const Statement&, Parser& parser, Making& making, std::string&) {
  long length = kHeaderRecordSize;
  long kind = kHeaderKind;
  // A header always takes kHeaderRecordSize bytes in the output. The "length" field changes only
  // what its length word says.
  Bytes data(kHeaderRecordSize - 3, 0);
  if (!parser.number("length", 0, 65535, length) || !parser.kind("kind", kind) ||
      !parser.hex("data", data, kHeaderRecordSize - 3) || !parser.finish()) {
    return false;
  }
  append(making.out, record_head(length, kind));
  append(making.out, data);
  return true;
}

bool make_summary(const Statement&, Parser& parser, Making& making, std::string&) {
  long length = kSummaryHeadSize;
  long kind = kSummaryKind;
  Bytes block = blank_summary(making.year);
  if (!parser.number("length", 0, 65535, length) || !parser.kind("kind", kind) ||
      !parser.hex("block", block, summary_block_size(making.year)) || !parser.finish()) {
    return false;
  }
  append(making.out, record_head(length, kind));
  // ItemReader expects a block only after a summary of this kind; bytes written after another kind
  // would be read as records.
  if (kind == kSummaryKind) append(making.out, block);
  return true;
}

bool make_form(const Statement&, Parser& parser, Making& making, std::string& error) {
  // In the order of kNames. -1 stands for no child or sibling, and the 0 for next_same_type never
  // reaches the file, as fill_links replaces it when the text gives none.
  long values[10] = {1, 1, 0, 0, 0, 0, 0, -1, -1, -1};
  static constexpr const char* kNames[10] = {
      "form_type",    "instance",       "parent_type", "parent_instance", "parent_line",
      "parent_line2", "next_same_type", "first_child", "prev_sibling",    "next_sibling"};
  for (int i = 0; i < 10; ++i) {
    // The first six values are stored in a byte each, the last four as signed 16-bit numbers, and
    // the limits keep the casts below from cutting anything off.
    const bool link = i >= 6;
    if (!parser.number(kNames[i], link ? -32768 : 0, link ? 32767 : 255, values[i])) return false;
  }
  // The sizes given to hex() keep the copies into the descriptor's arrays within bounds; only
  // `extra` may have any length.
  Bytes b6(4, 0), b12(22, 0), b40(4, 0), extra;
  if (!parser.hex("bytes6", b6, 4) || !parser.hex("bytes12", b12, 22) ||
      !parser.hex("bytes40", b40, 4) || !parser.hex("extra", extra)) {
    return false;
  }
  // The length word has 16 bits and counts the whole record, head and extra bytes included.
  if (kFormRecordLength + extra.size() > 65535) {
    error = "extra is too long";
    return false;
  }
  // The offset must be taken before anything is appended, while the output's size is still the
  // place where this record will start.
  PendingForm form{making.out.size(),
                   {},
                   parser.has("next_same_type"),
                   parser.has("first_child"),
                   parser.has("prev_sibling"),
                   parser.has("next_sibling")};
  if (!parser.finish()) return false;
  FormDescriptor& descriptor = form.descriptor;
  descriptor.form_type = static_cast<std::uint8_t>(values[0]);
  descriptor.instance = static_cast<std::uint8_t>(values[1]);
  descriptor.parent_type = static_cast<std::uint8_t>(values[2]);
  descriptor.parent_instance = static_cast<std::uint8_t>(values[3]);
  descriptor.parent_line = static_cast<std::uint8_t>(values[4]);
  descriptor.parent_line2 = static_cast<std::uint8_t>(values[5]);
  descriptor.next_same_type = static_cast<std::int16_t>(values[6]);
  descriptor.first_child = static_cast<std::int16_t>(values[7]);
  descriptor.prev_sibling = static_cast<std::int16_t>(values[8]);
  descriptor.next_sibling = static_cast<std::int16_t>(values[9]);
  std::copy(b6.begin(), b6.end(), descriptor.carried_6.begin());
  std::copy(b12.begin(), b12.end(), descriptor.carried_12.begin());
  std::copy(b40.begin(), b40.end(), descriptor.carried_40.begin());
  // The descriptor is encoded once every link is known.
  Bytes record(kFormRecordLength, 0);
  write_u16(record.data(), static_cast<std::uint16_t>(kFormRecordLength + extra.size()));
  record[2] = kFormKind;
  append(making.out, record);
  append(making.out, extra);
  making.forms.push_back(form);
  return true;
}

bool make_line(const Statement&, Parser& parser, Making& making, std::string& error) {
  long line_number = 0, link = 0;
  std::optional<std::string> text_value;
  Bytes value;
  long amount = 0;
  const bool has_amount = parser.has("amount");
  // The kind follows from the field given: 5 for an amount, the lowest that line_fields reads back
  // as one, 1 for text, and 0 otherwise. A value_kind in the text replaces it.
  long value_kind = has_amount ? 5 : (parser.has("text") ? 1 : 0);
  if (!parser.number("line_number", 0, 65535, line_number) ||
      !parser.number("value_kind", 0, 255, value_kind) || !parser.number("link", 0, 255, link) ||
      !parser.number("amount", -2147483648L, 2147483647L, amount) ||
      !parser.text("text", text_value) || !parser.hex("value", value) || !parser.finish()) {
    return false;
  }
  // An empty value counts as none, but an empty text counts as text and becomes a single zero
  // byte.
  if (int(has_amount) + int(text_value.has_value()) + int(!value.empty()) > 1) {
    error = "a line holds one of amount, text and value";
    return false;
  }
  if (has_amount) {
    value.assign(kAmountSize, 0);
    write_i32(value.data(), static_cast<std::int32_t>(amount));
  } else if (text_value) {
    value.assign(text_value->begin(), text_value->end());
    // The closing zero that line_fields left out of the text.
    value.push_back(0);
  }
  if (kValueOffset + value.size() > 65535) {
    error = "the value is too long";
    return false;
  }
  Bytes record = record_head(static_cast<long>(kValueOffset + value.size()), kLineKind);
  // record_head makes three bytes; the rest of the fixed part is added as zeros before the fields
  // are set at their offsets.
  record.resize(kValueOffset);
  write_u16(record.data() + kLineNumberOffset, static_cast<std::uint16_t>(line_number));
  record[kValueKindOffset] = static_cast<std::uint8_t>(value_kind);
  record[kLinkOffset] = static_cast<std::uint8_t>(link);
  append(making.out, record);
  append(making.out, value);
  return true;
}

bool make_record(const Statement&, Parser& parser, Making& making, std::string& error) {
  // Kinds run from 0 to 255, so -1 can only mean that none was given.
  long kind = -1;
  Bytes body;
  if (!parser.kind("kind", kind) || !parser.hex("body", body) || !parser.finish()) return false;
  if (kind < 0) {
    error = "record needs a kind";
    return false;
  }
  if (3 + body.size() > 65535) {
    error = "body is too long";
    return false;
  }
  // The bytes go out as given and nothing is added to making.forms, so fill_links neither counts
  // nor changes a form written this way.
  append(making.out, record_head(static_cast<long>(3 + body.size()), kind));
  append(making.out, body);
  return true;
}

bool make_stray(const Statement& statement, Parser& parser, Making& making, std::string&) {
  Bytes bytes;
  if (!parser.hex_text("stray", statement.bare, bytes) || !parser.finish()) return false;
  // No length or kind is put in front, so what is written here is exactly the digits given.
  append(making.out, bytes);
  return true;
}

struct StatementKind {
  std::string_view word;
  bool (*handle)(const Statement&, Parser&, Making&, std::string& error);
  bool takes_bare;  // a value without a name, as the year and the stray bytes have
};

// A new statement needs its handler and an entry here. With takes_bare false, make_from_stream
// refuses a bare value, so the handler need not look for one.
constexpr StatementKind kStatementKinds[] = {
    {"year", make_year, true},      {"autolink", make_autolink, false},
    {"header", make_header, false}, {"summary", make_summary, false},
    {"form", make_form, false},     {"line", make_line, false},
    {"record", make_record, false}, {"stray", make_stray, true},
};

const StatementKind* statement_kind(const std::string& word) {
  for (const StatementKind& kind : kStatementKinds) {
    if (kind.word == word) return &kind;
  }
  return nullptr;
}

}  // namespace

std::size_t summary_block_size(Year year) {
  return year == Year::y1988 ? kOldSummaryBlockSize : kNewSummaryBlockSize;
}

std::optional<Year> year_of_name(const std::string& name) {
  std::string lower;
  for (char letter : name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
  // The size test comes first, for compare would throw if size() - 4 wrapped. Case does not
  // matter: "A.R88" is 1988. Any other ending gives no year.
  if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".r88") == 0) return Year::y1988;
  if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".r89") == 0) return Year::y1989;
  return std::nullopt;
}

ItemReader::ItemReader(std::istream& in, Year year)
    : window_(std::make_unique<Window>(in)), year_(year) {}

// Defined here because unique_ptr can delete a Window only where the class is complete.
ItemReader::~ItemReader() = default;

bool ItemReader::failed() const {
  return window_->failed();
}

bool ItemReader::next(Item& item, const std::uint8_t*& bytes) {
  Window& window = *window_;
  // The last item is passed over only now, so its bytes stay readable between two calls. The
  // pointer given with it is stale from here on.
  window.take(taken_);
  taken_ = 0;
  const auto give = [&](Item::Type type, std::size_t size) {
    item = {type, window.offset(), size};
    bytes = window.data();
    taken_ = size;
    return true;
  };
  if (stage_ == Stage::header) {
    stage_ = Stage::summary;
    // The converter takes the first 41 bytes of a 1988 file as its header
    // whatever they hold; a 1989 file has one only when the 1988 file had.
    const bool has_header =
        year_ == Year::y1988 || (window.have(kHeaderKindOffset + 1) > kHeaderKindOffset &&
                                 window.data()[kHeaderKindOffset] == kHeaderKind);
    if (has_header) {
      if (window.have(kHeaderRecordSize) == kHeaderRecordSize) {
        return give(Item::Type::header, kHeaderRecordSize);
      }
      // A file that ends within its header cannot have a summary or records, so all of it goes out
      // as stray bytes.
      stage_ = Stage::stray;
    }
  }
  if (stage_ == Stage::summary) {
    // Set ahead of the checks: if the summary is cut short, its bytes and all that follow are
    // stray. Only a whole summary leads on to the records.
    stage_ = Stage::stray;
    if (window.have(kSummaryHeadSize) == kSummaryHeadSize) {
      const bool has_block = window.data()[2] == kSummaryKind;
      const std::size_t size = kSummaryHeadSize + (has_block ? summary_block_size(year_) : 0);
      if (window.have(size) == size) {
        stage_ = Stage::records;
        return give(Item::Type::summary, size);
      }
    }
  }
  if (stage_ == Stage::records) {
    if (window.have(kLengthWordSize) == kLengthWordSize) {
      const std::size_t length = read_u16(window.data());
      // The length counts the record from its length word on. One below kMinRecordLength, such as
      // 0, would not get past the record's own head, and one beyond the end of the file cannot be
      // met.
      if (length >= kMinRecordLength && window.have(length) == length) {
        const std::uint8_t kind = window.data()[2];
        Item::Type type = Item::Type::record;
        // A form or line too short for its fixed fields stays a plain record, so form_fields and
        // line_fields never read beyond its end.
        if (kind == kFormKind && length >= kFormRecordLength) type = Item::Type::form;
        if (kind == kLineKind && length >= kLineHeadLength) type = Item::Type::line;
        return give(type, length);
      }
    }
    // Where a record cannot be read, there is no telling where the next one starts, so everything
    // from here on is stray.
    stage_ = Stage::stray;
  }
  if (stage_ == Stage::stray) {
    if (const std::size_t size = window.have(kStrayPiece)) return give(Item::Type::stray, size);
    stage_ = Stage::done;
  }
  // Means the end of the file or a stream that broke; failed() tells which.
  return false;
}

bool walk_file(std::istream& in, Year year, const ItemVisitor& visit) {
  ItemReader reader(in, year);
  Item item{};
  const std::uint8_t* bytes = nullptr;
  while (reader.next(item, bytes)) visit(item, bytes);
  // False says that the stream broke, after the visitor has already seen the items before that
  // point. The bytes a visitor gets are good only during its call.
  return !reader.failed();
}

std::vector<Item> split_file(const Bytes& file, Year year) {
  std::vector<Item> items;
  BytesBuffer buffer(file);
  std::istream in(&buffer);
  walk_file(in, year, [&](const Item& item, const std::uint8_t*) {
    // Stray bytes arrive in pieces, and they are joined here so that the list has one item for
    // them. A run of 100000 bytes comes as 65536 and 34464 and keeps the offset of the first.
    if (item.type == Item::Type::stray && !items.empty() && items.back().type == item.type) {
      items.back().size += item.size;
    } else {
      items.push_back(item);
    }
  });
  return items;
}

// `bytes` must point at the item's full size, and `year` must be the one it was read with, since
// it sets how much of a summary block is compared. `into` is overwritten, so one object can serve
// a whole file.
void fields_of(const Item& item, const std::uint8_t* bytes, Year year, ItemFields& into) {
  switch (item.type) {
    case Item::Type::header: {
      FieldFiller fill(into, "header");
      // At its default when it equals what make_header would write with no length given; the
      // summary's length below follows the same rule.
      fill.number("length", read_u16(bytes), read_u16(bytes) == kHeaderRecordSize);
      fill.kind(bytes[2], kHeaderKind);
      fill.bytes("data", FieldValue::Kind::hex, bytes + 3, kHeaderRecordSize - 3,
                 all_zero(bytes + 3, kHeaderRecordSize - 3));
      break;
    }
    case Item::Type::summary: {
      FieldFiller fill(into, "summary");
      fill.number("length", read_u16(bytes), read_u16(bytes) == kSummaryHeadSize);
      fill.kind(bytes[2], kSummaryKind);
      // The reader includes a block only for the summary kind, so a summary of another kind ends
      // with its head and has no such field.
      if (item.size > kSummaryHeadSize) {
        const Bytes blank = blank_summary(year);
        fill.bytes("block", FieldValue::Kind::hex, bytes + kSummaryHeadSize,
                   item.size - kSummaryHeadSize,
                   std::equal(blank.begin(), blank.end(), bytes + kSummaryHeadSize));
      }
      break;
    }
    case Item::Type::form: {
      FieldFiller fill(into, "form");
      form_fields(fill, bytes, item.size);
      break;
    }
    case Item::Type::line: {
      FieldFiller fill(into, "line");
      line_fields(fill, bytes, item.size);
      break;
    }
    case Item::Type::record: {
      FieldFiller fill(into, "record");
      fill.kind(bytes[2], std::nullopt);
      if (item.size > kMinRecordLength) {
        fill.bytes("body", FieldValue::Kind::hex, bytes + 3, item.size - 3);
      }
      break;
    }
    case Item::Type::stray: {
      FieldFiller fill(into, "stray");
      fill.bytes("bytes", FieldValue::Kind::hex, bytes, item.size);
      break;
    }
  }
}

std::string value_text(const FieldValue& field) {
  return field_text(field);
}

bool dump_file(std::istream& in, Year year, std::ostream& out) {
  // Names the year first, so that making the file again does not hang on the caller's default and
  // a summary gets the right block size.
  out << "year " << (year == Year::y1988 ? "1988" : "1989") << "\n";
  // Set at the first form and never cleared, so the later lines and records are indented. The
  // indent is for the eye only: parse_statement skips leading blanks.
  bool under_form = false;
  bool in_stray = false;
  ItemFields fields;
  const bool read = walk_file(in, year, [&](const Item& item, const std::uint8_t* bytes) {
    fields_of(item, bytes, year, fields);
    if (item.type == Item::Type::stray) {
      // The stray bytes come in pieces but are one line of the text.
      if (!in_stray) out << "stray ";
      in_stray = true;
      out << field_text(fields.fields[0]);
      return;
    }
    if (item.type == Item::Type::form) under_form = true;
    const bool indented =
        under_form && (item.type == Item::Type::line || item.type == Item::Type::record);
    out << (indented ? "  " : "") << fields.word;
    for (const FieldValue& field : fields.all()) {
      // What is left out here is filled in again by the statement's handler.
      if (!field.at_default) out << " " << field.name << "=" << field_text(field);
    }
    out << "\n";
  });
  // Stray bytes are the last thing a file can hold, so their line is closed once the walk is over.
  if (in_stray) out << "\n";
  return read;
}

void value_json(driver::JsonWriter& json, const FieldValue& field) {
  switch (field.kind) {
    case FieldValue::Kind::number:
      json.number(field.number);
      break;
    case FieldValue::Kind::kind_byte:
      if (value_text(field).size() == 1) {
        json.string(value_text(field));
      } else {
        json.number(field.number);
      }
      break;
    case FieldValue::Kind::text:
      json.string(field.bytes);
      break;
    case FieldValue::Kind::hex:
      json.string(value_text(field));
      break;
  }
}

// The version of the keys of dump's JSON.
constexpr int kDumpFormat = 1;

bool dump_json(std::istream& in, Year year, const std::string& file, std::ostream& out) {
  driver::JsonWriter json;
  json.begin_object()
      .format("retfile-dump", kDumpFormat)
      .field("file", file)
      .field("year", year == Year::y1988 ? 1988 : 1989);
  json.key("records").begin_array();
  // The records go out as they are read, each written on its own.
  out << json.text();
  bool first = true;
  ItemFields fields;
  // Records count from 0 after the summary, as the converter counts them.
  int record = 0;
  const bool read = walk_file(in, year, [&](const Item& item, const std::uint8_t* bytes) {
    fields_of(item, bytes, year, fields);
    json.clear();
    json.begin_object();
    if (item.type == Item::Type::form || item.type == Item::Type::line ||
        item.type == Item::Type::record) {
      // The header, the summary and stray pieces get no number and do not move the count.
      json.field("record", record++);
    }
    json.field("record_kind", fields.word).field("offset", item.offset);
    for (const FieldValue& field : fields.all()) {
      json.key(field.name);
      value_json(json, field);
    }
    json.end_object();
    // The writer starts afresh for each record and knows nothing of the one before, so the commas
    // are put in by hand.
    out << (first ? "" : ",") << json.text();
    first = false;
  });
  // Closes the array and the object opened before the walk, which the writer has since forgotten.
  out << "]}\n";
  return read;
}

// Runs a teller made for streams over bytes in memory, so that both ways share one piece of code.
std::string told_in_memory(const Bytes& file, Year year, Teller tell) {
  BytesBuffer buffer(file);
  std::istream in(&buffer);
  std::ostringstream out;
  tell(in, year, out);
  return out.str();
}

std::string dump_text(const Bytes& file, Year year) {
  return told_in_memory(file, year, dump_file);
}

// Stops at the first line it cannot take. What earlier lines appended stays in `out`, with the
// form descriptors still zero, so after an error the caller must not use those bytes as a file.
MakeResult make_from_stream(std::istream& lines, Year default_year, MadeBytes& out) {
  MakeResult result;
  Making making(out);
  making.year = default_year;
  std::string line;
  long number = 0;
  const auto fail = [&](const std::string& message) {
    result.error = MakeError{number, host::shown(message)};
    return result;
  };
  while (std::getline(lines, line)) {
    // Counts every line, blank ones and comments too, so that an error names the line an editor
    // shows.
    ++number;
    // The comment goes first, so that a line with nothing else on it is skipped as blank.
    line.erase(comment_start(line));
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Removes the rest of a CR LF line end. blank_at splits only at spaces and tabs, so the CR
    // would otherwise stick to the last value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Statement statement;
    std::string error;
    if (!parse_statement(line, statement, error)) return fail(error);
    const StatementKind* kind = statement_kind(statement.word);
    if (kind == nullptr) return fail("unknown statement \"" + statement.word + "\"");
    Parser parser(statement, error);
    if (!kind->handle(statement, parser, making, error)) return fail(error);
    // Checked after the handler, so a complaint of the handler's own comes first.
    if (!kind->takes_bare && !statement.bare.empty())
      return fail("unexpected \"" + statement.bare + "\"");
  }
  // Waits for the last line because a form may link to one that comes after it.
  fill_links(making.out, making.forms, making.autolink);
  result.year = making.year_given;
  return result;
}

MakeResult make_from_text(const std::string& text, Year default_year) {
  // The file as it grows, in memory.
  class InMemory final : public MadeBytes {
   public:
    explicit InMemory(Bytes& bytes) : bytes_(bytes) {}
    void append(const std::uint8_t* data, std::size_t size) override {
      bytes_.insert(bytes_.end(), data, data + size);
    }
    // Only overwrites: the range must already have been appended, as it has for a form's
    // descriptor.
    void rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
      std::copy(data, data + size, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    std::uint64_t size() const override { return bytes_.size(); }

   private:
    Bytes& bytes_;
  };
  Bytes bytes;
  InMemory out(bytes);
  std::istringstream lines(text);
  MakeResult result = make_from_stream(lines, default_year, out);
  // The bytes are handed over only when every line was taken, so a caller never gets part of a
  // file.
  if (!result.error) result.bytes = std::move(bytes);
  return result;
}

}  // namespace retfile
