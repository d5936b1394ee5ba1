// Return files as readable text and back. Every byte of a file has a place
// in its text, so a dump made again gives the same file byte for byte,
// damaged files included; a hand-written text may leave fields out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "convert/record_format.h"
#include "driver/json_writer.h"

namespace retfile {

using Bytes = std::vector<std::uint8_t>;

enum class Year { y1988, y1989 };

std::size_t summary_block_size(Year year);

// One piece of a return file as the converter reads it.
struct Item {
  enum class Type { header, summary, form, line, record, stray };
  Type type;
  std::size_t offset;
  std::size_t size;
};

// A file already in memory, read as a stream without a copy.
class BytesBuffer : public std::streambuf {
 public:
  explicit BytesBuffer(const Bytes& bytes) {
    // The get area is only ever read.
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    setg(begin, begin, begin + bytes.size());
  }
};

class Window;

// Reads a file piece by piece, as the converter reads it: its header,
// summary, records and any bytes that make no record (a cut record, a
// length word below 3, a trailing stray byte). No more than one record is
// held at a time; the bytes that make no record come last, in stray items
// of at most 64 KB.
class ItemReader {
 public:
  ItemReader(std::istream& in, Year year);
  ~ItemReader();
  ItemReader(const ItemReader&) = delete;
  ItemReader& operator=(const ItemReader&) = delete;

  // The next piece into `item`, its bytes at `bytes` until the next call;
  // false at the end of the file.
  bool next(Item& item, const std::uint8_t*& bytes);
  // True when the stream could not be read to its end.
  bool failed() const;

 private:
  enum class Stage { header, summary, records, stray, done };
  std::unique_ptr<Window> window_;
  Year year_;
  Stage stage_ = Stage::header;
  std::size_t taken_ = 0;  // the size of the piece given last
};

using ItemVisitor = std::function<void(const Item& item, const std::uint8_t* bytes)>;

// Gives each piece that an ItemReader reads to `visit` with its bytes.
// False when the stream could not be read to its end.
bool walk_file(std::istream& in, Year year, const ItemVisitor& visit);

// The items of a file in memory, its stray bytes as one item.
std::vector<Item> split_file(const Bytes& file, Year year);

// One field of a piece of a file, as its text names it.
struct FieldValue {
  enum class Kind { number, kind_byte, text, hex };
  const char* name = "";
  Kind kind = Kind::number;
  std::int64_t number = 0;  // of a number or a kind byte
  std::string bytes;        // of a text (without its NUL) or of hex bytes
  bool at_default = false;  // the text leaves it out, for make gives it anyway
};

// A piece of a file in the words of its text: the statement ("header",
// "summary", "form", "line", "record", "stray") and every field, in order.
struct ItemFields {
  const char* word = "";
  // The first `count` are this piece's; the others are kept for the next.
  std::vector<FieldValue> fields;
  std::size_t count = 0;

  std::span<const FieldValue> all() const { return {fields.data(), count}; }
};

// Fills `into` with the fields of a piece, reusing its storage.
void fields_of(const Item& item, const std::uint8_t* bytes, Year year, ItemFields& into);

// A field's value as the text writes it: a number, a kind letter, quoted
// text or hex.
std::string value_text(const FieldValue& field);

// The same in JSON: numbers as numbers, a kind as its letter, text as a
// string, bytes as hex.
void value_json(driver::JsonWriter& json, const FieldValue& field);

// Writes the text of the file read from `in` to `out` as it reads it.
bool dump_file(std::istream& in, Year year, std::ostream& out);
std::string dump_text(const Bytes& file, Year year);

// The same as one JSON document: the file, its year and its records, each
// with every field by the name the text gives it.
bool dump_json(std::istream& in, Year year, const std::string& file, std::ostream& out);

// What a function that tells of a file read from a stream tells of a file in
// memory.
using Teller = bool (*)(std::istream& in, Year year, std::ostream& out);
std::string told_in_memory(const Bytes& file, Year year, Teller tell);

struct MakeError {
  long line = 0;
  std::string message;
};

struct MakeResult {
  Bytes bytes;               // of make_from_text
  std::optional<Year> year;  // as the text's "year" line gives it
  std::optional<MakeError> error;
};

// Where make puts the file it builds: bytes appended in order, and each form
// record's descriptor written again once every link is known, so that a
// file of any size is built without being held.
class MadeBytes {
 public:
  virtual ~MadeBytes() = default;
  virtual void append(const std::uint8_t* data, std::size_t size) = 0;
  virtual void rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) = 0;
  virtual std::uint64_t size() const = 0;
};

// Builds a file from the text read from `text` into `out`, line by line.
// The text's "year" line gives the tax year, or `default_year` when it has
// none. On a mistake, what `out` holds is no file.
MakeResult make_from_stream(std::istream& text, Year default_year, MadeBytes& out);

// The same in memory, the file in the result's bytes.
MakeResult make_from_text(const std::string& text, Year default_year);

// The year a file name's extension says, if it says one.
std::optional<Year> year_of_name(const std::string& name);

}  // namespace retfile
