#include "host/pc/buffered_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

std::vector<std::uint8_t> patterned(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// A file in memory that counts what the stream asks of it.
class MemoryReader final : public FileReader {
 public:
  MemoryReader(std::vector<std::uint8_t> bytes, int& reads, int& seeks, int fail_at_read = -1)
      : bytes_(std::move(bytes)), reads_(reads), seeks_(seeks), fail_at_read_(fail_at_read) {}
  std::optional<std::size_t> read(std::uint8_t* data, std::size_t size) override {
    if (reads_++ == fail_at_read_) return std::nullopt;
    const std::size_t take = std::min(size, bytes_.size() - position_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), take, data);
    position_ += take;
    return take;
  }
  bool seek(std::uint64_t position) override {
    ++seeks_;
    if (position > bytes_.size()) return false;
    position_ = static_cast<std::size_t>(position);
    return true;
  }
  std::optional<FileIdentity> identity() const override { return FileIdentity{}; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  int& reads_;
  int& seeks_;
  int fail_at_read_;
};

TEST(BufferedInput, ReadsAcrossTheBufferEdgeAndSeeksWithinTheBufferWithoutTheFile) {
  const std::vector<std::uint8_t> file = patterned(kStreamBufferSize + 100);
  int reads = 0;
  int seeks = 0;
  std::unique_ptr<InputStream> in =
      buffered_input(std::make_unique<MemoryReader>(file, reads, seeks));
  std::vector<std::uint8_t> got(kStreamBufferSize - 6);
  ASSERT_EQ(in->read(got.data(), got.size()), got.size());
  std::vector<std::uint8_t> across(20);
  ASSERT_EQ(in->read(across.data(), across.size()), across.size());
  EXPECT_TRUE(std::equal(across.begin(), across.end(), file.begin() + kStreamBufferSize - 6));
  EXPECT_EQ(in->tell(), kStreamBufferSize + 14);
  EXPECT_EQ(reads, 2);

  // Back within the second buffer: the file is not asked again.
  ASSERT_TRUE(in->seek(kStreamBufferSize + 2));
  std::uint8_t byte = 0;
  ASSERT_EQ(in->read(&byte, 1), 1u);
  EXPECT_EQ(byte, file[kStreamBufferSize + 2]);
  EXPECT_EQ(seeks, 0);
  // Before it, the file seeks and the bytes are those of the file there.
  ASSERT_TRUE(in->seek(10));
  ASSERT_EQ(in->read(&byte, 1), 1u);
  EXPECT_EQ(byte, file[10]);
  EXPECT_EQ(seeks, 1);
  EXPECT_EQ(in->tell(), 11u);
  EXPECT_FALSE(in->failed());
}

TEST(BufferedInput, ASecondPassOverAReturnThatFitsTheBufferReadsNoMore) {
  const std::vector<std::uint8_t> file = patterned(1000);
  int reads = 0;
  int seeks = 0;
  std::unique_ptr<InputStream> in =
      buffered_input(std::make_unique<MemoryReader>(file, reads, seeks));
  std::vector<std::uint8_t> got(2000);
  ASSERT_EQ(in->read(got.data(), got.size()), file.size());
  EXPECT_EQ(reads, 2);  // the bytes, then the end
  EXPECT_EQ(in->tell(), file.size());
  ASSERT_TRUE(in->seek(0));
  ASSERT_EQ(in->read(got.data(), got.size()), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), got.begin()));
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(seeks, 0);
  EXPECT_FALSE(in->failed());
}

TEST(BufferedInput, TheEndIsNoFailureAndAFailedReadIs) {
  const struct {
    int fail_at_read;
    std::size_t first;  // read before the large read
    std::size_t expected;
  } cases[] = {
      {-1, 0, kStreamBufferSize + 10},
      {0, 0, 0},
      // The large read got every byte; the read that would find the end
      // failed.
      {1, 0, kStreamBufferSize + 10},
      {1, 5, kStreamBufferSize - 5},
  };
  for (const auto& c : cases) {
    int reads = 0;
    int seeks = 0;
    std::unique_ptr<InputStream> in = buffered_input(std::make_unique<MemoryReader>(
        patterned(kStreamBufferSize + 10), reads, seeks, c.fail_at_read));
    std::vector<std::uint8_t> got(kStreamBufferSize + 50);
    ASSERT_EQ(in->read(got.data(), c.first), c.first);
    EXPECT_EQ(in->read(got.data(), got.size()), c.expected) << c.fail_at_read << " " << c.first;
    EXPECT_EQ(in->failed(), c.fail_at_read >= 0) << c.fail_at_read << " " << c.first;
  }
}

// A read of a buffer's worth or more takes what is buffered and then reads
// the rest straight into the caller's bytes; whatever the sizes, the bytes
// and the positions are the file's.
TEST(BufferedInput, LargeReadsGoPastTheBufferAndKeepThePlace) {
  constexpr std::size_t B = kStreamBufferSize;
  const std::vector<std::uint8_t> file = patterned(5 * B + 123);
  const struct {
    std::vector<std::size_t> reads;
    int file_reads;  // asked of the file, the end included
  } cases[] = {
      {{3 * B}, 1},
      {{10, 3 * B, 10}, 3},
      {{B, B, B, B, B, 123, 1}, 7},
      {{7, B - 7, 2 * B + 1, 5, B, 200}, 4},
  };
  for (const auto& c : cases) {
    int reads = 0;
    int seeks = 0;
    std::unique_ptr<InputStream> in =
        buffered_input(std::make_unique<MemoryReader>(file, reads, seeks));
    std::size_t at = 0;
    for (const std::size_t size : c.reads) {
      std::vector<std::uint8_t> got(size);
      const std::size_t expected = std::min(size, file.size() - at);
      ASSERT_EQ(in->read(got.data(), size), expected) << "at " << at;
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected),
                             file.begin() + static_cast<std::ptrdiff_t>(at)))
          << "at " << at;
      at += expected;
      EXPECT_EQ(in->tell(), at);
    }
    EXPECT_EQ(reads, c.file_reads) << c.reads.size() << " reads from " << c.reads.front();
    // Back to a byte read past the buffer: the file gives it again.
    ASSERT_TRUE(in->seek(B + 3));
    std::uint8_t byte = 0;
    ASSERT_EQ(in->read(&byte, 1), 1u);
    EXPECT_EQ(byte, file[B + 3]);
    EXPECT_FALSE(in->failed());
  }
}

// A new file that writes down what was done to it; with `fails_later`, its
// writes fail only after write() returned, as writes on a thread do.
class LoggedFile final : public PendingFile {
 public:
  LoggedFile(std::string& log, int fail_at_write, bool fails_later = false)
      : log_(log), fail_at_write_(fail_at_write), fails_later_(fails_later) {}
  bool write(const std::uint8_t*, std::size_t size) override {
    if (writes_++ == fail_at_write_) return false;
    log_ += "write " + std::to_string(size) + "; ";
    return true;
  }
  bool finish_writes() override { return !fails_later_; }
  bool flush_to_disk() override {
    log_ += "flush; ";
    return true;
  }
  bool put_in_place() override {
    log_ += "place";
    return true;
  }
  void discard() override { log_ += "discard"; }
  void start_writeback() override { log_ += "writeback"; }

 private:
  std::string& log_;
  int fail_at_write_;
  bool fails_later_;
  int writes_ = 0;
};

TEST(BufferedOutput, WhatBecomesOfTheNewFile) {
  const std::size_t big = kStreamBufferSize + 1;
  struct Case {
    const char* what;
    std::vector<std::size_t> writes;
    int fail_at_write;
    bool commit;
    bool committed;
    const char* log;
  };
  const Case cases[] = {
      {"small writes go out together, then flush, then place",
       {10, 20, 30},
       -1,
       true,
       true,
       "write 60; flush; place"},
      {"a write larger than the buffer goes straight on",
       {10, big},
       -1,
       true,
       true,
       "write 10; write 65537; flush; place"},
      {"a failed write leaves nothing", {10, big}, 0, true, false, "discard"},
      {"a failed last write leaves nothing", {10, 20}, 0, true, false, "discard"},
      {"a stream that ends before commit leaves nothing", {10}, -1, false, false, "discard"},
  };
  for (const Case& c : cases) {
    std::string log;
    {
      std::unique_ptr<OutputStream> out =
          buffered_output(std::make_unique<LoggedFile>(log, c.fail_at_write));
      for (const std::size_t size : c.writes) {
        const std::vector<std::uint8_t> bytes(size, 0x41);
        out->write(bytes.data(), bytes.size());
      }
      if (c.commit) {
        EXPECT_EQ(out->commit(), c.committed) << c.what;
      }
    }
    EXPECT_EQ(log, c.log) << c.what;
  }
}

// Where finished files wait: what joined, and how often it was ticked.
class LoggedWaiting final : public WaitingFiles {
 public:
  void add(std::unique_ptr<PendingFile> file, std::uint64_t bytes) override {
    files.push_back(std::move(file));
    sizes.push_back(bytes);
  }
  void tick() override { ++ticks; }

  std::vector<std::unique_ptr<PendingFile>> files;
  std::vector<std::uint64_t> sizes;
  int ticks = 0;
};

TEST(BufferedOutput, AFinishedFileWaitsWithAllItsBytesCountedAndIsNeitherFlushedNorPlaced) {
  const std::size_t big = kStreamBufferSize + 1;
  std::string log;
  LoggedWaiting waiting;
  {
    std::unique_ptr<OutputStream> out =
        buffered_output(std::make_unique<LoggedFile>(log, -1), &waiting);
    for (const std::size_t size : {std::size_t{10}, big, std::size_t{5}}) {
      const std::vector<std::uint8_t> bytes(size, 0x41);
      EXPECT_TRUE(out->write(bytes.data(), bytes.size()));
    }
    EXPECT_TRUE(out->commit());
  }
  // Where its writeback starts is the group's to say.
  EXPECT_EQ(log, "write 10; write 65537; write 5; ");
  ASSERT_EQ(waiting.sizes, std::vector<std::uint64_t>{big + 15});
  // Each write of the buffer to the file gives the waiting files a turn.
  EXPECT_EQ(waiting.ticks, 2);
}

// Whether its write failed at once or after it returned.
TEST(BufferedOutput, AFileWhoseWriteFailedNeverWaits) {
  for (const bool later : {false, true}) {
    std::string log;
    LoggedWaiting waiting;
    std::unique_ptr<OutputStream> out =
        buffered_output(std::make_unique<LoggedFile>(log, later ? -1 : 0, later), &waiting);
    const std::uint8_t byte = 1;
    EXPECT_TRUE(out->write(&byte, 1));
    EXPECT_FALSE(out->commit()) << later;
    EXPECT_TRUE(waiting.files.empty()) << later;
    EXPECT_EQ(log, later ? "write 1; discard" : "discard");
  }
}

}  // namespace
}  // namespace host
