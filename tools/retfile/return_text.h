// Return files as readable text and back. Every byte of a file has a place
// in its text, so a dump made again gives the same file byte for byte,
// damaged files included; a hand-written text may leave fields out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/record_format.h"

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

// Splits a file into its header, summary, records and any bytes that make
// no record (a cut record, a length word below 3, a trailing stray byte).
std::vector<Item> split_file(const Bytes& file, Year year);

std::string dump_text(const Bytes& file, Year year);

struct MakeError {
  int line = 0;
  std::string message;
};

struct MakeResult {
  Bytes bytes;
  std::optional<MakeError> error;
};

// Builds a file from text. The text's "year" line gives the tax year, or
// `default_year` when it has none.
MakeResult make_from_text(const std::string& text, Year default_year);

// The year a file name's extension says, if it says one.
std::optional<Year> year_of_name(const std::string& name);

}  // namespace retfile
