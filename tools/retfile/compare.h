// Two return files compared in their own words: which piece differs, of
// which kind, in which field, and the two values.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "driver/json_writer.h"
#include "tools/retfile/return_text.h"

namespace retfile {

struct Difference {
  // "the header", "the summary", "record 3" (counting from 0 after the
  // summary, as the converter counts), or the bytes that make no record.
  std::string place;
  int record = -1;
  // The statement of each piece, empty for a file that has no such piece.
  std::string type_a;
  std::string type_b;
  // The field that differs, with each file's value (none when that piece
  // has no such field); empty when the pieces differ in kind.
  std::string field;
  std::optional<FieldValue> a;
  std::optional<FieldValue> b;
  // Of a field of bytes: the first byte that differs.
  std::optional<std::size_t> byte;
};

struct Comparison {
  std::vector<Difference> differences;
  bool read = true;  // both files read to their end
};

// Every difference, or only the first when `all` is false.
Comparison compare_returns(std::istream& in_a, Year year_a, std::istream& in_b, Year year_b,
                           bool all);

std::string difference_text(const Difference& difference, const std::string& name_a,
                            const std::string& name_b);
void difference_json(driver::JsonWriter& json, const Difference& difference);

}  // namespace retfile
