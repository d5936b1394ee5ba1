#include "convert/convert_return.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/posix/file_streams.h"
#include "tests/support/damaged_returns.h"
#include "tests/support/harness.h"
#include "tests/support/return_text_fixture.h"
#include "tests/support/temp_dir.h"

namespace convert {
namespace {

using testing_support::Bytes;
using testing_support::converted_dump;
using testing_support::dump_1989;
using testing_support::Harness;
using testing_support::return_of_records;
using testing_support::return_of_text;
using testing_support::small_return;

// A 1988 return of a header and a summary, and nothing after them.
Bytes empty_return() {
  return return_of_text("header\nsummary\n");
}

// `count` bytes counting up from `first`, in hex.
std::string counting_hex(int first, std::size_t count) {
  std::string hex;
  for (std::size_t i = 0; i < count; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto byte = static_cast<std::uint8_t>(first + static_cast<int>(i));
    hex += {kDigits[byte >> 4], kDigits[byte & 0x0F]};
  }
  return hex;
}

TEST(ConvertReturn, CopiesTheHeaderAndWritesTheBlankSummary) {
  // The 1989 summary is the blank block, whatever the 1988 one held.
  const std::string header = "header data=" + counting_hex(3, 38) + "\n";
  const Bytes input = return_of_text(header + "summary block=" + counting_hex(7, 2252) + "\n");
  EXPECT_EQ(converted_dump(input, '1'), dump_1989(header + "summary\n"));
}

TEST(ConvertReturn, Framing) {
  const Bytes whole = return_of_text("header\nsummary\n");
  const auto cut = [](Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
  };
  const struct {
    const char* name;
    Bytes input;
    const char* output;
  } cases[] = {
      {"header and summary", return_of_text("header\nsummary\nform\n"), "header\nsummary\nform\n"},
      // The 41 bytes are taken for a header all the same.
      {"no header kind", return_of_text("header kind=X\nsummary\nform\n"), "summary\nform\n"},
      // Without its kind byte only the summary head is taken; the records
      // start right after it.
      {"no summary kind", return_of_text("header\nsummary kind=T\nform\n"),
       "header\nsummary\nform\n"},
      {"ends inside the summary", cut(whole, 41 + 100), "header\nsummary\n"},
      {"ends inside the header", cut(whole, 20), "summary\n"},
      {"empty file", Bytes{}, "summary\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(converted_dump(c.input, '1'), dump_1989(c.output)) << c.name;
  }
}

TEST(ConvertReturn, MissingInputPrintsBothLinesAndCreatesNothing) {
  Harness h;
  EXPECT_EQ(h.run("C:\\NONE.R88", "C:\\NONE.R89"), ExitCode::cannot_open_old);
  EXPECT_EQ(h.host.row(0), " Cannot open 1988 tax return:");
  EXPECT_EQ(h.host.row(1), " C:\\NONE.R88");
  EXPECT_FALSE(h.host.has_file("C:\\NONE.R89"));
}

TEST(ConvertReturn, ReadOnlyOutputGivesEightAndStaysAsItWas) {
  Harness h;
  h.host.add_file("C:\\MYTAX.R88", empty_return());
  h.host.add_file("C:\\MYTAX.R89", {1, 2, 3}, true);
  EXPECT_EQ(h.run(), ExitCode::cannot_open_new);
  EXPECT_EQ(h.host.row(0), " Cannot open 1989 tax return:");
  EXPECT_EQ(h.host.row(1), " C:\\MYTAX.R89");
  EXPECT_EQ(h.host.file("C:\\MYTAX.R89")->bytes, (Bytes{1, 2, 3}));
}

TEST(ConvertReturn, PathsThatDidNotFitAreRefusedOnTheirSide) {
  Harness h;
  h.host.add_file("C:\\MYTAX.R88", empty_return());
  EXPECT_EQ(h.converter.convert({"C:\\MYTAX.R88", false}, {"C:\\MYTAX.R89", true}),
            ExitCode::cannot_open_old);
  EXPECT_EQ(h.converter.convert({"C:\\MYTAX.R88", true}, {"C:\\MYTAX.R89", false}),
            ExitCode::cannot_open_new);
  EXPECT_TRUE(h.host.opened_inputs.size() == 1);
  EXPECT_FALSE(h.host.has_file("C:\\MYTAX.R89"));
}

TEST(ConvertReturn, WriteFailuresGiveNineAndKeepTheEarlierFile) {
  for (long fail_at : {0L, 41L, 100L, 3990L}) {
    Harness h;
    h.host.add_file("C:\\MYTAX.R88", small_return());
    h.host.add_file("C:\\MYTAX.R89", {9, 9});
    h.host.write_error_at = fail_at;
    EXPECT_EQ(h.run(), ExitCode::cannot_write_new) << fail_at;
    EXPECT_EQ(h.host.row(1), " Cannot write 1989 tax return:") << fail_at;
    EXPECT_EQ(h.host.row(2), " C:\\MYTAX.R89") << fail_at;
    EXPECT_EQ(h.host.file("C:\\MYTAX.R89")->bytes, (Bytes{9, 9})) << fail_at;
  }
  Harness h;
  h.host.add_file("C:\\MYTAX.R88", empty_return());
  h.host.commit_fails = true;
  EXPECT_EQ(h.run(), ExitCode::cannot_write_new);
  EXPECT_FALSE(h.host.has_file("C:\\MYTAX.R89"));
}

TEST(ConvertReturn, ReadErrorsGiveTenAndWriteNothing) {
  for (long fail_at : {0L, 30L, 41L, 2000L, 2296L, 2300L}) {
    Harness h;
    h.host.add_file("C:\\MYTAX.R88", small_return());
    h.host.file("C:\\MYTAX.R88")->read_error_at = fail_at;
    EXPECT_EQ(h.run(), ExitCode::cannot_read_old) << fail_at;
    EXPECT_EQ(h.host.row(1), " Cannot read 1988 tax return:") << fail_at;
    EXPECT_EQ(h.host.row(2), " C:\\MYTAX.R88") << fail_at;
    EXPECT_FALSE(h.host.has_file("C:\\MYTAX.R89")) << fail_at;
  }
}

// Puts other bytes in the 1988 file once pass 1 is done, as another program
// writing the file during the conversion would.
class ChangeBetweenPasses final : public PassObserver {
 public:
  ChangeBetweenPasses(host::MemoryFile& file, Bytes after)
      : file_(file), after_(std::move(after)) {}
  void on_forms_loaded(const FormTable&) override { file_.bytes = after_; }

 private:
  host::MemoryFile& file_;
  Bytes after_;
};

// Form 1040 with a schedule, each with lines; `second` is the second
// record under Form 1040.
Bytes form_1040_with_a_schedule(const std::string& second = "line line_number=1 amount=2") {
  const std::string form_1040 = "autolink\nform form_type=1\n  line line_number=0 text=\"NAME\"\n";
  const std::string schedule = R"(
    form form_type=3 parent_type=1 parent_instance=1 parent_line=20
      line line_number=0 amount=5
      line line_number=2 amount=6
  )";
  return return_of_records(form_1040 + "  " + second + "\n" + schedule);
}

// The same with the line record turned into another kind of the same size.
Bytes with_a_record_for_its_line() {
  return form_1040_with_a_schedule("record kind=Q body=0000000000000000");
}

TEST(ConvertReturn, A1988FileThatChangesBetweenThePassesGivesTenAndWritesNothing) {
  const Bytes before = form_1040_with_a_schedule();
  Bytes cut_inside = before;
  cut_inside.resize(before.size() - 3);
  Bytes stray_byte = before;
  stray_byte.push_back(9);
  Bytes damaged = before;
  damaged[before.size() - 11] = 1;  // the last line's length word
  const struct {
    const char* name;
    Bytes after;
  } cases[] = {
      {"cut short after its first form",
       return_of_records(
           "form\n  line line_number=0 text=\"NAME\"\n  line line_number=1 amount=2\n")},
      {"cut inside its last record", cut_inside},
      {"a line record turned into another kind", with_a_record_for_its_line()},
      {"a stray byte more at its end", stray_byte},
      {"a length word no record can have", damaged},
  };
  for (const auto& c : cases) {
    Harness h;
    h.options.option_level = '2';
    h.host.add_file("C:\\MYTAX.R88", before);
    h.host.add_file("C:\\MYTAX.R89", {4, 2});
    ChangeBetweenPasses change(*h.host.file("C:\\MYTAX.R88"), c.after);
    EXPECT_EQ(h.converter.convert({"C:\\MYTAX.R88", true}, {"C:\\MYTAX.R89", true},
                                  {.observer = &change}),
              ExitCode::cannot_read_old)
        << c.name;
    EXPECT_EQ(h.host.row(1), " Cannot read 1988 tax return:") << c.name;
    EXPECT_EQ(h.host.row(2), " C:\\MYTAX.R88") << c.name;
    EXPECT_EQ(h.host.file("C:\\MYTAX.R89")->bytes, (Bytes{4, 2})) << c.name;
  }
  // The same kinds of record in the same size: what only the file's
  // modification time can tell.
  ASSERT_EQ(with_a_record_for_its_line().size(), before.size());
}

TEST(ConvertReturn, A1988FileRewrittenWithTheSameBytesConverts) {
  Harness h;
  h.options.option_level = '2';
  const Bytes before = form_1040_with_a_schedule();
  h.host.add_file("C:\\MYTAX.R88", before);
  ChangeBetweenPasses same(*h.host.file("C:\\MYTAX.R88"), before);
  EXPECT_EQ(
      h.converter.convert({"C:\\MYTAX.R88", true}, {"C:\\MYTAX.R89", true}, {.observer = &same}),
      ExitCode::converted);
  EXPECT_EQ(h.host.file("C:\\MYTAX.R89")->bytes, h.convert(before, '2'));
}

TEST(ConvertReturn, ProgressLineNormalAndQuiet) {
  Harness h;
  h.host.add_file("C:\\MYTAX.R88", empty_return());
  h.console.current_row = 5;
  EXPECT_EQ(h.run(), ExitCode::converted);
  EXPECT_EQ(h.host.row(5), " Converting... C:\\MYTAX.R89");
  EXPECT_EQ(h.host.screen.cell(5, 14).character, ' ');

  Harness quiet;
  quiet.options.quiet = true;
  quiet.host.add_file("C:\\LONGERNAME.R88", empty_return());
  quiet.host.add_file("C:\\A.R88", empty_return());
  quiet.console.text_attribute = 0x1E;
  EXPECT_EQ(quiet.run("C:\\LONGERNA.R88", "C:\\LONGERNA.R89"), ExitCode::converted);
  EXPECT_EQ(quiet.run("C:\\A.R88", "C:\\A.R89"), ExitCode::converted);
  // Nothing clears the row: the tail of the longer path stays.
  EXPECT_EQ(quiet.host.row(23), "   Converting C:\\A.R89RNA.R89");
  EXPECT_EQ(quiet.host.screen.cell(23, 3).attribute, 0x1E);
  EXPECT_EQ(quiet.console.current_row, 0);
}

// Whatever fails once the 1989 file is begun, the conversion throws that
// file away; a converted return throws nothing away.
TEST(ConvertReturn, AFailedConversionThrowsItsNewFileAway) {
  const Bytes sound = small_return();
  const struct {
    const char* name;
    Bytes input;
    long read_error_at;
    long write_error_at;
    ExitCode result;
    bool thrown_away;
  } cases[] = {
      {"damaged", testing_support::damaged_return(), -1, -1, ExitCode::cannot_read_old, true},
      {"read error", sound, 2300, -1, ExitCode::cannot_read_old, true},
      {"write error", sound, -1, 100, ExitCode::cannot_write_new, true},
      {"converted", sound, -1, -1, ExitCode::converted, false},
  };
  for (const auto& c : cases) {
    Harness h;
    h.host.add_file("C:\\MYTAX.R88", c.input);
    h.host.file("C:\\MYTAX.R88")->read_error_at = c.read_error_at;
    h.host.write_error_at = c.write_error_at;
    EXPECT_EQ(h.run(), c.result) << c.name;
    EXPECT_EQ(h.host.discarded, c.thrown_away ? std::vector<std::string>{"C:\\MYTAX.R89"}
                                              : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(h.host.has_file("C:\\MYTAX.R89"), !c.thrown_away) << c.name;
  }
}

// The return files of a host directory, read and written through the
// program's own buffered file streams; a DOS path names a file there by
// what follows "C:\".
class HostDirectoryFiles final : public host::Files {
 public:
  explicit HostDirectoryFiles(const std::string& path)
      : dir_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~HostDirectoryFiles() override { ::close(dir_); }
  HostDirectoryFiles(const HostDirectoryFiles&) = delete;
  HostDirectoryFiles& operator=(const HostDirectoryFiles&) = delete;

  std::unique_ptr<host::InputStream> open_input(const char* dos_path) override {
    return host::open_host_input(dir_, dos_path + 3);
  }
  std::unique_ptr<host::OutputStream> create_output(const char* dos_path) override {
    return host::create_host_output(dir_, dos_path + 3, std::nullopt);
  }

 private:
  int dir_;
};

// The 64 KiB that the file streams read and write at a time.
constexpr std::size_t kStreamBuffer = 64 * 1024;
// The header and the 1988 summary: pass 2 reads again from the end of the
// summary, so the edges of its buffer lie that much further on.
constexpr std::size_t kHeadOf1988 = 41 + 3 + 2252;

// A line record of `length` bytes for line 0 of Form 1040, which every
// option carries: a text that fills it.
std::string line_of(std::size_t length) {
  return "  line line_number=0 text=\"" + std::string(length - 8, 'x') + "\"\n";
}

// A record of no kind the conversion knows, of `length` bytes.
std::string other_of(std::size_t length) {
  return "  record kind=Q body=" + std::string(2 * (length - 3), '0') + "\n";
}

// A Form 1040 whose lines and other records bring the next record to
// `offset` in the file, then `record`, then `lines_after` lines of 122
// bytes.
Bytes return_with_record_at(std::size_t offset, const std::string& record, int lines_after) {
  std::string text = "form form_type=1\n";
  std::size_t at = kHeadOf1988 + kFormRecordLength;
  // Lines, until two other records of 103 to 163 bytes are what is left.
  while (offset - at > 122 + 205) {
    text += line_of(122);
    at += 122;
  }
  const std::size_t left = offset - at;
  text += other_of(left / 2) + other_of(left - left / 2);
  text += record;
  for (int i = 0; i < lines_after; ++i) text += line_of(122);
  return return_of_records(text);
}

// Converting through the file streams gives the bytes that converting in
// memory gives, whether a record lies inside the buffer, ends at its edge
// or runs across it, in either pass: the longest line record and the
// longest record of any kind, each read in pieces where it crosses.
TEST(ConvertReturn, RecordsAcrossTheEdgesOfTheFileBuffersConvertAsInMemory) {
  const struct {
    const char* record;
    std::size_t length;
  } records[] = {{"a line of 122 bytes", 122}, {"another record of 202 bytes", 202}};
  const struct {
    const char* where;
    std::size_t offset;  // where the record starts, from its length
    bool from_end;
  } places[] = {
      {"inside pass 1's first buffer", kStreamBuffer - 1000, false},
      {"ending at the edge of pass 1's first buffer", kStreamBuffer, true},
      {"across the edge of pass 1's first buffer", kStreamBuffer - 60, false},
      {"across the edge of pass 2's first buffer", kHeadOf1988 + kStreamBuffer - 60, false},
  };
  for (const auto& r : records) {
    for (const auto& p : places) {
      const std::string name = std::string(r.record) + " " + p.where;
      const std::string record = r.length == 122 ? line_of(122) : other_of(202);
      const std::size_t start = p.from_end ? p.offset - r.length : p.offset;
      const Bytes input = return_with_record_at(start, record, 40);
      ASSERT_EQ(read_u16(&input[start]), r.length) << name;
      testing_support::TempDir dir;
      dir.write("MYTAX.R88", input);
      HostDirectoryFiles files(dir.path());
      Harness h;
      h.options.option_level = '2';
      Converter converter(files, h.console, h.options);
      EXPECT_EQ(converter.convert({"C:\\MYTAX.R88", true}, {"C:\\MYTAX.R89", true}),
                ExitCode::converted)
          << name;
      EXPECT_EQ(dir.read("MYTAX.R89"), h.convert(input, '2')) << name;
    }
  }
}

// A line built in place in the output's buffer, or apart when the buffer
// has less room left than the line needs: lines of 122 bytes from the
// start, so that one of them meets the buffer's end with 11 bytes left.
TEST(ConvertReturn, TheLongestLinesAreWrittenWholeAcrossTheEdgeOfTheOutputBuffer) {
  constexpr std::size_t kHeadOf1989 = 41 + 3 + 3946 + kFormRecordLength;
  ASSERT_EQ((kStreamBuffer - kHeadOf1989) % 122, 11u);
  std::string text = "form form_type=1\n";
  for (std::size_t at = kHeadOf1989; at < 2 * kStreamBuffer; at += 122) text += line_of(122);
  const Bytes input = return_of_records(text);
  testing_support::TempDir dir;
  dir.write("MYTAX.R88", input);
  HostDirectoryFiles files(dir.path());
  Harness h;
  Converter converter(files, h.console, h.options);
  EXPECT_EQ(converter.convert({"C:\\MYTAX.R88", true}, {"C:\\MYTAX.R89", true}),
            ExitCode::converted);
  EXPECT_EQ(dir.read("MYTAX.R89"), h.convert(input, '1'));
}

}  // namespace
}  // namespace convert
