// Returns for tests written in the retfile text notation, and what a
// conversion writes told back in it, so that a test states its return and
// the expected 1989 return as a person reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// The 1988 return that `retfile make` builds from `text`. A text it refuses
// fails the test and gives no bytes.
Bytes return_of_text(const std::string& text);

// The 1988 return of a blank header, a blank summary and then the forms,
// lines and other records of `records`.
Bytes return_of_records(const std::string& records);

// A part of a large return: its records, `times` over.
struct RecordRun {
  std::string records;
  long times = 1;
};

// The 1988 return of a blank header, a blank summary and then the records
// of each run, in order. Each run's text is made once and its bytes
// repeated, so that a return of many megabytes needs no text of as many to
// read; a form in a run keeps the links its own text gives it.
Bytes return_of_runs(const std::vector<RecordRun>& runs);

// A whole small 1988 return: a blank header and summary, a Form 1040 and
// its line 0 holding `amount`.
Bytes small_return(std::int32_t amount = 1);

// The `retfile dump` text of the 1989 return that converting `file_1988`
// under `option` writes. A conversion that does not end converted says so,
// with its exit code, on a line before the dump.
std::string converted_dump(const Bytes& file_1988, char option);

// The same for the return of `records`, without the lines of the header
// and the blank summary that begin every such 1989 return.
std::string converted_records(const std::string& records, char option);

// The `retfile tree` text of the same 1989 return.
std::string converted_tree(const std::string& records, char option);

// The dump of the 1989 return written as `text`, every field that a text
// may leave out filled in: what converted_dump is compared against.
std::string dump_1989(const std::string& text);

// The same for `records` after a blank header and summary, without their
// lines: what converted_records is compared against.
std::string records_1989(const std::string& records);

// The dump of the 1989 return `file_1989`, without the lines of a blank
// header and summary that begin it: for a return converted apart from
// converted_records, compared against records_1989.
std::string dumped_records_1989(const Bytes& file_1989);

}  // namespace testing_support
