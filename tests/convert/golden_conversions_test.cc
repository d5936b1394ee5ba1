// Thousands of generated 1988 returns converted under both options, every
// output byte held against the hashes of the outputs as they were before the
// conversion core was last reworked. A change that moves a single byte of
// any 1989 return, or a single result, fails here with the return's number.
//
// The generator writes the bytes itself, with its own little-endian helpers,
// so that nothing it depends on moves when the converter's code does.
// To write the fixture anew (only when an output is meant to change):
//   GOLDEN_CONVERSIONS_WRITE=1 build/tests/unit_tests --gtest_filter='GoldenConversions.*'
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "convert/convert_return.h"
#include "host/memory/memory_machine.h"
#include "tests/support/window_input.h"
#include "tools/retfile/explain.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kReturns = 3000;
const char* const kFixture = GOLDEN_DIR "/golden_conversions.txt";

class Writer {
 public:
  explicit Writer(std::mt19937& random) : random_(random) {}

  unsigned pick(unsigned n) { return static_cast<unsigned>(random_() % n); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(random_()); }

  void u8(std::uint8_t v) { out.push_back(v); }
  void u16(std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }

  void header() {
    u16(41);
    u8('H');
    for (int i = 0; i < 38; ++i) u8(byte());
  }
  void summary() {
    u16(3);
    u8('S');
    for (int i = 0; i < 2252; ++i) u8(static_cast<std::uint8_t>(i * 13));
  }

  struct Form {
    std::uint8_t type = 1, instance = 1, parent_type = 0, parent_instance = 0;
    std::uint8_t parent_line = 0, parent_line2 = 0;
    std::int16_t next_same_type = 0, first_child = -1, prev_sibling = -1, next_sibling = -1;
    std::uint8_t filler = 0;
  };

  void form(const Form& f) {
    u16(47);
    u8('F');
    u8(f.type);
    u8(f.instance);
    u8(f.parent_type);
    u8(f.parent_instance);
    u8(f.parent_line);
    u8(f.parent_line2);
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(f.filler + i));
    u16(static_cast<std::uint16_t>(f.next_same_type));
    for (int i = 0; i < 22; ++i) u8(static_cast<std::uint8_t>(f.filler ^ i));
    u16(static_cast<std::uint16_t>(f.first_child));
    u16(static_cast<std::uint16_t>(f.prev_sibling));
    u16(static_cast<std::uint16_t>(f.next_sibling));
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(f.filler * 3 + i));
  }

  void line() {
    static constexpr std::uint16_t kSpecial[] = {0, 5, 10, 11, 14, 17, 78, 82, 86, 44, 80, 94};
    std::uint16_t number;
    switch (pick(4)) {
      case 0:
        number = kSpecial[pick(std::size(kSpecial))];
        break;
      case 1:
        number = static_cast<std::uint16_t>(pick(200));
        break;
      default:
        number = static_cast<std::uint16_t>(pick(40));
        break;
    }
    const bool cut_somewhere = number == 0 || number == 5 || number == 10 || number == 14 ||
                               number == 17 || number == 78 || number == 82 || number == 86;
    static constexpr std::uint8_t kKinds[] = {1, 1, 5, 5, 5, 4, 133, 132, 0x81, 6, 0};
    const std::uint8_t kind = pick(8) == 0 ? byte() : kKinds[pick(std::size(kKinds))];
    std::uint8_t link = 0;
    switch (pick(4)) {
      case 0:
        link = static_cast<std::uint8_t>(1 + pick(127));
        break;
      case 1:
        link = static_cast<std::uint8_t>(0x80 | pick(128));
        break;
      default:
        break;
    }
    std::size_t value_size;
    switch (pick(40)) {
      case 0:
        value_size = pick(4);  // shorter than an amount
        break;
      case 1:
      case 2:
        value_size = 115;  // the longest line record there is
        break;
      default:
        // The lines that a form type cuts mostly hold enough to cut.
        value_size = cut_somewhere || pick(3) == 0 ? 16 + pick(60) : 4 + pick(20);
        break;
    }
    u16(static_cast<std::uint16_t>(7 + value_size));
    u8('D');
    u16(number);
    u8(kind);
    u8(link);
    const bool text = pick(2) == 0;
    for (std::size_t i = 0; i < value_size; ++i) {
      u8(text ? static_cast<std::uint8_t>('A' + pick(26)) : byte());
    }
    if (text && value_size > 0) out.back() = 0;
  }

  void other_record() {
    const std::size_t body = pick(40);
    u16(static_cast<std::uint16_t>(3 + body));
    u8(static_cast<std::uint8_t>("XSH\x01"[pick(4)]));
    for (std::size_t i = 0; i < body; ++i) u8(byte());
  }

  void damage() {
    switch (pick(4)) {
      case 0:  // a length word no record has
        u16(static_cast<std::uint16_t>(pick(3)));
        u8('D');
        break;
      case 1:
        u16(203);
        u8('D');
        break;
      case 2:  // a line record shorter than its head
        u16(5);
        u8('D');
        u16(3);
        break;
      default:  // a form record too short for its descriptor
        u16(20);
        u8('F');
        for (int i = 0; i < 17; ++i) u8(byte());
        break;
    }
  }

  Bytes out;

 private:
  std::mt19937& random_;
};

// A Form 1040 at the root and a tree below it whose keys and links agree,
// with now and then a link broken, a record damaged or noise at the end.
Bytes generate(std::mt19937& random) {
  Writer w(random);
  if (w.pick(30) != 0) w.header();
  if (w.pick(30) != 0) w.summary();
  if (w.pick(10) == 0) w.line();  // a line before any form

  static constexpr std::uint8_t kTypes[] = {2,  3,  4,  6,  7,  8, 13, 17, 18, 18, 18, 19,
                                            19, 21, 22, 22, 26, 5, 9,  0,  35, 36, 40, 200};
  static constexpr std::uint8_t kLines[] = {0,  2,  8,  13, 17, 20, 22, 40,  44, 68,
                                            78, 80, 80, 80, 86, 94, 98, 167, 255};
  const unsigned size_kind = w.pick(20);
  const int count = size_kind == 0 ? 95 + static_cast<int>(w.pick(8))
                                   : 1 + static_cast<int>(w.pick(size_kind < 4 ? 60 : 25));
  std::vector<Writer::Form> forms(static_cast<std::size_t>(count));
  std::vector<int> parent(forms.size(), -1);
  std::vector<std::vector<int>> children(forms.size());
  int instances[256] = {};
  forms[0].type = w.pick(30) == 0 ? 18 : 1;
  forms[0].instance = static_cast<std::uint8_t>(++instances[forms[0].type]);
  for (int i = 1; i < count; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const int p = w.pick(3) == 0 ? 0 : static_cast<int>(w.pick(static_cast<unsigned>(i)));
    const auto pu = static_cast<std::size_t>(p);
    parent[u] = p;
    forms[u].type = kTypes[w.pick(std::size(kTypes))];
    // Now and then two forms share their keys.
    forms[u].instance = w.pick(25) == 0 ? static_cast<std::uint8_t>(instances[forms[u].type])
                                        : static_cast<std::uint8_t>(++instances[forms[u].type]);
    forms[u].parent_type = forms[pu].type;
    forms[u].parent_instance = forms[pu].instance;
    forms[u].parent_line = kLines[w.pick(std::size(kLines))];
    forms[u].parent_line2 = w.pick(3) == 0 ? kLines[w.pick(std::size(kLines))] : std::uint8_t{0};
    forms[u].filler = w.byte();
    children[pu].push_back(i);
  }
  for (int i = 0; i < count; ++i) {
    const auto u = static_cast<std::size_t>(i);
    forms[u].next_same_type = static_cast<std::int16_t>(i);
    for (int j = i + 1; j < count; ++j) {
      if (forms[static_cast<std::size_t>(j)].type == forms[u].type) {
        forms[u].next_same_type = static_cast<std::int16_t>(j);
        break;
      }
    }
    forms[u].first_child =
        children[u].empty() ? std::int16_t{-1} : static_cast<std::int16_t>(children[u][0]);
    for (std::size_t c = 0; c < children[u].size(); ++c) {
      Writer::Form& child = forms[static_cast<std::size_t>(children[u][c])];
      child.prev_sibling =
          c == 0 ? std::int16_t{-1} : static_cast<std::int16_t>(children[u][c - 1]);
      child.next_sibling = c + 1 == children[u].size()
                               ? std::int16_t{-1}
                               : static_cast<std::int16_t>(children[u][c + 1]);
    }
  }
  if (w.pick(15) == 0) {
    Writer::Form& f = forms[w.pick(static_cast<unsigned>(count))];
    std::int16_t* links[] = {&f.next_same_type, &f.first_child, &f.prev_sibling, &f.next_sibling};
    *links[w.pick(4)] =
        static_cast<std::int16_t>(static_cast<int>(w.pick(static_cast<unsigned>(count + 3))) - 1);
  }
  const bool damaged = w.pick(25) == 0;
  const int damaged_at = static_cast<int>(w.pick(static_cast<unsigned>(count)));
  for (int i = 0; i < count; ++i) {
    w.form(forms[static_cast<std::size_t>(i)]);
    const int lines = static_cast<int>(w.pick(7));
    for (int l = 0; l < lines; ++l) {
      if (w.pick(30) == 0) w.other_record();
      w.line();
    }
    if (damaged && i == damaged_at) w.damage();
  }
  if (w.pick(12) == 0) {
    const unsigned noise = 1 + w.pick(6);
    for (unsigned i = 0; i < noise; ++i) w.u8(w.byte());
  }
  return w.out;
}

std::uint64_t fnv1a(int result, const Bytes& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&](std::uint8_t b) {
    hash ^= b;
    hash *= 1099511628211ull;
  };
  mix(static_cast<std::uint8_t>(result));
  for (std::uint8_t b : bytes) mix(b);
  return hash;
}

std::string outcome_line(int index, char option, int result, const Bytes& written) {
  std::ostringstream line;
  line << index << " -" << option << " result " << result << " size " << written.size() << " fnv "
       << std::hex << fnv1a(result, written);
  return line.str();
}

std::vector<std::string> outcomes() {
  std::mt19937 random(19881989);
  std::vector<std::string> lines;
  for (int i = 0; i < kReturns; ++i) {
    const Bytes input = generate(random);
    for (char option : {'1', '2'}) {
      Bytes written;
      const int result = static_cast<int>(retfile::convert_in_memory(input, option, written));
      lines.push_back(outcome_line(i, option, result, written));
    }
  }
  return lines;
}

TEST(GoldenConversions, EveryOutputByteIsAsBefore) {
  const std::vector<std::string> now = outcomes();
  if (std::getenv("GOLDEN_CONVERSIONS_WRITE") != nullptr) {
    std::ofstream out(kFixture);
    for (const std::string& line : now) out << line << "\n";
    GTEST_SKIP() << "wrote " << kFixture;
  }
  std::ifstream in(kFixture);
  ASSERT_TRUE(in) << "no fixture at " << kFixture;
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) expected.push_back(line);
  ASSERT_EQ(expected.size(), now.size());
  int differing = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i] == expected[i]) continue;
    if (++differing <= 10) ADD_FAILURE() << "was " << expected[i] << "\nnow " << now[i];
  }
  EXPECT_EQ(differing, 0) << "conversions whose output changed";
}

// A 1989 return written through a buffer of `size` bytes in a heap block
// of that size, taken into `written` when full and at commit().
class SmallBufferOutput final : public host::OutputStream {
 public:
  SmallBufferOutput(Bytes& written, std::size_t size)
      : written_(written), buffer_(std::make_unique<std::uint8_t[]>(size)), size_(size) {
    written_.clear();
    put_ = buffer_.get();
    limit_ = put_ + size_;
  }
  bool commit() override {
    drain();
    return true;
  }
  void discard() override { written_.clear(); }

 protected:
  bool write_more(const std::uint8_t* data, std::size_t size) override {
    drain();
    if (size <= size_) {
      std::memcpy(put_, data, size);
      put_ += size;
    } else {
      written_.insert(written_.end(), data, data + size);
    }
    return true;
  }

 private:
  void drain() {
    written_.insert(written_.end(), buffer_.get(), put_);
    put_ = buffer_.get();
  }

  Bytes& written_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t size_;
};

class SmallBufferFiles final : public host::Files {
 public:
  SmallBufferFiles(const Bytes& input, Bytes& written, std::size_t window, std::size_t buffer)
      : input_(input), written_(written), window_(window), buffer_(buffer) {}
  std::unique_ptr<host::InputStream> open_input(const char*) override {
    return std::make_unique<testing_support::WindowInput>(input_, window_);
  }
  std::unique_ptr<host::OutputStream> create_output(const char*) override {
    return std::make_unique<SmallBufferOutput>(written_, buffer_);
  }

 private:
  const Bytes& input_;
  Bytes& written_;
  std::size_t window_;
  std::size_t buffer_;
};

// How one comparison with the fixture reads and writes the returns.
struct Through {
  std::size_t input_window;
  std::size_t output_buffer;
  convert::SpreadRule spread;
};

// Converts the first `returns` generated returns under both options in
// each of the ways given, and fails for each outcome that differs from the
// fixture's.
void expect_as_the_fixture_holds(int returns, std::span<const Through> ways) {
  std::ifstream in(kFixture);
  ASSERT_TRUE(in) << "no fixture at " << kFixture;
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) expected.push_back(line);
  ASSERT_EQ(expected.size(), 2u * kReturns);
  std::mt19937 random(19881989);
  int differing = 0;
  for (int i = 0; i < returns; ++i) {
    const Bytes input = generate(random);
    for (const Through& way : ways) {
      for (char option : {'1', '2'}) {
        Bytes written;
        SmallBufferFiles files(input, written, way.input_window, way.output_buffer);
        host::MemoryMachine screen;
        console::Console console(screen);
        convert::ConvertOptions options;
        options.quiet = true;
        options.option_level = option;
        convert::Converter converter(files, console, options, way.spread);
        const int result =
            static_cast<int>(converter.convert({"C:\\RETURN.R88", true}, {"C:\\RETURN.R89", true}));
        const std::string now = outcome_line(i, option, result, written);
        const std::string& was = expected[static_cast<std::size_t>(2 * i + (option == '2'))];
        if (now != was && ++differing <= 10) {
          ADD_FAILURE() << "through a window of " << way.input_window << " and a buffer of "
                        << way.output_buffer << ", " << way.spread.threads
                        << " threads on slices of " << way.spread.slice_bytes << ": was " << was
                        << "\nnow " << now;
        }
      }
    }
  }
  EXPECT_EQ(differing, 0) << "conversions whose output changed";
}

// The passes take most records where they lie in the input's buffer and
// build most lines in place in the output's: through buffers of any size
// the returns come out byte for byte as the fixture holds them.
TEST(GoldenConversions, EveryOutputByteIsAsBeforeThroughBuffersOfAnySize) {
  const Through ways[] = {{1, 1, {}},     {2, 7, {}},       {3, 31, {}},       {7, 32, {}},
                          {16, 33, {}},   {47, 47, {}},     {122, 122, {}},    {123, 123, {}},
                          {124, 500, {}}, {1000, 4096, {}}, {65536, 65536, {}}};
  expect_as_the_fixture_holds(200, ways);
}

// Pass 2 spread over threads, a slice of the records each, gives every
// byte that pass 2 gives alone: slices that start within a form's lines,
// within the lines of a form that carries an amount from line 14 to line
// 17, under a removed form, and at each record. A small input window makes
// pass 1 find record starts within runs of lines.
TEST(GoldenConversions, EveryOutputByteIsAsBeforeWithPassTwoSpreadOverThreads) {
  const Through ways[] = {
      {65536, 65536, {.threads = 2, .slice_bytes = 1}},
      {7, 65536, {.threads = 3, .slice_bytes = 1}},
      {122, 100, {.threads = 4, .slice_bytes = 60}},
      {16, 65536, {.threads = 4, .slice_bytes = 300}},
      {1000, 4096, {.threads = 2, .slice_bytes = 2000}},
  };
  expect_as_the_fixture_holds(600, ways);
}

// The generator must reach what the comparison is meant to hold in place:
// sound and refused returns, and forms carried and dropped, under both options.
TEST(GoldenConversions, TheGeneratedReturnsCoverBothVerdicts) {
  std::mt19937 random(19881989);
  int converted = 0, refused = 0, empty_trees = 0;
  for (int i = 0; i < 300; ++i) {
    Bytes written;
    const int result = static_cast<int>(retfile::convert_in_memory(generate(random), '2', written));
    if (result == 0) ++converted;
    if (result != 0) ++refused;
    if (result == 0 && written.size() < 3949 + 47) ++empty_trees;
  }
  EXPECT_GT(converted, 150);
  EXPECT_GT(refused, 10);
  EXPECT_LT(empty_trees, converted);
}

}  // namespace
