// What must hold for any input, whatever its bytes: checked by the fuzzers
// and, for every input kept in fuzz/corpus, by the test suite.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

// The whole conversion of `input` as a 1988 return under `option`, in
// memory. Empty when the conversion refuses it or the 1989 file holds what
// a 1989 return may hold: a header only when the 1988 file had one, the
// blank summary, then form records of 47 bytes and line records of 7 to 122
// bytes; every link naming a written form (or none), every line number a
// 1989 line of its form type. Otherwise says what is wrong.
std::string check_conversion(const Bytes& input, char option);

// A text either is refused with nothing built, or builds a file whose dump
// builds the same file again.
std::string check_return_text(const std::string& text);

// Any bytes at all, told as a return of either year, give the same bytes
// back when their text is made again.
std::string check_dump_round_trip(const Bytes& file);

// DOS names and paths from arbitrary text: matching never fails, cut and
// canonical names stay within 8.3 and the in-memory machine files a path
// under the same canonical path, aliases are unique valid names, and no
// path resolves to anything outside its drive's directory.
std::string check_dos_names(const std::string& text);

}  // namespace fuzz
