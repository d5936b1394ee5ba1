/*
 * Tests the code that dumps a tax return file as text and makes a file from such text, explains
 * what converting a 1988 return to 1989 does, checks whether a file is well formed and compares
 * two files. Input comes from example texts, from short texts in the tests and from random bytes
 * under fixed seeds. Results are held against something built another way: bytes from
 * ReturnBuilder, the output of the converter itself, or literal wording. A record starts with a
 * two-byte length, low byte first, and a kind byte, and many numbers below follow from that
 * layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "convert/summary_block.h"
#include "fuzz/properties.h"
#include "host/memory/memory_streams.h"
#include "tests/support/harness.h"
#include "tests/support/return_builder.h"
#include "tools/retfile/check.h"
#include "tools/retfile/compare.h"
#include "tools/retfile/explain.h"
#include "tools/retfile/line_output.h"
#include "tools/retfile/return_text.h"
#include "tools/retfile/tree.h"

namespace retfile {
namespace {

// The returns of these tests of dump and make are built byte by byte, apart
// from the notation, so that make is never checked against itself.
using testing_support::Form;
using testing_support::ReturnBuilder;

// Names of the text files under EXAMPLES_DIR, without their ending. Several tests loop over this
// list, so a new example is covered by them only once its name stands here.
const char* const kExamples[] = {"personal", "schedule", "type21", "carry22", "pruned"};

// Gives the whole file as a string. A path that cannot be opened gives an empty string and no
// failure at this point.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes example(const std::string& name) {
  const MakeResult made =
      make_from_text(read_text(std::string(EXAMPLES_DIR) + "/" + name + ".txt"), Year::y1988);
  // EXPECT and not ASSERT, since ASSERT returns without a value and so needs a void function. The
  // message after << is evaluated only on failure, so the error is not read when there is none.
  EXPECT_FALSE(made.error) << name << ":" << made.error->line << ": " << made.error->message;
  return made.bytes;
}

// Dumps a file as the given year and makes it again. The y1988 passed to make is only the default
// for a text that names no year; a dump begins with its own year statement, which takes
// precedence.
Bytes round_trip(const Bytes& file, Year year) {
  const MakeResult made = make_from_text(dump_text(file, year), Year::y1988);
  EXPECT_FALSE(made.error) << made.error->line << ": " << made.error->message;
  return made.bytes;
}

// Random bytes shaped like a return: sometimes a sound record, sometimes a
// damaged one, sometimes noise.
Bytes generated_file(std::mt19937& random) {
  // The random calls form one sequence, so adding or removing a call changes every later file of a
  // seed. The order in which function arguments are evaluated is left to the compiler, so a file
  // number from a failure message is best looked up with the same compiler.
  ReturnBuilder b;
  // The header and the summary are each left out about one time in four, so that some files are
  // damaged from their first bytes on.
  if (random() % 4 != 0) b.header();
  if (random() % 4 != 0) b.summary_1988();
  const int pieces = static_cast<int>(random() % 12);
  for (int i = 0; i < pieces; ++i) {
    switch (random() % 6) {
      case 0:
        // next_same_type runs from -1 to 3: a remainder of 0 gives -1 after the cast, a remainder
        // of 4 gives 3. With up to 11 pieces in a file, such a value may name a real form, a form
        // that is not there, or none.
        b.form(Form{.type = static_cast<std::uint8_t>(random()),
                    .instance = static_cast<std::uint8_t>(random()),
                    .next_same_type = static_cast<std::int16_t>(random() % 5 - 1),
                    .filler = static_cast<std::uint8_t>(random())});
        break;
      case 1:
        b.amount(static_cast<std::uint16_t>(random() % 200), static_cast<std::int32_t>(random()),
                 static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()));
        break;
      case 2:
        b.text(static_cast<std::uint16_t>(random() % 200),
               "TEXT \"quoted\" \\ #" + std::to_string(random() % 99));
        break;
      case 3:
        // Any kind byte can come up here, so this may also give a form or line record of the wrong
        // length, with 0 to 39 bytes of body.
        b.record(static_cast<std::uint8_t>(random()), random() % 40);
        break;
      case 4: {
        // Zero to six loose bytes have no length in front of them, so whatever follows is read
        // from a shifted position and may turn into other records or none.
        Bytes noise(random() % 7);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        b.raw(noise);
        break;
      }
      default:
        b.line(static_cast<std::uint16_t>(random()), static_cast<std::uint8_t>(random()), 0,
               Bytes(random() % 10, static_cast<std::uint8_t>(random())));
        break;
    }
  }
  return b.bytes();
}

TEST(ReturnText, DumpThenMakeGivesBackEveryExample) {
  for (const char* name : kExamples) {
    const Bytes file = example(name);
    EXPECT_EQ(round_trip(file, Year::y1988), file) << name;
  }
}

TEST(ReturnText, DumpThenMakeGivesBackGeneratedAndDamagedFilesByteForByte) {
  std::mt19937 random(88);
  for (int i = 0; i < 2000; ++i) {
    const Bytes file = generated_file(random);
    // The same bytes are dumped under both years, although they may fit neither. The dump must
    // lose nothing even when it reads the file by the wrong layout.
    for (Year year : {Year::y1988, Year::y1989}) {
      ASSERT_EQ(round_trip(file, year), file) << "file " << i << "\n" << dump_text(file, year);
    }
  }
}

TEST(ReturnText, TextFieldsOfAnyBytesRoundTrip) {
  // Quotes, backslashes and '#' in every order, as generated returns hold
  // them, and bytes that are no text at all.
  const std::string texts[] = {
      "Brjfe ]s7KB1V5^G**wh\"R-uv_7c#oq",
      "\\#",
      "\\\"#\"",
      "#",
      "a\\",
      "\"\"#\"",
      "\\x41",
      " lead and trail ",
      "=x y=\"z\"",
  };
  // These strings break a careless escape. The one that ends in a backslash would swallow the
  // closing quote, the one that spells \x41 in four characters would come back as the letter A,
  // and "#" would start a comment if it were not read as quoted.
  for (const std::string& text : texts) {
    ReturnBuilder b;
    b.standard_start().form(Form{}).text(1, text);
    EXPECT_EQ(fuzz::check_dump_round_trip(b.bytes()), "") << text;
  }
  std::mt19937 random(89);
  for (int i = 0; i < 2000; ++i) {
    ReturnBuilder b;
    b.standard_start().form(Form{});
    Bytes tail(random() % 300);
    for (auto& byte : tail) {
      // Mostly the characters that text fields and their escapes use.
      static constexpr char kLikely[] = "\"\\# =x0D";
      // Taking 1 from sizeof leaves out the closing NUL of kLikely, so the index runs from 0 to 7
      // over its eight characters. NUL bytes can still come from the other half of the draws.
      byte = random() % 2 == 0 ? static_cast<std::uint8_t>(kLikely[random() % (sizeof kLikely - 1)])
                               : static_cast<std::uint8_t>(random());
    }
    // The first third of the tail becomes the text of a line, and the whole tail then follows as
    // raw bytes. A tail of 299 bytes gives a text of 99, so the same characters are tried inside a
    // record and outside one.
    b.text(static_cast<std::uint16_t>(random() % 50),
           std::string(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(tail.size() / 3)));
    b.raw(tail);
    ASSERT_EQ(fuzz::check_dump_round_trip(b.bytes()), "") << "file " << i;
  }
}

TEST(ReturnText, ConvertedFilesRoundTripAsWell) {
  for (const char* name : kExamples) {
    testing_support::Harness h;
    const Bytes converted = h.convert(example(name), '2');
    EXPECT_EQ(round_trip(converted, Year::y1989), converted) << name;
    // A converted file carries the blank 1989 summary, which the dump writes as the bare word
    // "summary". A "block=" here would mean that the block was not recognised as the blank one.
    EXPECT_EQ(dump_text(converted, Year::y1989).find("block="), std::string::npos) << name;
  }
}

TEST(ReturnText, MistakesAreRefusedWithTheirLine) {
  const struct {
    const char* text;
    int line;
    const char* message;
  } cases[] = {
      {"year 1988\nform from_type=1\n", 2, "unknown field \"from_type\" for form"},
      {"form form_type=256\n", 1, "form_type must be between 0 and 255, not 256"},
      {"form instance=x\n", 1, "instance must be a number, not \"x\""},
      {"form first_child=40000\n", 1, "first_child must be between -32768 and 32767, not 40000"},
      {"\n\nheader data=0g\n", 3, "data holds \"0g\", which is not hex"},
      {"header data=000\n", 1, "data must have an even number of hex digits"},
      {"header data=00\n", 1, "data must be 38 bytes, not 1"},
      {"stray 12 34\n", 1, "unexpected \"34\""},
      {"line text=\"open\n", 1, "text of text has no closing quote"},
      {"line amount=1 text=\"a\"\n", 1, "a line holds one of amount, text and value"},
      {"line amount=2147483648\n", 1,
       "amount must be between -2147483648 and 2147483647, not 2147483648"},
      {"record body=00\n", 1, "record needs a kind"},
      {"year 1990\n", 1, "year must be 1988 or 1989"},
      {"frm\n", 1, "unknown statement \"frm\""},
      {"form form_type=1 form_type=2\n", 1, "field form_type given twice"},
      {"frm\x1b]0;owned\x07\n", 1, "unknown statement \"frm\\x1b]0;owned\\x07\""},
      {"form x\x1b[2J=1\n", 1, "unknown field \"x\\x1b[2J\" for form"},
      {"form instance=\x9bZ\n", 1, "instance must be a number, not \"\\x9bZ\""},
  };
  for (const auto& c : cases) {
    const MakeResult made = make_from_text(c.text, Year::y1988);
    ASSERT_TRUE(made.error) << c.text;
    EXPECT_EQ(made.error->line, c.line) << c.text;
    EXPECT_EQ(made.error->message, c.message) << c.text;
    // A text with a mistake gives no bytes at all, not the records read before it.
    EXPECT_TRUE(made.bytes.empty());
  }
}

TEST(ReturnText, HandWrittenTextsTakeDefaults) {
  // Leaves out most fields to pin down their defaults. The "#" after the amount starts a comment,
  // while the one inside the quotes belongs to the text. The autolink statement has the links
  // between forms worked out from the parent fields.
  const MakeResult made = make_from_text(
      "header\nsummary\n"
      "autolink\n"
      "form form_type=1\n"
      "  line line_number=4 amount=-5   # a comment\n"
      "  line line_number=5 text=\"A # B\"\n"
      "form form_type=3 parent_type=1 parent_instance=1 parent_line=20\n"
      "form form_type=3 instance=2 parent_type=1 parent_instance=1 parent_line=22\n",
      Year::y1988);
  ASSERT_FALSE(made.error) << made.error->message;
  ReturnBuilder expected;
  Bytes header(41, 0);
  // Byte 0 holds the low half of the length and byte 1 stays 0. The 41 bytes are 3 of length and
  // kind plus 38 of data.
  header[0] = 41;
  header[2] = 'H';
  Bytes summary(3 + 2252, 0);
  // The summary's stored length is 3 although 2252 bytes of block follow it. A reader cannot learn
  // the size of the block from the record and must know the year.
  summary[0] = 3;
  summary[2] = 'S';
  expected.raw(header).raw(summary);
  // The last form of a type names itself in next_same_type: form 0 is the only one of type 1 and
  // holds 0. Of the two forms of type 3, form 1 points on to form 2, and form 2 holds 2. The
  // sibling links join the same two: 1 has next sibling 2, and 2 has previous sibling 1.
  expected.form(Form{.type = 1, .next_same_type = 0, .first_child = 1});
  expected.amount(4, -5);
  expected.text(5, "A # B");
  expected.form(Form{.type = 3,
                     .parent_type = 1,
                     .parent_instance = 1,
                     .parent_line = 20,
                     .next_same_type = 2,
                     .next_sibling = 2});
  expected.form(Form{.type = 3,
                     .instance = 2,
                     .parent_type = 1,
                     .parent_instance = 1,
                     .parent_line = 22,
                     .next_same_type = 2,
                     .prev_sibling = 1});
  EXPECT_EQ(made.bytes, expected.bytes());

  // A 1989 text gets the blank 1989 summary.
  const MakeResult blank = make_from_text("year 1989\nheader\nsummary\n", Year::y1988);
  const convert::SummaryBlock& block = convert::kBlankSummary;
  // The text's own year wins over the y1988 passed in. The block starts at byte 44, after the
  // 41-byte header and the 3 bytes that open the summary record.
  ASSERT_EQ(blank.bytes.size(), 41u + 3u + block.size());
  EXPECT_TRUE(std::equal(block.begin(), block.end(), blank.bytes.begin() + 44));
}

TEST(ReturnText, GoldenDumpAndTree) {
  // Round trips pass with any notation that make can read back, so they would miss a renamed or
  // reordered field. This test fixes the exact words, and a wanted change to the notation has to
  // be made here too.
  const Bytes file = example("carry22");
  EXPECT_EQ(
      dump_text(file, Year::y1988),
      "year 1988\n"
      "header data=5238564341534530303400000000000000000000000000000000000000000000000000000000\n"
      "summary\n"
      "form form_type=1 instance=1 parent_type=0 parent_instance=0 parent_line=0 parent_line2=0 "
      "next_same_type=0 first_child=1 prev_sibling=-1 next_sibling=-1\n"
      "  line line_number=0 value_kind=1 link=0 text=\"SUSAN P WRIGHT\"\n"
      "  line line_number=2 value_kind=1 link=0 text=\"456-78-9012\"\n"
      "form form_type=22 instance=1 parent_type=1 parent_instance=1 parent_line=56 parent_line2=0 "
      "next_same_type=1 first_child=-1 prev_sibling=-1 next_sibling=-1\n"
      "  line line_number=0 value_kind=1 link=0 text=\"SUSAN P WRIGHT  1988\"\n"
      "  line line_number=9 value_kind=5 link=0 amount=2500\n"
      "  line line_number=14 value_kind=5 link=0 amount=100\n"
      "  line line_number=17 value_kind=5 link=0 amount=50\n"
      "  line line_number=18 value_kind=5 link=0 amount=7\n");
  // Indentation shows the depth in the tree. Form 2 stands under form 1, and form 3 is back at the
  // level of form 1, because it hangs on a line of form 0.
  EXPECT_EQ(tree_text(example("type21"), Year::y1988),
            "form 0: type 1 instance 1, 4 lines\n"
            "  form 1: type 18 instance 1, on line 78, 2 lines\n"
            "    form 2: type 19 instance 1, on line 8, 2 lines\n"
            "  form 3: type 18 instance 2, on line 80, 2 lines\n"
            "    form 4: type 19 instance 2, on line 13, 2 lines\n"
            "  form 5: type 18 instance 3, on line 80, 2 lines\n");
}

TEST(ReturnText, DumpShowsUninterpretedBytesAsHex) {
  ReturnBuilder b;
  // The filler 0xAB shows up in two groups of four descriptor bytes that have no named meaning.
  // The single byte 7 at the end is too short for a length and a kind, so it is told as stray.
  b.standard_start().form(Form{.filler = 0xAB}).record('Q', 2).raw({7});
  const std::string text = dump_text(b.bytes(), Year::y1988);
  EXPECT_NE(text.find("bytes6=abababab"), std::string::npos);
  EXPECT_NE(text.find("bytes40=abababab"), std::string::npos);
  EXPECT_NE(text.find("record kind=Q body=0000"), std::string::npos);
  EXPECT_NE(text.find("stray 07"), std::string::npos);
  EXPECT_NE(text.find("summary block="), std::string::npos);
}

// A value is text only when every byte before its NUL is printable ASCII:
// DEL and the control bytes of either half are hex.
TEST(ReturnText, DumpShowsAValueAsTextOnlyWhenEveryByteIsPrintable) {
  const struct {
    std::string value;
    const char* shown;
  } cases[] = {
      {" ~", "text=\" ~\""},     {"A\x7f", "value=417f00"}, {"A\x1f", "value=411f00"},
      {"A\x80", "value=418000"}, {"A\x9b", "value=419b00"},
  };
  // The expected string ends in a newline, so nothing may follow the value on its line. As text
  // the closing NUL is left unsaid, but in hex it is written out: "A" and DEL give 417f00.
  for (const auto& c : cases) {
    ReturnBuilder b;
    b.standard_start().form(Form{}).text(1, c.value);
    const std::string text = dump_text(b.bytes(), Year::y1988);
    EXPECT_NE(text.find(std::string(c.shown) + "\n"), std::string::npos) << c.shown << "\n" << text;
  }
}

TEST(ReturnText, StrayBytesLongerThanOneReadAreOneItemAndOneLine) {
  ReturnBuilder b;
  // The bytes 1, 0 read as a record length of 1, less than the 3 bytes that any record needs, so
  // no record can start there and the rest of the file is stray. That makes 2 + 200000 = 200002
  // bytes, or 0100 and 400000 hex digits in the dump.
  b.standard_start().form(Form{}).raw({1, 0}).raw(Bytes(200000, 0xEE));
  const std::vector<Item> items = split_file(b.bytes(), Year::y1988);
  ASSERT_EQ(items.back().type, Item::Type::stray);
  EXPECT_EQ(items.back().size, 200002u);
  const std::string text = dump_text(b.bytes(), Year::y1988);
  EXPECT_TRUE(text.ends_with("\nstray 0100" + std::string(400000, 'e') + "\n"));
  EXPECT_EQ(round_trip(b.bytes(), Year::y1988), b.bytes());
}

// The items explain says are carried, in order: "F" for a form, the 1989
// line number for a line.
std::vector<std::string> carried_by_explanation(const std::string& text) {
  std::vector<std::string> items;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The prefix test keeps indented lines out, and the words ": carried as form" leave out the
    // forms that are dropped.
    if (line.rfind("form ", 0) == 0 && line.find(": carried as form") != std::string::npos) {
      items.push_back("F");
    }
    // A line with no 1989 number has no arrow and is passed over. The arrow text is 14 characters
    // long, so the number starts at arrow + 14 and atoi stops at the colon behind it. The 9
    // characters from that colon must be ": carried", since a dropped line can show a 1989 number
    // too.
    const std::size_t arrow = line.find(" -> 1989 line ");
    if (arrow == std::string::npos || line.rfind("  line ", 0) != 0) continue;
    const std::size_t number_end = line.find(':', arrow);
    if (line.compare(number_end, 9, ": carried") == 0) {
      items.push_back(std::to_string(std::atoi(line.c_str() + arrow + 14)));
    }
  }
  return items;
}

// The records after the summary of a converted file, one per element.
std::vector<Bytes> records_of(const Bytes& converted) {
  std::vector<Bytes> records;
  // Each item gives the offset and the full size of a record, so an element holds the length and
  // kind bytes as well: the kind is at index 2 and the body starts at index 3.
  for (const Item& item : split_file(converted, Year::y1989)) {
    if (item.type == Item::Type::header || item.type == Item::Type::summary) continue;
    const auto at = converted.begin() + static_cast<std::ptrdiff_t>(item.offset);
    records.emplace_back(at, at + static_cast<std::ptrdiff_t>(item.size));
  }
  return records;
}

// Gives the same kind of list as carried_by_explanation, but read from the converted bytes. Form 1
// of carry22 under option 2 gives "F", "0", "9", "17" in both.
std::vector<std::string> carried_in_file(const Bytes& converted) {
  std::vector<std::string> items;
  for (const Bytes& r : records_of(converted)) {
    items.push_back(r[2] == 'F' ? "F" : std::to_string(convert::read_u16(r.data() + 3)));
  }
  return items;
}

// Runs explain and the converter on the same bytes and demands the same result code, the same
// output, and the same forms and lines in the same order. For a refused return only the code and
// the word "damaged" are compared, as no records were written.
void expect_explanation_agrees(const Bytes& file, char option, const std::string& name) {
  const Explanation e = explain_conversion(file, option);
  testing_support::Harness h;
  // Starts as a value other than converted, so a convert that failed to set it could not pass for
  // a success.
  convert::ExitCode result = convert::ExitCode::usage;
  const Bytes converted = h.convert(file, option, &result);
  ASSERT_EQ(e.result, static_cast<int>(result)) << name;
  if (result != convert::ExitCode::converted) {
    EXPECT_NE(e.text.find("damaged"), std::string::npos) << name;
    return;
  }
  EXPECT_EQ(e.written, converted) << name;
  const std::vector<std::string> said = carried_by_explanation(e.text);
  EXPECT_EQ(said, carried_in_file(converted)) << name << "\n" << e.text;
  // Each carried form and each carried line adds one element, so the two totals together must
  // equal the length of the list.
  EXPECT_EQ(static_cast<std::size_t>(e.forms_kept + e.lines_kept), said.size()) << name;
}

// What a terminal could take as a command is shown; the rest of the upper
// half (Latin-1 letters, UTF-8 beyond U+07FF's lead bytes) stands.
TEST(Shown, EveryControlByteAndNothingElseIsShownAsItsEscape) {
  // The literal "\x9b" is split from "2J" because a hex escape takes in every hex digit that
  // follows, and 2 is one. The string with \0 is given its length of 5, as it would otherwise end
  // at its first byte.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"PLAIN.R88", "PLAIN.R88"},
      {"A\x1b]0;PWNED\x07", "A\\x1b]0;PWNED\\x07"},
      {"\x9b"
       "2J",
       "\\x9b2J"},
      {"C\rD\bE\nF\tG", "C\\x0dD\\x08E\\x0aF\\x09G"},
      {std::string("\0\x1f\x7f\x80\x9f", 5), "\\x00\\x1f\\x7f\\x80\\x9f"},
      {"\x20\x7e\xa0\xff", "\x20\x7e\xa0\xff"},
      {"M\xc3\xbcller", "M\xc3\xbcller"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.text), c.shown) << c.shown;
}

TEST(Explain, SaysExactlyWhatConvertWrites) {
  for (const char* name : kExamples) {
    for (char option : {'1', '2'}) expect_explanation_agrees(example(name), option, name);
  }
  // The fixed seed makes a failure repeatable. Many generated files are damaged, so this loop
  // covers the refusals as well as the conversions.
  std::mt19937 random(1040);
  for (int i = 0; i < 300; ++i) {
    const Bytes file = generated_file(random);
    for (char option : {'1', '2'})
      expect_explanation_agrees(file, option, "generated " + std::to_string(i));
  }
}

Bytes from_text(const std::string& text) {
  const MakeResult made = make_from_text(text, Year::y1988);
  EXPECT_FALSE(made.error) << made.error->line << ": " << made.error->message;
  return made.bytes;
}

TEST(Explain, GivesTheReasons) {
  // A smallest useful return: its one form is form 0, of type 1. The cases append lines to that
  // form, or further forms, which are numbered from 1 and linked by autolink.
  const std::string personal = "header\nsummary\nautolink\nform form_type=1\n";
  const struct {
    std::string name;
    Bytes file;
    char option;
    std::string told;
  } cases[] = {
      {"the parent form is named", example("pruned"), '2',
       "form 2: type 17 instance 1: dropped with its lines: it hangs below form 1 (type 5), which "
       "is dropped\n"
       "  line 2: dropped with its form (form 2, type 17); amount 8800\n"},
      {"a form type above the option", example("schedule"), '1',
       "form 1: type 3 instance 1: dropped with its lines: form type 3 is carried only by option "
       "-2\n"},
      {"a line above the option keeps its 1989 number", example("schedule"), '1',
       "  line 114 -> 1989 line 122: dropped: the line is carried only by option -2; amount "
       "5200\n"},
      {"a line of supporting detail under option 1", example("schedule"), '1',
       "  line 68 -> 1989 line 74: dropped: a line of supporting detail, carried only by option "
       "-2; amount 1875\n"},
      {"a blanked amount", example("schedule"), '2',
       "  line 68 -> 1989 line 74: carried, linked to form 3, its amount carried as 0; amount 1875 "
       "-> 0\n"},
      {"no supporting form named",
       from_text(personal + "  line line_number=20 value_kind=5 link=0 amount=500\n"), '2',
       "  line 20 -> 1989 line 22: dropped: a line of supporting detail that names no supporting "
       "form; amount 500\n"},
      {"a supporting form that is not carried",
       from_text(personal + "  line line_number=20 value_kind=5 link=1 amount=500\n"
                            "form form_type=5 parent_type=1 parent_instance=1 parent_line=20\n"),
       '2',
       "  line 20 -> 1989 line 22: dropped: its supporting form is not carried (form 1, type 5); "
       "amount 500\n"},
      {"a line before the first form",
       from_text("header\nsummary\nline line_number=3 amount=5\nform form_type=1\n"), '2',
       "header: copied\nsummary: replaced by the blank 1989 summary\n"
       "line 3: not carried: it comes before the first form; amount 5\nform 0:"},
      {"a record of an unknown kind", from_text(personal + "record kind=Q body=0000\n"), '2',
       "record 1, kind 81 ('Q'): not carried: a record of this kind is never carried\n"},
      {"a cut text shown both ways",
       from_text(personal + "form form_type=22 parent_type=1 parent_instance=1 parent_line=56\n"
                            "  line line_number=0 text=\"COMPUTER EQUIPMENT\"\n"
                            "  line line_number=14 value_kind=5 amount=100\n"
                            "  line line_number=17 value_kind=5 amount=50\n"),
       '2',
       "  line 0 -> 1989 line 0: carried; 5 bytes cut from its end; text \"COMPUTER EQUIPMENT\" "
       "-> \"COMPUTER EQUI\"\n"
       "  line 14: dropped: the line has no 1989 line; amount 100\n"
       "  line 17 -> 1989 line 17: carried; its amount takes in line 14; amount 50 + 100 = 150\n"},
      {"an unchanged text after an amount is told unchanged",
       from_text(personal + "  line line_number=20 value_kind=5 link=0 amount=500\n"
                            "  line line_number=0 text=\"MARIA L GOMEZ\"\n"),
       '2', "  line 0 -> 1989 line 0: carried; text \"MARIA L GOMEZ\"\n"},
      {"a dropped line is not cut", example("schedule"), '2',
       "  line 5 -> 1989 line 10: dropped: a line of supporting detail that names no supporting "
       "form; text \"MARIA L GOMEZ                     \"\n"},
      {"instances renumbered",
       from_text(personal +
                 "form form_type=3 parent_type=1 parent_instance=1 parent_line=94\n"
                 "form form_type=3 instance=2 parent_type=1 parent_instance=1 parent_line=20\n"),
       '2',
       "form 1: type 3 instance 1: dropped with its lines: the line it supports (94) is not "
       "carried\n"
       "form 2: type 3 instance 2: carried as form 1, instance now 1\n"},
      {"type 18 on line 86 becomes type 21", example("type21"), '2',
       "form 3: type 18 instance 2: carried as form 3, now type 21 (it supports 1989 line 86), "
       "instance now 1\n"},
      {"no header and no summary", Bytes{}, '1',
       "header: not copied: the file does not begin with a header record\n"
       "summary: none in the file; the blank 1989 summary is written\n"
       "Forms: 0 carried, 0 dropped. Lines: 0 carried, 0 dropped.\n"},
  };
  for (const auto& c : cases) {
    const Explanation e = explain_conversion(c.file, c.option);
    EXPECT_NE(e.text.find(c.told), std::string::npos) << c.name << "\n" << e.text;
  }
}

TEST(Explain, FiltersKeepWhatIsAskedForWithItsForm) {
  ExplainOptions dropped;
  dropped.option_level = '1';
  dropped.dropped_only = true;
  const std::string told = explain_conversion(example("schedule"), dropped).text;
  EXPECT_EQ(told.find("header:"), std::string::npos) << told;
  EXPECT_EQ(told.find("  line 0 -> 1989 line 0: carried"), std::string::npos) << told;
  EXPECT_NE(told.find("form 0: type 1 instance 1: carried as form 0\n"
                      "  line 20 -> 1989 line 22: dropped"),
            std::string::npos)
      << told;

  ExplainOptions one_form;
  one_form.option_level = '2';
  one_form.form = 1;
  const std::string form_1 = explain_conversion(example("carry22"), one_form).text;
  EXPECT_EQ(form_1,
            "Converting RETURN.R88 with option -2:\n"
            "form 1: type 22 instance 1: carried as form 1\n"
            "  line 0 -> 1989 line 0: carried; 5 bytes cut from its end; text \"SUSAN P WRIGHT  "
            "1988\" -> \"SUSAN P WRIGHT \"\n"
            "  line 9 -> 1989 line 9: carried; amount 2500\n"
            "  line 14: dropped: the line has no 1989 line; amount 100\n"
            "  line 17 -> 1989 line 17: carried; its amount takes in line 14; amount 50 + 100 = "
            "150\n"
            "  line 18 -> 1989 line 20: dropped: a line of supporting detail that names no "
            "supporting form; amount 7\n"
            "Forms: 1 carried, 0 dropped. Lines: 3 carried, 2 dropped.\n");
}

// --- explain --json ------------------------------------------------------------

using nlohmann::json;

json explained_json(const Bytes& file, char option) {
  ExplainOptions options;
  options.option_level = option;
  options.json = true;
  const std::string text = explain_conversion(file, options).text;
  // The whole document is one line with a newline at its end. A newline inside a value must be
  // escaped in JSON, so a second raw one would show that the document is spread out.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  return json::parse(text);
}

// Tells whether a line with this fate has a record in the 1989 file. A new fate for lines that are
// written must be added to the set, or expect_json_agrees would pass over their records and fall
// out of step with the file.
bool written(const json& item) {
  static const std::set<std::string> kWritten = {"carried", "changed", "cut", "merged", "zeroed"};
  return kWritten.count(item.at("fate").get<std::string>()) != 0;
}

// The form whose list of children holds each form of a 1989 file.
std::vector<int> parents_by_lists(const std::vector<convert::FormDescriptor>& forms) {
  // -1 stands for a form that is in no list, such as the top form. A file linked like the tree of
  // type21 gives -1, 0, 1, 0, 3, 0.
  std::vector<int> parent(forms.size(), -1);
  const int count = static_cast<int>(forms.size());
  for (int p = 0; p < count; ++p) {
    int child = forms[static_cast<std::size_t>(p)].first_child;
    // The links come from a file and may run in a circle or out of range. A list cannot hold more
    // than count forms, so count steps are enough, and a child outside the file ends the walk.
    // When two lists hold the same form, the first parent found is kept.
    for (int steps = 0; child >= 0 && child < count && steps < count; ++steps) {
      if (parent[static_cast<std::size_t>(child)] == -1)
        parent[static_cast<std::size_t>(child)] = p;
      child = forms[static_cast<std::size_t>(child)].next_sibling;
    }
  }
  return parent;
}

// The JSON tells a form without a parent as null and not as -1.
json parent_or_null(int parent) {
  return parent < 0 ? json(nullptr) : json(parent);
}

// Every record the JSON tells as written is in the 1989 file, in order,
// with the numbers, links and values it gives; nothing else is.
void expect_json_agrees(const Bytes& file, char option, const std::string& name) {
  const json doc = explained_json(file, option);
  testing_support::Harness h;
  convert::ExitCode result = convert::ExitCode::usage;
  const Bytes converted = h.convert(file, option, &result);
  EXPECT_EQ(doc.at("format"), json({{"name", "retfile-explain"}, {"version", 1}})) << name;
  ASSERT_EQ(doc.at("result"), static_cast<int>(result)) << name;
  if (result != convert::ExitCode::converted) {
    EXPECT_EQ(doc.at("meaning"), "1988 tax return is damaged") << name;
    // The four fields are condition, record, offset and text, as the test of a refused return
    // shows.
    EXPECT_EQ(doc.at("damage").size(), 4u) << name;
    return;
  }
  EXPECT_EQ(doc.at("meaning"), "converted") << name;
  const std::vector<Bytes> records = records_of(converted);
  // The descriptors are gathered before the main loop, because a form's parent is found by walking
  // the lists of all forms, not by reading that form alone.
  std::vector<convert::FormDescriptor> forms_1989;
  for (const Bytes& r : records) {
    if (r[2] == 'F') forms_1989.push_back(convert::decode_descriptor(r.data() + 3));
  }
  const std::vector<int> parents_1989 = parents_by_lists(forms_1989);
  // This index moves through the converted records by one for each form or line that the JSON
  // calls written. The two sides stay in step only if both tell the same records in the same
  // order.
  std::size_t at = 0;
  int forms = 0;
  int lines = 0;
  int record = 0;
  // The number of the 1989 form that the lines now being read belong to; it is empty before the
  // first form and after a dropped one.
  std::optional<int> form_1989;
  for (const json& item : doc.at("records")) {
    const std::string where = name + ", record " + std::to_string(record);
    // Records are numbered from 0 after the summary, apart from the numbers of the forms. In
    // carry22, record 0 is form 0, records 1 and 2 are its lines, and record 3 is form 1.
    EXPECT_EQ(item.at("record"), record++) << where;
    const std::string kind = item.at("record_kind");
    // A form counts as carried when it has a form_1989 field, whatever its fate is called, since a
    // renumbered form has the fate "changed".
    if (kind == "form" && item.contains("form_1989")) {
      ASSERT_LT(at, records.size()) << where;
      const Bytes& r = records[at++];
      ASSERT_EQ(r[2], 'F') << where;
      const convert::FormDescriptor d = convert::decode_descriptor(r.data() + 3);
      form_1989 = forms++;
      EXPECT_EQ(item.at("form_1989"), *form_1989) << where;
      EXPECT_EQ(item.at("form_type_1989"), d.form_type) << where;
      EXPECT_EQ(item.at("instance_1989"), d.instance) << where;
      EXPECT_EQ(item.at("parent_instance_1989"), d.parent_instance) << where;
      EXPECT_EQ(item.at("parent_line_1989"), d.parent_line) << where;
      EXPECT_EQ(item.at("parent_line2_1989"), d.parent_line2) << where;
      EXPECT_EQ(item.at("parent_form_1989"),
                parent_or_null(parents_1989[static_cast<std::size_t>(*form_1989)]))
          << where;
    } else if (kind == "form") {
      form_1989.reset();
      EXPECT_TRUE(item.at("fate") == "dropped" || item.at("fate") == "dropped_with_form") << where;
    } else if (kind == "line") {
      // A 1989 value is given only when it differs.
      for (const char* value : {"amount", "text", "bytes"}) {
        const std::string changed = std::string(value) + "_1989";
        if (item.contains(changed)) {
          EXPECT_NE(item.at(changed), item.at(value)) << where;
        }
      }
      // A line has only one fate, and "zeroed" goes before "cut". A zeroed line may therefore
      // still report cut bytes, while any other line with cut bytes must have the fate "cut".
      EXPECT_EQ(item.at("fate") == "cut", item.at("cut_bytes") != 0 && item.at("fate") != "zeroed")
          << where;
      // A dropped line has no record in the file, so the index must not move. It may still give a
      // 1989 number, but never cut bytes.
      if (!written(item)) {
        EXPECT_EQ(item.at("cut_bytes"), 0) << where;
        continue;
      }
      ASSERT_LT(at, records.size()) << where;
      const Bytes& r = records[at++];
      ASSERT_EQ(r[2], 'D') << where;
      ++lines;
      EXPECT_EQ(item.at("form_1989"), *form_1989) << where;
      EXPECT_EQ(item.at("line_number_1989"), convert::read_u16(r.data() + 3)) << where;
      EXPECT_EQ(item.at("link_1989"), r[6]) << where;
      // When the amount did not change there is no amount_1989, so the 1988 amount is what the
      // file must hold. In the record the line number is at byte 3, the link at byte 6 and the
      // amount at byte 7.
      if (item.contains("amount")) {
        EXPECT_EQ(item.value("amount_1989", item.at("amount").get<std::int32_t>()),
                  convert::read_i32(r.data() + 7))
            << where;
      }
      if (item.at("fate") == "merged") {
        const json& from = item.at("merged_from");
        ASSERT_LT(from.at("record").get<int>(), item.at("record").get<int>()) << where;
        const json& source = doc.at("records").at(from.at("record").get<std::size_t>());
        EXPECT_EQ(source.at("line_number"), from.at("line_number")) << where;
        EXPECT_EQ(source.at("form"), item.at("form")) << where;
      }
    }
  }
  // Catches records in the file that the JSON did not tell; the loop above can only find the
  // opposite.
  EXPECT_EQ(at, records.size()) << name;
  EXPECT_EQ(doc.at("forms_carried"), forms) << name;
  EXPECT_EQ(doc.at("lines_carried"), lines) << name;
}

TEST(ExplainJson, TellsWhatConvertWritesAsData) {
  for (const char* name : kExamples) {
    for (char option : {'1', '2'}) expect_json_agrees(example(name), option, name);
  }
  std::mt19937 random(1989);
  for (int i = 0; i < 300; ++i) {
    const Bytes file = generated_file(random);
    for (char option : {'1', '2'})
      expect_json_agrees(file, option, "generated " + std::to_string(i));
  }
}

TEST(ExplainJson, GivesEachFormAndLineItsFateReasonAndParents) {
  const std::string personal = "header\nsummary\nautolink\nform form_type=1\n";
  // Here "record" is the index in the list of records, not a form number. In type21, form 0 with
  // its 4 lines fills records 0 to 4, and forms 1 and 2 with 2 lines each fill 5 to 10, so form 3
  // is record 11. An item gives one reason only: form 3 changes both its type and its instance,
  // and the type change is the one told.
  const struct {
    std::string name;
    Bytes file;
    char option;
    int record;
    json told;  // the fields that must be there, with their values
    std::vector<std::string> absent;
  } cases[] = {
      {"a line carried as it was",
       example("carry22"),
       '2',
       1,
       json::parse(R"({"record_kind":"line","form":0,"form_1989":0,"line_number":0,
                      "line_number_1989":0,"fate":"carried","reason":"carried","meaning":"carried",
                      "text":"SUSAN P WRIGHT","cut_bytes":0})"),
       {"text_1989", "merged_from"}},
      {"an unchanged text after an amount",
       from_text(personal + "  line line_number=20 value_kind=5 "
                            "link=0 amount=500\n"
                            "  line line_number=0 text=\"MARIA\"\n"),
       '2',
       2,
       json::parse(R"({"fate":"carried","text":"MARIA"})"),
       {"text_1989"}},
      {"a cut text",
       example("carry22"),
       '2',
       4,
       json::parse(R"({"fate":"cut","reason":"cut_by_form_type","cut_bytes":5,
                      "text":"SUSAN P WRIGHT  1988","text_1989":"SUSAN P WRIGHT "})"),
       {}},
      {"a merged amount",
       example("carry22"),
       '2',
       7,
       json::parse(R"({"fate":"merged","reason":"amount_merged","amount":50,"amount_1989":150,
                      "merged_from":{"record":6,"line_number":14,"amount":100}})"),
       {}},
      {"line 17 without a line 14 before it",
       from_text(personal + "form form_type=22 parent_type=1 parent_instance=1 parent_line=56\n"
                            "  line line_number=17 value_kind=5 amount=50\n"),
       '2',
       2,
       json::parse(R"({"fate":"carried","amount":50})"),
       {"amount_1989", "merged_from"}},
      {"a zeroed amount",
       example("schedule"),
       '2',
       8,
       json::parse(R"({"fate":"zeroed","reason":"amount_blanked","amount":1875,"amount_1989":0,
                      "link":3,"link_1989":3})"),
       {}},
      {"a link taken away",
       from_text(personal + "  line line_number=114 value_kind=5 link=1 amount=5\n"),
       '2',
       1,
       json::parse(R"({"fate":"changed","reason":"link_cleared","link":1,"link_1989":0})"),
       {}},
      {"a line without a 1989 line",
       example("carry22"),
       '2',
       6,
       json::parse(R"({"fate":"dropped","reason":"no_1989_line","amount":100,"cut_bytes":0})"),
       {"form_1989", "line_number_1989", "link_1989"}},
      {"a line above the option",
       example("schedule"),
       '1',
       9,
       json::parse(R"({"fate":"dropped","reason":"line_needs_option_2","line_number_1989":122})"),
       {}},
      {"supporting detail under option 1",
       example("schedule"),
       '1',
       8,
       json::parse(R"({"fate":"dropped","reason":"supporting_detail_needs_option_2"})"),
       {}},
      {"supporting detail naming no form",
       example("schedule"),
       '2',
       6,
       json::parse(R"({"fate":"dropped","reason":"names_no_supporting_form"})"),
       {}},
      {"a dropped line is not cut",
       example("schedule"),
       '2',
       28,
       json::parse(R"({"fate":"dropped","cut_bytes":0})"),
       {"text_1989"}},
      {"supporting form not carried",
       from_text(personal + "  line line_number=20 value_kind=5 link=1 amount=500\n"
                            "form form_type=5 parent_type=1 parent_instance=1 parent_line=20\n"),
       '2',
       1,
       json::parse(R"({"fate":"dropped","reason":"supporting_form_dropped"})"),
       {}},
      {"a line before the first form",
       from_text("header\nsummary\nline line_number=3 amount=5\nform form_type=1\n"),
       '2',
       0,
       json::parse(R"({"record_kind":"line","fate":"dropped","reason":"before_first_form"})"),
       {"form"}},
      {"a line of a dropped form",
       example("pruned"),
       '2',
       5,
       json::parse(R"({"form":1,"fate":"dropped_with_form","reason":"form_dropped"})"),
       {"form_1989"}},
      {"a record of another kind",
       from_text(personal + "record kind=Q body=0000\n"),
       '2',
       1,
       json::parse(R"({"record_kind":"record","kind":"Q","fate":"dropped",
                      "reason":"record_kind_never_carried"})"),
       {}},
      {"the top form",
       example("schedule"),
       '2',
       0,
       json::parse(R"({"record_kind":"form","form":0,"form_type":1,"instance":1,
                      "parent_form":null,"fate":"carried","reason":"carried","form_1989":0,
                      "form_type_1989":1,"instance_1989":1,"parent_form_1989":null})"),
       {}},
      {"a form below a form below the top",
       example("schedule"),
       '2',
       30,
       json::parse(R"({"form":5,"form_type":26,"parent_form":4,"parent_type":6,
                      "parent_instance":1,"parent_line":30,"parent_line2":0,
                      "parent_line_1989":44,"parent_line2_1989":1,"fate":"carried",
                      "form_1989":5,"parent_form_1989":4,"parent_instance_1989":1})"),
       {}},
      {"a form on two lines",
       from_text(personal + "form form_type=3 parent_type=1 parent_instance=1 parent_line=20 "
                            "parent_line2=22\n"),
       '2',
       1,
       json::parse(R"({"parent_form":0,"parent_line":20,"parent_line2":22,"parent_line_1989":22,
                      "parent_line2_1989":24,"form_1989":1,"parent_form_1989":0})"),
       {}},
      {"a form type no option carries",
       example("pruned"),
       '2',
       4,
       json::parse(R"({"form":1,"form_type":5,"parent_form":0,"parent_line":40,
                      "parent_line_1989":42,"fate":"dropped","reason":"form_type_never_carried"})"),
       {"form_1989", "parent_form_1989"}},
      {"a form below a dropped form",
       example("pruned"),
       '2',
       7,
       json::parse(R"({"form":2,"parent_form":1,"fate":"dropped_with_form",
                      "reason":"parent_form_dropped"})"),
       {"form_1989"}},
      {"a form type above the option",
       example("schedule"),
       '1',
       10,
       json::parse(R"({"fate":"dropped","reason":"form_type_needs_option_2"})"),
       {}},
      {"a parent line not carried",
       from_text(personal + "form form_type=3 parent_type=1 parent_instance=1 parent_line=94\n"),
       '2',
       1,
       json::parse(R"({"parent_line":94,"parent_line_1989":255,"fate":"dropped",
                      "reason":"parent_line_not_carried"})"),
       {}},
      {"a renumbered instance",
       example("pruned"),
       '2',
       11,
       json::parse(R"({"form":4,"instance":2,"fate":"changed","reason":"instance_renumbered",
                      "form_1989":1,"instance_1989":1,"parent_form_1989":0})"),
       {}},
      {"type 18 turned 21",
       example("type21"),
       '2',
       11,
       json::parse(R"({"form_type":18,"parent_line":80,"parent_line_1989":86,"fate":"changed",
                      "reason":"form_type_changed","form_type_1989":21})"),
       {}},
      {"a renumbered parent instance",
       example("type21"),
       '2',
       14,
       json::parse(R"({"parent_form":3,"parent_instance":2,"fate":"changed",
                      "reason":"parent_instance_renumbered","parent_form_1989":3,
                      "parent_instance_1989":1})"),
       {}},
  };
  for (const auto& c : cases) {
    const json doc = explained_json(c.file, c.option);
    const json& item = doc.at("records").at(static_cast<std::size_t>(c.record));
    EXPECT_EQ(item.at("record"), c.record) << c.name;
    for (const auto& [key, value] : c.told.items()) {
      // A missing field yields the marker "(absent)", which fails as a plain mismatch instead of
      // an exception. It also keeps a missing parent_form apart from one that is there and null.
      EXPECT_EQ(item.value(key, json("(absent)")), value) << c.name << ": " << key << "\n" << item;
    }
    for (const std::string& key : c.absent) {
      EXPECT_FALSE(item.contains(key)) << c.name << ": " << key << "\n" << item;
    }
  }
}

TEST(ExplainJson, ARefusedReturnGivesItsDamageAsData) {
  // The kind D makes this a line record, but its body of 2 bytes gives it a length of 5, and a
  // line needs 7 before its value begins.
  const Bytes file = from_text("header\nsummary\nform form_type=1\n  record kind=D body=0000\n");
  const json doc = explained_json(file, '2');
  EXPECT_EQ(doc.at("result"), 10);
  EXPECT_EQ(doc.at("meaning"), "1988 tax return is damaged");
  // The offset is 41 for the header, 2255 for the summary and 47 for form 0, in all 2343. Record 1
  // is the bad line, as form 0 is record 0.
  EXPECT_EQ(doc.at("damage"), json::parse(R"({"condition":"line_length","record":1,"offset":2343,
                                               "text":"a line record of length 5, shorter than 7"})"));
  EXPECT_FALSE(doc.contains("records"));
  EXPECT_FALSE(doc.contains("forms_carried"));
}

// --- check ------------------------------------------------------------------

Bytes made(const std::string& text, Year year) {
  // The year applies when the text has no year statement of its own, as in the compare tests. The
  // message is evaluated only on failure, when there is an error to read.
  const MakeResult m = make_from_text(text, year);
  EXPECT_FALSE(m.error) << text << "\n" << m.error->line << ": " << m.error->message;
  return m.bytes;
}

CheckResult check_of_1989(const Bytes& file) {
  // The stream holds only a pointer to the buffer, so the buffer is declared first and outlives
  // it.
  BytesBuffer buffer(file);
  std::istream in(&buffer);
  return check_1989(in);
}

TEST(Check, A1989ReturnIsToldWhereItIsNotWhatAConversionWrites) {
  // The records begin after a 41-byte header and a 3949-byte summary.
  const std::string start = "year 1989\nheader\nsummary\n";
  // Offsets start at 41 + 3949 = 3990, and a form of 47 bytes puts the next record at 4037. A file
  // may lack its header but not its summary. The value of 232 hex digits is 116 bytes, which with
  // the 7 before it makes a line of 123, one too long. In the last case both links are bad and
  // only the first is told.
  const struct {
    std::string text;
    std::string reason;
    const char* condition = "";  // of the damage as data; none without a record
  } cases[] = {
      {start + "form\n  line line_number=1 amount=5\n", ""},
      {"year 1989\nsummary\nform\n", ""},
      {"year 1989\nheader\n", "the file ends before its summary record is whole"},
      {"year 1989\nheader\nsummary kind=T\n",
       "the summary record has kind 'T', not 'S', so it holds no summary block"},
      {start + "form extra=00\n", "record 0 at byte 3,990: a form record of length 48, not 47",
       "form_record_length"},
      {start + "line line_number=1\n",
       "record 0 at byte 3,990: a line record before the first form", "line_before_first_form"},
      {start + "form\nline line_number=1 value=" + std::string(232, '0') + "\n",
       "record 1 at byte 4,037: a line record of length 123, longer than 122", "line_length"},
      {start + "form\nrecord kind=X\n",
       "record 1 at byte 4,037: a record of kind 'X', neither a form nor a line", "record_kind"},
      {start + "form\nstray 0a0b0c\n", "record 1 at byte 4,037: 3 bytes that make no record",
       "stray_bytes"},
      {start + "form\n  line line_number=999\n",
       "record 1 at byte 4,037: line 999 is no 1989 line of form type 1", "no_1989_line"},
      {start + "form next_same_type=4\n",
       "record 0 at byte 3,990: form 0's next_same_type 4 names no form of the file (there is 1)",
       "link_names_no_form"},
      {start + "form\nform form_type=3 first_child=-2\n",
       "record 1 at byte 4,037: form 1's first_child -2 names no form of the file (there are 2)",
       "link_names_no_form"},
      {start + "form\n  line line_number=1 link=1\n  line line_number=2 link=130\n",
       "record 1 at byte 4,037: line 1 links to form 1, which the file does not have (there is "
       "1 form)",
       "line_links_no_form"},
  };
  for (const auto& c : cases) {
    const CheckResult result = check_of_1989(made(c.text, Year::y1989));
    EXPECT_EQ(result.reason, c.reason) << c.text;
    EXPECT_EQ(result.well_formed, c.reason.empty()) << c.text;
    // Faults in the summary belong to no record, so they have a reason but no damage data, and the
    // empty default of condition stands for that.
    EXPECT_EQ(result.damage ? result.damage->condition : "", c.condition) << c.text;
    if (result.damage) {
      // The reason in words must be exactly the place and the text of the damage joined, so that
      // the two forms of the answer cannot drift apart.
      EXPECT_EQ(
          convert::record_place(result.damage->record, result.damage->offset) + result.damage->text,
          c.reason);
    }
  }
  std::string many = start;
  // The limit is 100 forms, so the 101st is refused. It is record 100, counted from 0, at 3990 +
  // 100 * 47 = 8690.
  for (int i = 0; i < 101; ++i) many += "form\n";
  EXPECT_EQ(check_of_1989(made(many, Year::y1989)).reason,
            "record 100 at byte 8,690: form record 101, more than the 100 a return may hold");
}

TEST(Check, A1988VerdictIsTheConvertersOverGeneratedAndConvertedReturns) {
  std::mt19937 random(90);
  for (int i = 0; i < 500; ++i) {
    const Bytes file = generated_file(random);
    Bytes written;
    const convert::ExitCode result = convert_in_memory(file, '2', written);
    const CheckResult check = check_1988(std::make_unique<host::MemoryInput>(file));
    // Agreement is needed both ways: the check must refuse what the converter refuses and accept
    // what it converts. Looser or stricter rules on one side would show here.
    EXPECT_EQ(check.well_formed, result == convert::ExitCode::converted) << "file " << i;
    if (result == convert::ExitCode::converted) {
      // Whatever the converter writes must pass the 1989 check, so a rule added to that check has
      // to hold for converted files too.
      EXPECT_TRUE(check_of_1989(written).well_formed)
          << "file " << i << ": " << check_of_1989(written).reason;
    }
  }
}

TEST(Check, AFileOfTheOtherYearMakesNoRecordsAsThisOne) {
  const Bytes r88 = example("schedule");
  testing_support::Harness h;
  const Bytes r89 = h.convert(r88, '2');
  // Reads the file by the layout of the given year. The records begin at byte 2296 in a 1988 file
  // and at 3990 in a 1989 one, so the wrong year starts 1694 bytes off and should not find clean
  // records.
  const auto fit = [](const Bytes& file, Year year) {
    BytesBuffer buffer(file);
    std::istream in(&buffer);
    return year_fit(in, year).clean();
  };
  EXPECT_TRUE(fit(r88, Year::y1988));
  EXPECT_FALSE(fit(r88, Year::y1989));
  EXPECT_TRUE(fit(r89, Year::y1989));
  EXPECT_FALSE(fit(r89, Year::y1988));
}

// --- compare ----------------------------------------------------------------

std::vector<std::string> differences(const std::string& a, const std::string& b, bool all) {
  // Builds both texts as 1988 files and gives each difference as a sentence, with A and B as the
  // names of the files. With all set to false, at most the first difference comes back.
  const Bytes fa = made(a, Year::y1988);
  const Bytes fb = made(b, Year::y1988);
  BytesBuffer ba(fa);
  BytesBuffer bb(fb);
  std::istream ia(&ba);
  std::istream ib(&bb);
  std::vector<std::string> told;
  for (const Difference& d : compare_returns(ia, Year::y1988, ib, Year::y1988, all).differences) {
    told.push_back(difference_text(d, "A", "B"));
  }
  return told;
}

TEST(Compare, TellsTheDifferencesInTheFilesOwnWords) {
  const std::string start = "header\nsummary\n";
  const struct {
    std::string a;
    std::string b;
    std::vector<std::string> first;
  } cases[] = {
      {start + "form\n", start + "form\n", {}},
      {start + "form\n",
       start + "form instance=2\n",
       {"record 0 (form): instance is 1 in A and 2 in B"}},
      {start + "form\n  line text=\"JOHN\"\n",
       start + "form\n  line text=\"JOAN\"\n",
       {"record 1 (line): text is \"JOHN\" in A and \"JOAN\" in B"}},
      {start + "form\n  line amount=1\n",
       start + "form\n  line text=\"1\"\n",
       {"record 1 (line): value_kind is 5 in A and 1 in B"}},
      {start + "form\n", start + "form\n  line amount=1\n", {"record 1 (line): only in B"}},
      {start + "form\n", start + "line\n", {"record 0: a form in A and a line in B"}},
      {"header data=" + std::string(76, '0') + "\nsummary\n",
       "header data=" + std::string(10, '0') + "7f" + std::string(64, '0') + "\nsummary\n",
       {"the header: data differs first at its byte 5: 0x00 in A and 0x7f in B"}},
      {start + "form extra=0102\n",
       start + "form\n",
       {"record 0 (form): extra 0102 in A, none in B"}},
      {start + "stray 0102\n",
       start + "stray 010203\n",
       {"the bytes from byte 2296 on, which make no record: bytes is 2 bytes in A and 3 "
        "in B, alike as far as the shorter goes"}},
  };
  // Each expected list has one entry or none. Amount against text is told as a difference of
  // value_kind, 5 against 1, since that field comes first. The changed header byte follows ten hex
  // digits, so it is byte 5 counted from 0, and the stray bytes start at 41 + 2255 = 2296.
  for (const auto& c : cases) {
    EXPECT_EQ(differences(c.a, c.b, false), c.first) << c.a << "\n" << c.b;
  }
  // With all set to true the comparison goes on after a difference, through the later fields of
  // the same record and into the next record, and keeps the order of the file.
  EXPECT_EQ(differences(start + "form instance=3\n  line amount=1\n",
                        start + "form instance=4 next_sibling=0\n  line amount=2\n", true),
            (std::vector<std::string>{"record 0 (form): instance is 3 in A and 4 in B",
                                      "record 0 (form): next_sibling is -1 in A and 0 in B",
                                      "record 1 (line): amount is 1 in A and 2 in B"}));
}

}  // namespace
}  // namespace retfile
