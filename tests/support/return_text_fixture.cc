/*
 * Turns retfile text into the bytes of a return, and the outcome of a conversion back into text.
 * The helpers that take only records put the blank start before them, and text becomes bytes
 * through made. Conversions go through told_of_conversion, with the dump or the tree as the way of
 * telling. For the comparisons of records, without_blank_start cuts the same opening lines from
 * the converted and the expected dump, so that both begin at the first record.
 */
#include "tests/support/return_text_fixture.h"

#include <gtest/gtest.h>

#include "tools/retfile/explain.h"
#include "tools/retfile/return_text.h"
#include "tools/retfile/tree.h"

namespace testing_support {
namespace {

using retfile::Year;

// Every return of records begins so; its 1989 return begins with the
// lines of its dump below.
constexpr const char* kBlankStart = "header\nsummary\n";
// Compared character for character by without_blank_start, so it has to follow the opening lines
// that the dump prints.
constexpr const char* kBlankStartDumped = "year 1989\nheader\nsummary\n";

// A refusal is recorded as a failure but does not stop the test, so callers go on with empty
// bytes.
Bytes made(const std::string& text, Year year) {
  const retfile::MakeResult result = retfile::make_from_text(text, year);
  if (result.error) {
    ADD_FAILURE() << "retfile make refuses line " << result.error->line << ": "
                  << result.error->message << "\n"
                  << text;
    return {};
  }
  return result.bytes;
}

// What the conversion wrote, or why nothing stands for it, told by `tell`.
std::string told_of_conversion(const Bytes& file_1988, char option, retfile::Teller tell) {
  Bytes written;
  const convert::ExitCode result = retfile::convert_in_memory(file_1988, option, written);
  std::string text;
  if (result != convert::ExitCode::converted) {
    text = "convert gives exit code " + std::to_string(static_cast<int>(result)) + "\n";
  }
  // Bytes may have been written even when the exit code is not converted; the dump then follows
  // the line with the code. A converted result with no bytes gives an empty text.
  if (!written.empty()) text += retfile::told_in_memory(written, Year::y1989, tell);
  return text;
}

// A dump that does not begin as expected stays whole, so that a comparison
// shows what it holds instead.
std::string without_blank_start(const std::string& dump) {
  const std::string start = kBlankStartDumped;
  if (dump.compare(0, start.size(), start) != 0) return dump;
  return dump.substr(start.size());
}

}  // namespace

Bytes return_of_text(const std::string& text) {
  return made(text, Year::y1988);
}

Bytes return_of_records(const std::string& records) {
  return return_of_text(kBlankStart + records);
}

Bytes return_of_runs(const std::vector<RecordRun>& runs) {
  // The blank start stands once at the front, and its size tells where the records of each run
  // begin in that run's own file.
  Bytes file = return_of_records("");
  const std::size_t start = file.size();
  for (const RecordRun& run : runs) {
    const Bytes once = return_of_records(run.records);
    // A refused run comes back empty, and copying from start would then begin past its end.
    if (once.size() < start) return {};
    for (long time = 0; time < run.times; ++time) {
      file.insert(file.end(), once.begin() + static_cast<std::ptrdiff_t>(start), once.end());
    }
  }
  return file;
}

Bytes small_return(std::int32_t amount) {
  return return_of_records(
      "form form_type=1\n  line line_number=0 amount=" + std::to_string(amount) + "\n");
}

std::string converted_dump(const Bytes& file_1988, char option) {
  return told_of_conversion(file_1988, option, retfile::dump_file);
}

std::string converted_records(const std::string& records, char option) {
  return without_blank_start(converted_dump(return_of_records(records), option));
}

std::string converted_tree(const std::string& records, char option) {
  return told_of_conversion(return_of_records(records), option, retfile::tree_file);
}

std::string dump_1989(const std::string& text) {
  return retfile::dump_text(made(text, Year::y1989), Year::y1989);
}

std::string records_1989(const std::string& records) {
  return without_blank_start(dump_1989(kBlankStart + records));
}

std::string dumped_records_1989(const Bytes& file_1989) {
  return without_blank_start(retfile::told_in_memory(file_1989, Year::y1989, retfile::dump_file));
}

}  // namespace testing_support
