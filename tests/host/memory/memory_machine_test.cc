/*
 * Checks that a MemoryMachine keeps written bytes apart from the file of that name until commit,
 * and that a discard or a write fault leaves no new file. A test plants a fault as a byte offset
 * before it opens the stream, then reads or writes up to it and past it. Paths are brought to one
 * canonical form, so spellings that differ in case lead to the same file.
 */
#include "host/memory/memory_machine.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool write(OutputStream& output, const Bytes& bytes) {
  return output.write(bytes.data(), bytes.size());
}

TEST(MemoryMachine, ANewFileTakesItsPlaceOnlyWhenCommitted) {
  MemoryMachine machine;
  machine.add_file("C:\\OLD.R89", {9, 9});
  // The lower-case path must lead to C:\OLD.R89, or the commit below would make a second file and
  // leave the old bytes in place.
  std::unique_ptr<OutputStream> output = machine.create_output("c:\\old.r89");
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(write(*output, {1, 2, 3}));
  EXPECT_EQ(machine.file("C:\\OLD.R89")->bytes, (Bytes{9, 9}));
  EXPECT_TRUE(output->commit());
  EXPECT_EQ(machine.file("C:\\OLD.R89")->bytes, (Bytes{1, 2, 3}));
  EXPECT_TRUE(machine.discarded.empty());
}

TEST(MemoryMachine, ADiscardedFileIsGoneAndTheEarlierOneStays) {
  MemoryMachine machine;
  machine.add_file("C:\\OLD.R89", {9, 9});
  std::unique_ptr<OutputStream> output = machine.create_output("C:\\OLD.R89");
  std::unique_ptr<OutputStream> fresh = machine.create_output("C:\\NEW.R89");
  EXPECT_TRUE(write(*output, {1, 2, 3}));
  EXPECT_TRUE(write(*fresh, {4}));
  output->discard();
  fresh->discard();
  // Discarding is final: a later commit reports failure and brings nothing back.
  EXPECT_FALSE(output->commit());
  EXPECT_EQ(machine.file("C:\\OLD.R89")->bytes, (Bytes{9, 9}));
  EXPECT_FALSE(machine.has_file("C:\\NEW.R89"));
  EXPECT_EQ(machine.discarded, (std::vector<std::string>{"C:\\OLD.R89", "C:\\NEW.R89"}));
}

TEST(MemoryMachine, FaultsStrikeAtTheirByte) {
  MemoryMachine machine;
  machine.add_file("C:\\IN.R88", {1, 2, 3, 4, 5});
  // Offsets count from 0. The first read takes bytes 0 and 1; the second asks for two, gets byte 2
  // alone and stops at the fault, so it returns 1 and the stream reports failure.
  machine.file("C:\\IN.R88")->read_error_at = 3;
  std::unique_ptr<InputStream> input = machine.open_input("C:\\IN.R88");
  std::uint8_t got[5] = {};
  EXPECT_EQ(input->read(got, 2), 2u);
  EXPECT_FALSE(input->failed());
  EXPECT_EQ(input->read(got, 2), 1u);
  EXPECT_TRUE(input->failed());
  // Past the bad byte the file reads again, as past a bad sector.
  ASSERT_TRUE(input->seek(4));
  EXPECT_EQ(input->read(got, 1), 1u);
  EXPECT_EQ(got[0], 5);

  // Three bytes cover offsets 0 to 2, so this one write runs into the fault. The commit must then
  // refuse, or a cut file would appear under the name.
  machine.write_error_at = 2;
  std::unique_ptr<OutputStream> output = machine.create_output("C:\\OUT.R89");
  EXPECT_FALSE(write(*output, {1, 2, 3}));
  EXPECT_FALSE(output->commit());
  EXPECT_FALSE(machine.has_file("C:\\OUT.R89"));
}

TEST(MemoryMachine, WritesUpToTheFaultGoThroughAndNothingAfter) {
  MemoryMachine machine;
  std::unique_ptr<OutputStream> whole = machine.create_output("C:\\WHOLE.R89");
  EXPECT_TRUE(write(*whole, {1, 2}));
  EXPECT_TRUE(write(*whole, {3, 4, 5}));
  EXPECT_TRUE(whole->commit());
  EXPECT_EQ(machine.file("C:\\WHOLE.R89")->bytes, (Bytes{1, 2, 3, 4, 5}));

  machine.write_error_at = 3;
  std::unique_ptr<OutputStream> cut = machine.create_output("C:\\CUT.R89");
  // These bytes fill offsets 0 to 2, just short of the fault. The next write holds one byte but
  // falls on offset 3, as the offset counts over the whole output and not within one write.
  EXPECT_TRUE(write(*cut, {1, 2, 3}));
  EXPECT_FALSE(write(*cut, {4}));
  EXPECT_FALSE(cut->commit());
  EXPECT_FALSE(machine.has_file("C:\\CUT.R89"));
}

// A path written out in full is kept as it stands; any other is made so.
TEST(MemoryMachine, CanonicalPaths) {
  const struct {
    const char* given;
    const char* canonical;
  } cases[] = {
      {"C:\\", "C:\\"},
      {"C:\\RETURN.R88", "C:\\RETURN.R88"},
      {"D:\\TAX\\1988\\SMITH.R88", "D:\\TAX\\1988\\SMITH.R88"},
      {"C:\\A.B.C", "C:\\A.B.C"},
      {"c:\\tax\\mytax.r88", "C:\\TAX\\MYTAX.R88"},
      {"C:\\TAX\\", "C:\\TAX"},
      {"C:\\TAX\\..\\A.R88", "C:\\A.R88"},
      {"C:\\.\\A.R88", "C:\\A.R88"},
      {"C:\\\\A.R88", "C:\\A.R88"},
      {"C:/TAX/A.R88", "C:\\TAX\\A.R88"},
      {"C:\\LONGFILENAME.R88", "C:\\LONGFILE.R88"},
      {"C:\\A.R888", "C:\\A.R88"},
      {"A.R88", "C:\\A.R88"},
      {"D:A.R88", "D:\\A.R88"},
      {"1:\\A.R88", "?:\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MemoryMachine::canonical(c.given), c.canonical) << c.given;
  }
}

}  // namespace
}  // namespace host
