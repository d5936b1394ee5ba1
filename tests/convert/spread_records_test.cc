// Pass 2 of a return spread over threads, a slice of its records each: what
// the slices must carry from one to the next, and what must fail the return
// as pass 2 alone fails it. The byte-for-byte agreement with pass 2 alone
// over thousands of returns is held by the golden conversions.
#include "convert/spread_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "convert/convert_return.h"
#include "host/memory/memory_machine.h"
#include "tests/support/return_text_fixture.h"

namespace {

using convert::ExitCode;
using convert::SpreadRule;
using testing_support::Bytes;
using testing_support::dumped_records_1989;
using testing_support::records_1989;
using testing_support::return_of_records;

// A 1988 return that reads as `before` until it is sought, as pass 2 seeks
// back to the first record, and as `after` from then on; its identity
// tells only its size, so that a change of the same size is left to the
// passes to find. It buffers a few bytes at a time, so that pass 1 reads
// most records one at a time and finds a place to cut at each. Its bytes
// may lie `base` bytes into the file, whose 32-bit positions then wrap
// past 4 GiB as a real file's do.
class ChangingInput final : public host::InputStream {
 public:
  ChangingInput(const Bytes& before, const Bytes& after, std::uint32_t base = 0)
      : before_(before), after_(after), base_(base) {
    show(before_, 0);
  }
  bool failed() const override { return false; }
  std::uint32_t tell() const override { return base_ + static_cast<std::uint32_t>(next_ - start_); }
  bool seek(std::uint32_t position) override {
    show(after_, position - base_);
    return true;
  }
  std::optional<host::FileIdentity> identity() const override {
    host::FileIdentity identity;
    identity.size = std::uint64_t{base_} + static_cast<std::uint64_t>(file_end_ - start_);
    return identity;
  }

 protected:
  std::size_t read_more(std::uint8_t* data, std::size_t size) override {
    const std::size_t got = std::min(size, static_cast<std::size_t>(file_end_ - next_));
    std::copy_n(next_, got, data);
    next_ += got;
    end_ = next_ + std::min(kWindow, file_end_ - next_);
    return got;
  }

 private:
  static constexpr std::ptrdiff_t kWindow = 5;

  void show(const Bytes& bytes, std::size_t position) {
    start_ = bytes.data();
    file_end_ = start_ + bytes.size();
    next_ = start_ + std::min(position, bytes.size());
    end_ = next_ + std::min(kWindow, file_end_ - next_);
  }

  const Bytes& before_;
  const Bytes& after_;
  const std::uint32_t base_;
  const std::uint8_t* start_ = nullptr;
  const std::uint8_t* file_end_ = nullptr;
};

// The new return, in `written` once it is committed; a write from byte
// `fail_at` on fails.
class Output final : public host::OutputStream {
 public:
  Output(Bytes& written, long fail_at) : written_(written), fail_at_(fail_at) {}
  bool commit() override {
    if (failed_) return false;
    written_ = bytes_;
    return true;
  }
  void discard() override { bytes_.clear(); }

 protected:
  bool write_more(const std::uint8_t* data, std::size_t size) override {
    if (failed_ || (fail_at_ >= 0 && bytes_.size() + size > static_cast<std::size_t>(fail_at_))) {
      failed_ = true;
      return false;
    }
    bytes_.insert(bytes_.end(), data, data + size);
    return true;
  }

 private:
  Bytes& written_;
  long fail_at_;
  Bytes bytes_;
  bool failed_ = false;
};

struct Files final : host::Files {
  Files(const Bytes& before, const Bytes& after) : before(before), after(after) {}
  std::unique_ptr<host::InputStream> open_input(const char*) override {
    return std::make_unique<ChangingInput>(before, after, base);
  }
  std::unique_ptr<host::OutputStream> create_output(const char*) override {
    return std::make_unique<Output>(written, fail_at);
  }
  std::vector<std::thread> start_threads(int count, const std::function<void(int)>& work) override {
    asked_for_threads += count;
    return threads_start ? host::Files::start_threads(count, work) : std::vector<std::thread>{};
  }

  const Bytes& before;
  const Bytes& after;
  Bytes written;
  long fail_at = -1;
  std::uint32_t base = 0;
  bool threads_start = true;
  int asked_for_threads = 0;
};

// Converts under option 2, pass 2 spread as `rule` says, a slice for each
// record where `rule` cuts after every byte.
ExitCode convert_spread(Files& files, SpreadRule rule = {.threads = 3, .slice_bytes = 1}) {
  host::MemoryMachine screen;
  console::Console console(screen);
  convert::ConvertOptions options;
  options.quiet = true;
  options.option_level = '2';
  convert::Converter converter(files, console, options, rule);
  return converter.convert({"C:\\MYTAX.R88", true}, {"C:\\MYTAX.R89", true});
}

// Form 1040 with three schedules whose line 17 takes up the amount of
// their line 14. A slice for each record puts line 17 on another thread
// than line 14, the amount it takes up reaching it through the slices of
// the other lines between.
const char* const kCarryingForms = R"(
    autolink
    form form_type=1
    form form_type=22 instance=1 parent_type=1 parent_instance=1 parent_line=56
      line line_number=14 amount=100
      line line_number=2 amount=7
      line line_number=17 amount=50
      line line_number=17 amount=1
    form form_type=22 instance=2 parent_type=1 parent_instance=1 parent_line=56
      line line_number=17 amount=30
      line line_number=14 amount=1000
    form form_type=22 instance=3 parent_type=1 parent_instance=1 parent_line=56
      line line_number=14 amount=2147483647
      line line_number=17 amount=1
)";

TEST(SpreadRecords, AnAmountCarriedFromLineToLineCrossesTheSlices) {
  const Bytes input = return_of_records(kCarryingForms);
  const std::string expected = records_1989(R"(
    autolink
    form form_type=1
    form form_type=22 instance=1 parent_type=1 parent_instance=1 parent_line=58
      line line_number=10 amount=7
      line line_number=17 amount=150
      line line_number=17 amount=151
    form form_type=22 instance=2 parent_type=1 parent_instance=1 parent_line=58
      line line_number=17 amount=30
    form form_type=22 instance=3 parent_type=1 parent_instance=1 parent_line=58
      line line_number=17 amount=-2147483648
  )");
  for (const SpreadRule rule :
       {SpreadRule{.threads = 2, .slice_bytes = 1}, SpreadRule{.threads = 4, .slice_bytes = 1},
        SpreadRule{.threads = 4, .slice_bytes = 30}}) {
    Files files(input, input);
    ASSERT_EQ(convert_spread(files, rule), ExitCode::converted) << rule.threads;
    EXPECT_GT(files.asked_for_threads, 0);
    EXPECT_EQ(dumped_records_1989(files.written), expected)
        << rule.threads << " threads, slices of " << rule.slice_bytes;
  }
}

// Where the record of `head` (its length word, kind and line number)
// starts in `bytes`.
std::size_t offset_of(const Bytes& bytes, const Bytes& head) {
  const auto at = std::search(bytes.begin(), bytes.end(), head.begin(), head.end());
  EXPECT_NE(at, bytes.end());
  return static_cast<std::size_t>(at - bytes.begin());
}

// A return larger than 4 GiB: the 32-bit positions of its records wrap
// within it, and a slice across the wrap still ends where pass 1 cut.
TEST(SpreadRecords, RecordsPastFourGibibytesAreCarriedAsByPassTwoAlone) {
  const Bytes input = return_of_records(kCarryingForms);
  Files alone(input, input);
  ASSERT_EQ(convert_spread(alone, {}), ExitCode::converted);
  for (const std::uint32_t records_before_the_wrap : {1u, 20u, 60u}) {
    Files files(input, input);
    files.base =
        0u - static_cast<std::uint32_t>(offset_of(input, {47, 0, 'F'})) - records_before_the_wrap;
    ASSERT_EQ(convert_spread(files, {}), ExitCode::converted);
    EXPECT_EQ(files.written, alone.written);
    for (const std::uint32_t slice_bytes : {1u, 30u}) {
      ASSERT_EQ(convert_spread(files, {.threads = 3, .slice_bytes = slice_bytes}),
                ExitCode::converted)
          << records_before_the_wrap << " bytes of records before the wrap, slices of "
          << slice_bytes;
      EXPECT_EQ(files.written, alone.written);
    }
    EXPECT_GT(files.asked_for_threads, 0) << "pass 2 was not spread";
  }
}

// What pass 2 alone refuses, as a file changed between the passes, the
// slices refuse too, and nothing is written. A change of the same size
// and the same records is otherwise left to the file's time of writing;
// but where a record runs past the start that pass 1 cut at, the slices
// see the change themselves.
TEST(SpreadRecords, AFileChangedBetweenThePassesGivesTenAndNothingIsWritten) {
  const Bytes before = return_of_records(R"(
    autolink
    form form_type=1
      line line_number=0 text="NAME"
      line line_number=1 amount=2
      line line_number=3 amount=4
    form form_type=3 parent_type=1 parent_instance=1 parent_line=20
      line line_number=0 amount=5
      line line_number=2 text="ABCDEFG"
  )");
  Bytes cut_inside = before;
  cut_inside.resize(before.size() - 3);
  Bytes stray_byte = before;
  stray_byte.push_back(9);
  Bytes damaged = before;
  damaged[before.size() - 15] = 1;  // the last line's length word
  // Line 1 takes line 3 into its value, and the last line splits in two:
  // the same records in the same size, but line 3 now lies within line 1.
  Bytes moved = before;
  moved[offset_of(before, {11, 0, 'D', 1, 0})] = 22;
  const std::size_t last = offset_of(before, {15, 0, 'D', 2, 0});
  moved[last] = 7;
  const Bytes second_half = {8, 0, 'D', 4, 0, 5, 0, 0};
  std::copy(second_half.begin(), second_half.end(), moved.begin() + static_cast<long>(last) + 7);
  const struct {
    const char* name;
    Bytes after;
  } cases[] = {
      {"cut short after its first form",
       return_of_records(
           "form\n  line line_number=0 text=\"NAME\"\n  line line_number=1 amount=2\n")},
      {"cut inside its last record", cut_inside},
      {"a stray byte more at its end", stray_byte},
      {"a length word no record can have", damaged},
      {"a record run past where pass 1 cut", moved},
  };
  for (const auto& c : cases) {
    Files files(before, c.after);
    EXPECT_EQ(convert_spread(files), ExitCode::cannot_read_old) << c.name;
    EXPECT_GT(files.asked_for_threads, 0) << c.name;
    EXPECT_TRUE(files.written.empty()) << c.name;
  }
  Files same(before, before);
  EXPECT_EQ(convert_spread(same), ExitCode::converted);
  EXPECT_FALSE(same.written.empty());
  // Pass 2 alone reads the moved records as a sound return.
  Files alone(before, moved);
  EXPECT_EQ(convert_spread(alone, {}), ExitCode::converted);
}

// Where no thread starts, pass 2 runs alone; a write that fails in any
// slice fails the return and leaves nothing of it.
TEST(SpreadRecords, WithoutThreadsPassTwoRunsAloneAndAFailedWriteLeavesNothing) {
  const Bytes input = return_of_records(kCarryingForms);
  Files spread(input, input);
  ASSERT_EQ(convert_spread(spread), ExitCode::converted);
  Files alone(input, input);
  alone.threads_start = false;
  ASSERT_EQ(convert_spread(alone), ExitCode::converted);
  EXPECT_GT(alone.asked_for_threads, 0);
  EXPECT_EQ(alone.written, spread.written);

  for (const long fail_at : {0L, 41L, 3000L, static_cast<long>(spread.written.size()) - 1}) {
    Files files(input, input);
    files.fail_at = fail_at;
    EXPECT_EQ(convert_spread(files), ExitCode::cannot_write_new) << fail_at;
    EXPECT_TRUE(files.written.empty()) << fail_at;
  }
}

}  // namespace
