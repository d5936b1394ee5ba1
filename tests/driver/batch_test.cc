#include "driver/batch.h"

#include <gtest/gtest.h>

#include "tests/support/fake_host.h"
#include "tests/support/return_builder.h"
#include "tests/support/run_args.h"

namespace driver {
namespace {

using testing_support::Bytes;
using testing_support::FakeHost;
using testing_support::Form;
using testing_support::ReturnBuilder;
using testing_support::run_with;

using testing_support::small_return;

std::vector<std::string> screen_rows(const FakeHost& host) {
  std::vector<std::string> rows;
  for (int r = 0; r < 25; ++r) {
    if (!host.row(r).empty()) rows.push_back(host.row(r));
  }
  return rows;
}

TEST(Batch, ConvertsEveryMatchInNameOrder) {
  FakeHost host;
  for (const char* name : {"C:\\B.R88", "C:\\A.R88", "C:\\C.R88", "C:\\NOTES.TXT"}) {
    host.add_file(name, small_return());
  }
  EXPECT_EQ(run_with(host, {"-!", "-2"}), 0);
  EXPECT_EQ(host.opened_inputs, (std::vector<std::string>{"C:\\A.R88", "C:\\B.R88", "C:\\C.R88"}));
  for (const char* name : {"C:\\A.R89", "C:\\B.R89", "C:\\C.R89"}) EXPECT_TRUE(host.has_file(name));
  EXPECT_EQ(host.files().size(), 7u);
}

TEST(Batch, AFailureInTheMiddleDoesNotStopTheBatchAndTheLastFileGivesTheCode) {
  const struct {
    const char* unopenable;
    int exit_code;
    const char* last_progress;
  } cases[] = {{"C:\\B.R88", 0, "   Converting C:\\C.R89"},
               {"C:\\C.R88", 7, "   Converting C:\\B.R89"}};
  for (const auto& c : cases) {
    FakeHost host;
    for (const char* name : {"C:\\A.R88", "C:\\B.R88", "C:\\C.R88"})
      host.add_file(name, small_return());
    host.unopenable.insert(c.unopenable);
    EXPECT_EQ(run_with(host, {"-!", "-2"}), c.exit_code) << c.unopenable;
    EXPECT_EQ(host.opened_inputs.size(), 3u);
    EXPECT_EQ(screen_rows(host),
              (std::vector<std::string>{" Cannot open 1988 tax return:",
                                        std::string(" ") + c.unopenable, c.last_progress}))
        << c.unopenable;
  }
}

TEST(Batch, LastOutputReadOnlyGivesEight) {
  FakeHost host;
  host.add_file("C:\\A.R88", small_return());
  host.add_file("C:\\A.R89", {1}, true);
  EXPECT_EQ(run_with(host, {"-!", "-2"}), 8);
  EXPECT_EQ(host.file("C:\\A.R89")->bytes, Bytes{1});
}

TEST(Batch, PathsJoinDirectoriesAndNames) {
  const struct {
    std::vector<std::string> args;
    const char* input;
    const char* output;
  } cases[] = {
      {{"-!", "-2", "-AA:", "-CB:"}, "A:\\MYTAX.R88", "B:\\MYTAX.R89"},
      {{"-!", "-2", "-AC:\\TAX", "-CC:\\TAX.89"}, "C:\\TAX\\MYTAX.R88", "C:\\TAX.89\\MYTAX.R89"},
      {{"-!", "-2", "-AA:", "-BMYTAX", "-DOUT.TXT"}, "A:\\MYTAX.R88", "C:\\OUT.R89"},
      {{"-!", "-2", "-AA:", "-BMYTAX", "-DA.B.C"}, "A:\\MYTAX.R88", "C:\\A.R89"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.add_dir("A:\\");
    host.add_dir("B:\\");
    host.add_dir("C:\\TAX");
    host.add_dir("C:\\TAX.89");
    host.add_file("A:\\MYTAX.R88", small_return());
    host.add_file("C:\\TAX\\MYTAX.R88", small_return());
    EXPECT_EQ(run_with(host, c.args), 0) << c.output;
    EXPECT_EQ(host.opened_inputs, std::vector<std::string>{c.input});
    EXPECT_TRUE(host.has_file(c.output)) << c.output;
  }
}

TEST(Batch, OneOutputNameServesEveryMatchOfAQuestionMark) {
  FakeHost host;
  host.add_file("C:\\TAX1.R88", ReturnBuilder().standard_start().bytes());
  host.add_file("C:\\TAX2.R88", small_return());
  EXPECT_EQ(run_with(host, {"-!", "-2", "-BTAX?", "-DOUT"}), 0);
  EXPECT_EQ(host.opened_inputs.size(), 2u);
  // The second conversion replaced what the first wrote.
  EXPECT_EQ(host.file("C:\\OUT.R89")->bytes.size(), 41u + 3949u + 47u + 11u);
}

TEST(Batch, InputPathTooLongForItsBufferIsRefusedAndTheBatchGoesOn) {
  FakeHost host;
  // The search pattern fits; the path of the longer name does not.
  std::string dir = "C:";
  for (char c : std::string("ABCDEF")) dir += "\\" + std::string(8, c);
  dir += "\\GGG";
  ASSERT_EQ(dir.size(), 60u);
  host.add_dir(dir);
  host.add_file(dir + "\\AB.R88", small_return());
  host.add_file(dir + "\\ABCDEFGH.R88", small_return());
  EXPECT_EQ(run_with(host, {"-!", "-2", "-A" + dir, "-CC:"}), 7);
  EXPECT_EQ(host.opened_inputs, std::vector<std::string>{dir + "\\AB.R88"});
  EXPECT_TRUE(host.has_file("C:\\AB.R89"));
  EXPECT_FALSE(host.has_file("C:\\ABCDEFGH.R89"));
}

}  // namespace
}  // namespace driver
