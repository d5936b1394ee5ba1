// Is a file a well-formed return of its year? A 1988 return is well formed
// when the converter takes it, by the converter's own run; a 1989 return
// when it holds what a 1989 return may hold, as a conversion writes it.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/batch_report.h"
#include "host/host.h"
#include "tools/retfile/return_text.h"

namespace retfile {

struct CheckResult {
  bool well_formed = false;
  std::string reason;  // why not, in words; empty when well formed
  // What a well-formed return lacks that a return made by the tax package
  // has: its header record, its summary record, any form.
  std::vector<std::string> notes;
  // Why not, as data, when a record of the file breaks a rule.
  std::optional<driver::DamageData> damage;
};

// The converter's verdict and reason on the 1988 return read from `input`,
// from a whole run of the converter whose 1989 file is thrown away.
CheckResult check_1988(std::unique_ptr<host::InputStream> input);

// A header only at the start, the summary with its 3946-byte block, then
// form records of 47 bytes and line records of 7 to 122 bytes after the
// first form; at most 100 forms, every link naming a form of the file (or
// none), every line number a 1989 line of its form type.
CheckResult check_1989(std::istream& in);

// How a file reads as a return of a year: the bytes that make no record.
// A return read as its own year leaves at most the one stray byte that
// the converter passes over.
struct YearFit {
  std::uint64_t stray_bytes = 0;
  std::uint64_t stray_offset = 0;  // of the first of them
  bool clean() const { return stray_bytes <= 1; }
};

YearFit year_fit(std::istream& in, Year year);

const char* year_name(Year year);
Year other_year(Year year);

}  // namespace retfile
