/*
 * Checks the host file streams against real files in a temporary directory. An output's bytes go
 * to a temporary file beside the target; commit puts them in the target's place, while discard, or
 * destruction without a commit, removes them. An input must keep its position right over reads of
 * uneven size and a seek backwards.
 */
#include "host/file_streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace host {
namespace {

using testing_support::TempDir;

TEST(FileOutput, NothingReplacesTheFileUntilCommit) {
  TempDir dir;
  dir.write("A.R89", {1, 2});
  std::unique_ptr<OutputStream> out = create_host_output(dir.path(), "A.R89", 0640);
  ASSERT_TRUE(out);
  const std::uint8_t data[] = {9, 8, 7};
  EXPECT_TRUE(out->write(data, sizeof data));
  // The temporary name comes from the target's name and the process id, so the test can work it
  // out for itself.
  const std::string temporary = temporary_name("A.R89", static_cast<long>(::getpid()));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{temporary, "A.R89"}));
  EXPECT_EQ(dir.read("A.R89"), (std::vector<unsigned char>{1, 2}));
  EXPECT_TRUE(out->commit());
  EXPECT_EQ(dir.list(), std::vector<std::string>{"A.R89"});
  EXPECT_EQ(dir.read("A.R89"), (std::vector<unsigned char>{9, 8, 7}));
}

TEST(FileOutput, DiscardingLeavesNothingAndKeepsTheEarlierFile) {
  TempDir dir;
  dir.write("A.R89", {1, 2});
  {
    std::unique_ptr<OutputStream> out = create_host_output(dir.path(), "A.R89", std::nullopt);
    ASSERT_TRUE(out);
    std::vector<std::uint8_t> big(200000, 5);
    EXPECT_TRUE(out->write(big.data(), big.size()));
    out->discard();
  }
  EXPECT_EQ(dir.list(), std::vector<std::string>{"A.R89"});
  EXPECT_EQ(dir.read("A.R89"), (std::vector<unsigned char>{1, 2}));
  // An output dropped without a commit is thrown away too.
  { std::unique_ptr<OutputStream> out = create_host_output(dir.path(), "B.R89", std::nullopt); }
  EXPECT_EQ(dir.list(), std::vector<std::string>{"A.R89"});
}

TEST(FileInput, ReadsTellsAndSeeksAcrossItsBuffer) {
  TempDir dir;
  std::vector<unsigned char> bytes(300000);
  // Neighbouring bytes differ and the pattern repeats only after 256, so data shifted by a few
  // bytes would not compare equal.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 31);
  dir.write("IN.R88", bytes);
  std::unique_ptr<InputStream> in = open_host_input(dir / "IN.R88");
  ASSERT_TRUE(in);
  // Ten bytes more than the file holds: the second read asks for 299969 and gets 299959. Such a
  // short count at the end of the file is not a failure.
  std::vector<std::uint8_t> got(bytes.size() + 10);
  EXPECT_EQ(in->read(got.data(), 41), 41u);
  EXPECT_EQ(in->tell(), 41u);
  EXPECT_EQ(in->read(got.data() + 41, got.size() - 41), bytes.size() - 41);
  EXPECT_FALSE(in->failed());
  got.resize(bytes.size());
  EXPECT_EQ(got, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_TRUE(in->seek(70000));
  std::uint8_t byte = 0;
  EXPECT_EQ(in->read(&byte, 1), 1u);
  EXPECT_EQ(byte, bytes[70000]);
  EXPECT_EQ(in->tell(), 70001u);
  EXPECT_FALSE(open_host_input(dir / "MISSING.R88"));
  EXPECT_FALSE(open_host_input(dir.path()));
}

}  // namespace
}  // namespace host
