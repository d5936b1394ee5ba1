// Builds return files byte by byte, in the words of the format: a header, a
// summary, forms and their lines. Only for the tests of the retfile text
// notation itself, whose returns must not come from `retfile make`; every
// other test writes its returns as retfile text (return_text_fixture.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/record_format.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

struct Form {
  std::uint8_t type = 1;
  std::uint8_t instance = 1;
  std::uint8_t parent_type = 0;
  std::uint8_t parent_instance = 0;
  std::uint8_t parent_line = 0;
  std::uint8_t parent_line2 = 0;
  std::int16_t next_same_type = 0;
  std::int16_t first_child = -1;
  std::int16_t prev_sibling = -1;
  std::int16_t next_sibling = -1;
  std::uint8_t filler = 0;  // the bytes carried without meaning

  convert::FormDescriptor descriptor() const;
};

class ReturnBuilder {
 public:
  // A 41-byte header record and a 1988 summary record with recognisable
  // contents.
  ReturnBuilder& header();
  ReturnBuilder& summary_1988();
  ReturnBuilder& standard_start() { return header().summary_1988(); }
  ReturnBuilder& form(const Form& form);
  ReturnBuilder& line(std::uint16_t line_number, std::uint8_t value_kind, std::uint8_t link,
                      const Bytes& value);
  ReturnBuilder& amount(std::uint16_t line_number, std::int32_t amount, std::uint8_t link = 0,
                        std::uint8_t value_kind = 5);
  ReturnBuilder& text(std::uint16_t line_number, const std::string& text, std::uint8_t link = 0,
                      std::uint8_t value_kind = 1);
  ReturnBuilder& raw(const Bytes& bytes);
  // A record of any kind with a body of `body_size` bytes.
  ReturnBuilder& record(std::uint8_t kind, std::size_t body_size);

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace testing_support
