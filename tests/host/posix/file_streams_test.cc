#include "host/posix/file_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <vector>

#include "host/pc/temporary_names.h"
#include "tests/support/temp_dir.h"

// The flush of a new file's data to the disk: defined in the test program,
// it stands before the C library's for the streams, and while a test sets
// `on_flush`, each flush goes there instead of to the disk.
std::function<int(int fd)> on_flush;
extern "C" int fdatasync(int fd) {
  if (on_flush) return on_flush(fd);
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
// While a test sets `on_flush`, the flush of a whole file system fails, so
// that each file's own flush comes there.
extern "C" int syncfs(int fd) {
  if (!on_flush) return static_cast<int>(::syscall(SYS_syncfs, fd));
  errno = EIO;
  return -1;
}

// The system's randomness, as the streams draw it for temporary names: while
// `next_random` holds values, each draw takes the first of them instead.
std::vector<std::uint64_t> next_random;
extern "C" ssize_t getrandom(void* buffer, size_t size, unsigned flags) {
  if (next_random.empty() || size != 8) {
    return static_cast<ssize_t>(::syscall(SYS_getrandom, buffer, size, flags));
  }
  std::uint64_t value = next_random.front();
  next_random.erase(next_random.begin());
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < size; ++i, value >>= 8) bytes[i] = value & 0xFF;
  return static_cast<ssize_t>(size);
}

// A read of a file opened without waiting, where the file system heeds
// that: while `reads_would_wait` is set, a read of a descriptor with
// O_NONBLOCK says EAGAIN.
bool reads_would_wait = false;
extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  if (reads_would_wait && (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0) {
    errno = EAGAIN;
    return -1;
  }
  return static_cast<ssize_t>(::syscall(SYS_read, fd, buffer, size));
}

namespace host {
namespace {

using testing_support::TempDir;

// A descriptor of a directory, closed at the end of the test.
class Dir {
 public:
  explicit Dir(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Dir() { ::close(fd_); }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The number of a process that has ended.
long ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<long>(child);
}

// The temporary name of A.R89 that this process makes when it draws `value`.
std::string own_temporary(std::uint64_t value) {
  return temporary_name("A.R89", static_cast<long>(::getpid()), unguessable_digits(value));
}

TEST(FileOutput, NothingReplacesTheFileUntilCommit) {
  const struct {
    TemporaryKind kind;
    std::vector<std::string> while_writing;
  } cases[] = {
      // A file without a name shows nowhere until it takes its place.
      {TemporaryKind::unnamed_if_possible, {"A.R89"}},
      {TemporaryKind::named, {own_temporary(1), "A.R89"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("A.R89", {1, 2});
    const Dir held(dir.path());
    next_random = {1};
    std::unique_ptr<OutputStream> out =
        create_host_output(held.fd(), "A.R89", ReplacedFile{0640, 0, 0}, {}, c.kind);
    next_random.clear();
    ASSERT_TRUE(out);
    const std::uint8_t data[] = {9, 8, 7};
    EXPECT_TRUE(out->write(data, sizeof data));
    EXPECT_EQ(dir.list(), c.while_writing);
    EXPECT_EQ(dir.read("A.R89"), (std::vector<unsigned char>{1, 2}));
    EXPECT_TRUE(out->commit());
    EXPECT_EQ(dir.list(), std::vector<std::string>{"A.R89"});
    EXPECT_EQ(dir.read("A.R89"), (std::vector<unsigned char>{9, 8, 7}));
  }
}

TEST(FileOutput, DiscardingLeavesNothingAndKeepsTheEarlierFile) {
  for (TemporaryKind kind : {TemporaryKind::unnamed_if_possible, TemporaryKind::named}) {
    TempDir dir;
    dir.write("A.R89", {1, 2});
    const Dir held(dir.path());
    {
      std::unique_ptr<OutputStream> out =
          create_host_output(held.fd(), "A.R89", std::nullopt, {}, kind);
      ASSERT_TRUE(out);
      std::vector<std::uint8_t> big(200000, 5);
      EXPECT_TRUE(out->write(big.data(), big.size()));
      out->discard();
    }
    EXPECT_EQ(dir.list(), std::vector<std::string>{"A.R89"});
    EXPECT_EQ(dir.read("A.R89"), (std::vector<unsigned char>{1, 2}));
    // An output dropped without a commit is thrown away too.
    { auto out = create_host_output(held.fd(), "B.R89", std::nullopt, {}, kind); }
    EXPECT_EQ(dir.list(), std::vector<std::string>{"A.R89"});
  }
}

// New files of one directory share its descriptor, those of two
// directories of one file system never do, and each outlives the
// descriptor it was made through.
TEST(FileOutput, NewFilesOfTwoDirectoriesAtOnceEachTakeTheirNameInTheirOwn) {
  for (TemporaryKind kind : {TemporaryKind::unnamed_if_possible, TemporaryKind::named}) {
    TempDir dir;
    dir.make_dir("one");
    dir.make_dir("two");
    std::vector<std::unique_ptr<OutputStream>> outs;
    const struct {
      const char* dir;
      const char* name;
      unsigned char byte;
    } files[] = {{"one", "A.R89", 1}, {"two", "A.R89", 2}, {"one", "B.R89", 3}};
    for (const auto& file : files) {
      const Dir held(dir.path() + "/" + file.dir);
      outs.push_back(create_host_output(held.fd(), file.name, std::nullopt, {}, kind));
      ASSERT_TRUE(outs.back());
      EXPECT_TRUE(outs.back()->write(&file.byte, 1));
    }
    for (const auto& out : outs) EXPECT_TRUE(out->commit());
    EXPECT_EQ(dir.list("one"), (std::vector<std::string>{"A.R89", "B.R89"}));
    EXPECT_EQ(dir.list("two"), std::vector<std::string>{"A.R89"});
    for (const auto& file : files) {
      EXPECT_EQ(dir.read(std::string(file.dir) + "/" + file.name),
                std::vector<unsigned char>{file.byte})
          << file.dir << "/" << file.name;
    }
  }
}

TEST(FileOutput, TheSignalHandlersTakeAwayANamedTemporaryFile) {
  TempDir dir;
  const Dir held(dir.path());
  next_random = {2};
  std::unique_ptr<OutputStream> out =
      create_host_output(held.fd(), "A.R89", std::nullopt, {}, TemporaryKind::named);
  ASSERT_TRUE(out);
  EXPECT_EQ(dir.list(), std::vector<std::string>{own_temporary(2)});
  remove_active_temporary_file();
  EXPECT_EQ(dir.list(), std::vector<std::string>{});
}

// A name that stands may be another run's file in use: it is never taken
// over, emptied or reused, and the new return is written whole under
// another name.
TEST(FileOutput, ATemporaryNameThatStandsIsNeverTakenOverAndAnotherIsDrawn) {
  for (TemporaryKind kind : {TemporaryKind::unnamed_if_possible, TemporaryKind::named}) {
    TempDir dir;
    // Longer than the new return: were it written over, its tail would stay.
    dir.write(own_temporary(3), {7, 7, 7, 7, 7});
    const Dir held(dir.path());
    next_random = {3, 4};
    std::unique_ptr<OutputStream> out =
        create_host_output(held.fd(), "A.R89", std::nullopt, {}, kind);
    ASSERT_TRUE(out);
    const std::uint8_t data[] = {3};
    EXPECT_TRUE(out->write(data, sizeof data));
    EXPECT_TRUE(out->commit());
    next_random.clear();
    EXPECT_EQ(dir.list(), (std::vector<std::string>{own_temporary(3), "A.R89"}));
    EXPECT_EQ(dir.read("A.R89"), std::vector<unsigned char>{3});
    EXPECT_EQ(dir.read(own_temporary(3)), (std::vector<unsigned char>{7, 7, 7, 7, 7}));
  }
}

TEST(FileOutput, AReplacedFileKeepsItsPermissionsWithoutSetuidAndAsRootItsOwner) {
  for (TemporaryKind kind : {TemporaryKind::unnamed_if_possible, TemporaryKind::named}) {
    TempDir dir;
    const Dir held(dir.path());
    const bool root = ::geteuid() == 0;
    const ReplacedFile earlier{07777, root ? 1234u : ::geteuid(), root ? 5678u : ::getegid()};
    std::unique_ptr<OutputStream> out = create_host_output(held.fd(), "A.R89", earlier, {}, kind);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->commit());
    struct stat info {};
    ASSERT_EQ(::stat((dir / "A.R89").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0777u);
    EXPECT_EQ(info.st_uid, earlier.owner);
    EXPECT_EQ(info.st_gid, earlier.group);
  }
}

// A run holds the lock of each of its temporary files while it has it
// open; a leftover is judged by that lock alone, never by the process number
// in its name, which may be another namespace's, and no process is ever
// signalled.
TEST(FileOutput, LeftoversThatNoRunHoldsAreTakenAwayAndNothingElse) {
  TempDir dir;
  const std::string ended = std::to_string(ended_process());
  // A process whose number is in a name: any signal would end it.
  const pid_t live = ::fork();
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string running = std::to_string(static_cast<long>(live));
  const std::string part = "-0123456789abcdef.tmp";
  enum class Kind { file, link, held };
  const struct {
    std::string name;
    Kind kind;
    bool kept;
  } cases[] = {
      {".A.R89.convert-" + ended + part, Kind::file, false},
      {".mytaxreturn.r89.convert-" + ended + part, Kind::file, false},  // seen as MYTA~52Z.R89
      {".B.R89.convert-" + running + part, Kind::file, false},          // its number says nothing
      {".G.R89.convert-" + ended + part, Kind::held, true},             // its run goes on
      {".C.R89.convert-" + ended + part, Kind::link, true},             // a link of that shape
      {".notes.2024.tmp", Kind::file, true},
      {".D.R89." + ended + part, Kind::file, true},              // no tag
      {".notes.txt.convert-" + ended + part, Kind::file, true},  // not a 1989 return
      {".E.R89.convert-" + ended + "-0123456789abcdeg.tmp", Kind::file, true},
      {".E.R89.convert-" + ended + "-0123456789abcde.tmp", Kind::file, true},
      {".E.R89.convert-" + ended + ".tmp", Kind::file, true},
      {".E.R89.convert-" + part, Kind::file, true},
      {".E.R89.convert-" + ended + "x" + part, Kind::file, true},
      {"F.R89.convert-" + ended + part, Kind::file, true},  // not hidden
  };
  dir.write("A.R89", {1});
  std::vector<std::string> kept = {"A.R89"};
  std::vector<int> holders;
  for (const auto& c : cases) {
    if (c.kind == Kind::link) {
      ASSERT_EQ(::symlink("A.R89", (dir / c.name).c_str()), 0);
    } else {
      dir.write(c.name, {1});
    }
    if (c.kind == Kind::held) {
      holders.push_back(::open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(holders.back(), LOCK_EX | LOCK_NB), 0);
    }
    if (c.kept) kept.push_back(c.name);
  }
  std::sort(kept.begin(), kept.end());
  const Dir held(dir.path());
  remove_stale_temporaries(held.fd());
  EXPECT_EQ(dir.list(), kept);
  for (const int holder : holders) ::close(holder);
  EXPECT_EQ(::waitpid(live, nullptr, WNOHANG), 0) << "the process was signalled";
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
}

TEST(FileOutput, TheTemporaryFilesOfAnOutputBeingWrittenAreNeverTakenForLeftovers) {
  for (TemporaryKind kind : {TemporaryKind::unnamed_if_possible, TemporaryKind::named}) {
    TempDir dir;
    const Dir held(dir.path());
    std::unique_ptr<OutputStream> out =
        create_host_output(held.fd(), "A.R89", std::nullopt, {}, kind);
    ASSERT_TRUE(out);
    const std::uint8_t data[] = {5};
    EXPECT_TRUE(out->write(data, sizeof data));
    remove_stale_temporaries(held.fd());
    EXPECT_TRUE(out->commit());
    EXPECT_EQ(dir.list(), std::vector<std::string>{"A.R89"});
    EXPECT_EQ(dir.read("A.R89"), std::vector<unsigned char>{5});
  }
}

// A new file of one byte handed to `group` under `name`.
void commit_into(CommitGroup& group, int dir, const std::string& name, std::uint8_t byte,
                 TemporaryKind kind) {
  std::unique_ptr<OutputStream> out = create_host_output(dir, name, std::nullopt, {}, kind, &group);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->write(&byte, 1));
  EXPECT_TRUE(out->commit());
}

TEST(CommitGroup, FilesWaitUnseenAndArePutInPlaceInOrderUpToTheFirstFailure) {
  for (TemporaryKind kind : {TemporaryKind::unnamed_if_possible, TemporaryKind::named}) {
    TempDir dir;
    dir.write("A.R89", {1});
    // A directory in C's place: its rename fails.
    dir.make_dir("C.R89");
    const Dir held(dir.path());
    CommitGroup group(GroupBounds{3, 1u << 20, std::chrono::hours(1)});
    commit_into(group, held.fd(), "A.R89", 10, kind);
    commit_into(group, held.fd(), "B.R89", 11, kind);
    EXPECT_FALSE(group.due());
    commit_into(group, held.fd(), "C.R89", 12, kind);
    EXPECT_TRUE(group.due());
    EXPECT_EQ(dir.read("A.R89"), std::vector<unsigned char>{1});
    EXPECT_FALSE(dir.exists("B.R89"));
    commit_into(group, held.fd(), "D.R89", 13, kind);
    EXPECT_EQ(group.handed_on(), 4);
    const WaitingOutcome outcome = group.commit();
    EXPECT_EQ(outcome.placed, 2);
    EXPECT_TRUE(outcome.failed);
    // D, behind the failure, is thrown away; nothing temporary is left.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.R89", "B.R89", "C.R89"}));
    EXPECT_EQ(dir.read("A.R89"), std::vector<unsigned char>{10});
    EXPECT_EQ(dir.read("B.R89"), std::vector<unsigned char>{11});
  }
}

TEST(CommitGroup, TheSignalHandlersTakeAwayEveryNamedFileThatWaits) {
  TempDir dir;
  const Dir held(dir.path());
  // No wait bound: on a busy machine the first file would be put in place
  // before the handlers run.
  CommitGroup group(GroupBounds{32, 1u << 20, std::chrono::hours(1)});
  for (const char* name : {"A.R89", "B.R89", "C.R89"}) {
    commit_into(group, held.fd(), name, 1, TemporaryKind::named);
  }
  EXPECT_EQ(dir.list().size(), 3u);
  remove_active_temporary_file();
  EXPECT_EQ(dir.list(), std::vector<std::string>{});
}

TEST(CommitGroup, FilesThatWaitedTheirLongestArePutInPlaceAsTheStreamsGoOn) {
  TempDir dir;
  dir.write("IN.R88", std::vector<unsigned char>(200000, 1));
  const Dir held(dir.path());
  CommitGroup group(GroupBounds{32, 1u << 30, std::chrono::milliseconds(0)});
  int told = 0;
  group.on_placed([&](int placed) { told += placed; });
  commit_into(group, held.fd(), "A.R89", 1, TemporaryKind::unnamed_if_possible);
  EXPECT_EQ(told, 0);
  // B's writes put A in place before B joins. It is told once its name is
  // sure: at once by its directory's flush, or, where the file system's
  // flush keeps names, by the next one.
  commit_into(group, held.fd(), "B.R89", 2, TemporaryKind::unnamed_if_possible);
  EXPECT_LE(told, 1);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.R89", "IN.R88"}));
  // The reads of another file give the group its turns.
  std::unique_ptr<InputStream> in = open_host_input(held.fd(), "IN.R88", &group);
  std::vector<std::uint8_t> buffer(50000);
  for (int read = 0; read < 4; ++read) {
    EXPECT_EQ(in->read(buffer.data(), buffer.size()), buffer.size());
  }
  EXPECT_EQ(told, 2);
  EXPECT_EQ(dir.read("B.R89"), std::vector<unsigned char>{2});
  EXPECT_EQ(group.commit().placed, 0);
}

// Sets `on_flush` for one test.
class FlushSeam {
 public:
  explicit FlushSeam(std::function<int(int)> flush) { on_flush = std::move(flush); }
  ~FlushSeam() { on_flush = nullptr; }
  FlushSeam(const FlushSeam&) = delete;
  FlushSeam& operator=(const FlushSeam&) = delete;
};

std::uint64_t size_of(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// New returns A.R89, over an earlier one, and B.R89, put in place alone or
// in a group: each with its 3 bytes.
void write_a_and_b(int dir, TemporaryKind kind, CommitGroup* group, bool& committed) {
  committed = true;
  for (const char* name : {"A.R89", "B.R89"}) {
    std::unique_ptr<OutputStream> out =
        create_host_output(dir, name, std::nullopt, {}, kind, group);
    ASSERT_TRUE(out);
    const std::uint8_t data[] = {9, 8, 7};
    EXPECT_TRUE(out->write(data, sizeof data));
    committed = out->commit() && committed;
  }
  if (group != nullptr) committed = !group->commit().failed && committed;
}

// A new file's host name fits where every temporary name drawn for it fits
// the directory's longest name (255 bytes here), to the last byte.
TEST(FileOutput, AHostNameFitsWhereItsTemporaryNamesFitToTheLastByte) {
  TempDir temp;
  const Dir dir(temp.path());
  const long most = ::fpathconf(dir.fd(), _PC_NAME_MAX);
  if (most != NAME_MAX) GTEST_SKIP() << "needs a directory whose names hold NAME_MAX bytes";
  // "." NAME ".convert-" PID "-" 16 digits ".tmp"
  const std::size_t around = 1 + 9 + std::to_string(::getpid()).size() + 1 + 16 + 4;
  const std::size_t longest = static_cast<std::size_t>(most) - around;
  for (const std::size_t size : {std::size_t{5}, longest - 1, longest, longest + 1, longest + 9}) {
    const std::string name = std::string(size - 4, 'n') + ".R89";
    EXPECT_EQ(temporary_name_fits(dir.fd(), name), size <= longest) << size;
    std::unique_ptr<OutputStream> out = create_host_output(dir.fd(), name, std::nullopt);
    EXPECT_EQ(out != nullptr, size <= longest) << size;
    if (out) out->discard();
  }
}

// A group's names wait for the next flush of the whole file system only
// where that flush is one journal commit; an ext4 without its journal (and
// ext2) writes its directories' blocks after it has emptied the disk's
// cache, and FAT and the rest may leave even the data in that cache.
TEST(FileOutput, OnlyAFileSystemWhoseFlushIsOneJournalCommitIsTrustedWithTheNames) {
  const struct {
    const char* what;
    std::uint32_t type;
    bool journal;
    bool kept;
  } cases[] = {
      {"ext4 with its journal", 0xEF53, true, true},
      {"ext4 without a journal, or ext2", 0xEF53, false, false},
      {"XFS", 0x58465342, false, true},
      {"btrfs", 0x9123683E, false, true},
      {"FAT", 0x4D44, false, false},
      {"exFAT", 0x2011BAB0, false, false},
      {"tmpfs", 0x01021994, false, false},
      {"NFS", 0x6969, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::names_kept_by_syncfs_of(c.type, c.journal), c.kept) << c.what;
  }
  EXPECT_FALSE(host::journal_of_device("no-such-device"));
}

TEST(FileOutput, EachNewFileIsOnTheDiskWholeBeforeItTakesItsPlace) {
  const struct {
    bool grouped;
    // How many of the new files are in place as each is flushed: in a
    // group, every flush comes before the first rename.
    std::vector<int> placed_at_flush;
  } cases[] = {{false, {0, 1}}, {true, {0, 0}}};
  for (TemporaryKind kind : {TemporaryKind::unnamed_if_possible, TemporaryKind::named}) {
    for (const auto& c : cases) {
      TempDir dir;
      dir.write("A.R89", {1, 2});
      const Dir held(dir.path());
      std::vector<int> placed_at_flush;
      const FlushSeam seam([&](int fd) {
        EXPECT_EQ(size_of(fd), 3u);
        placed_at_flush.push_back(
            (dir.read("A.R89") == std::vector<unsigned char>{9, 8, 7} ? 1 : 0) +
            (dir.exists("B.R89") ? 1 : 0));
        return static_cast<int>(::syscall(SYS_fdatasync, fd));
      });
      CommitGroup group(GroupBounds{32, 1u << 20, std::chrono::hours(1)});
      bool committed = false;
      write_a_and_b(held.fd(), kind, c.grouped ? &group : nullptr, committed);
      EXPECT_TRUE(committed);
      EXPECT_EQ(placed_at_flush, c.placed_at_flush) << c.grouped;
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.R89", "B.R89"}));
      EXPECT_EQ(dir.read("A.R89"), (std::vector<unsigned char>{9, 8, 7}));
    }
  }
}

TEST(FileOutput, AFullDiskAtTheFlushKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
  for (TemporaryKind kind : {TemporaryKind::unnamed_if_possible, TemporaryKind::named}) {
    for (bool grouped : {false, true}) {
      TempDir dir;
      dir.write("A.R89", {1, 2});
      const Dir held(dir.path());
      const FlushSeam seam([](int) {
        errno = ENOSPC;
        return -1;
      });
      CommitGroup group(GroupBounds{32, 1u << 20, std::chrono::hours(1)});
      bool committed = true;
      write_a_and_b(held.fd(), kind, grouped ? &group : nullptr, committed);
      EXPECT_FALSE(committed);
      EXPECT_EQ(dir.list(), std::vector<std::string>{"A.R89"}) << grouped;
      EXPECT_EQ(dir.read("A.R89"), (std::vector<unsigned char>{1, 2}));
    }
  }
}

// IN.R88 of 300,000 bytes, several times the reader's buffer, no two
// neighbours alike; its bytes.
std::vector<unsigned char> write_patterned_return(const TempDir& dir) {
  std::vector<unsigned char> bytes(300000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 31);
  dir.write("IN.R88", bytes);
  return bytes;
}

// A return is opened without waiting, for a FIFO put in its place; its
// reads wait all the same where the file system would not.
TEST(FileInput, AReturnOpenedWithoutWaitingIsReadWholeWhereReadsWouldWait) {
  TempDir dir;
  const std::vector<unsigned char> bytes = write_patterned_return(dir);
  const Dir held(dir.path());
  std::unique_ptr<InputStream> in = open_host_input(held.fd(), "IN.R88");
  ASSERT_TRUE(in);
  reads_would_wait = true;
  std::vector<std::uint8_t> got(bytes.size());
  const std::size_t read = in->read(got.data(), got.size());
  reads_would_wait = false;
  EXPECT_EQ(read, bytes.size());
  EXPECT_FALSE(in->failed());
  EXPECT_EQ(got, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(FileInput, ReadsTellsAndSeeksAcrossItsBuffer) {
  TempDir dir;
  const std::vector<unsigned char> bytes = write_patterned_return(dir);
  const Dir held(dir.path());
  std::unique_ptr<InputStream> in = open_host_input(held.fd(), "IN.R88");
  ASSERT_TRUE(in);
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
}

TEST(FileInput, TellsItsPlaceAsItsBufferIsRefilled) {
  TempDir dir;
  const std::vector<unsigned char> bytes = write_patterned_return(dir);
  const Dir held(dir.path());
  std::unique_ptr<InputStream> in = open_host_input(held.fd(), "IN.R88");
  ASSERT_TRUE(in);
  // Reads of every size, never a seek, so that only the refills move it on.
  const std::size_t sizes[] = {1, 41, 7001, 65536, 100000};
  std::size_t place = 0;
  for (int step = 0; place < bytes.size(); ++step) {
    const std::size_t size = std::min(sizes[step % 5], bytes.size() - place);
    std::vector<std::uint8_t> got(size);
    ASSERT_EQ(in->read(got.data(), size), size) << place;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + static_cast<long>(place)));
    place += size;
    EXPECT_EQ(in->tell(), place);
  }
  // A seek back into what is buffered lands on the byte it names.
  ASSERT_TRUE(in->seek(static_cast<std::uint32_t>(place - 3)));
  std::uint8_t byte = 0;
  EXPECT_EQ(in->read(&byte, 1), 1u);
  EXPECT_EQ(byte, bytes[place - 3]);
}

TEST(FileInput, OnlyARegularFileRightInItsDirectoryIsOpened) {
  TempDir dir;
  dir.make_dir("sub");
  dir.write("sub/IN.R88", {1});
  ASSERT_EQ(::symlink("sub/IN.R88", (dir / "LINK.R88").c_str()), 0);
  const Dir held(dir.path());
  const Dir devices("/dev");
  EXPECT_FALSE(open_host_input(held.fd(), "sub/IN.R88"));
  EXPECT_FALSE(open_host_input(held.fd(), "MISSING.R88"));
  EXPECT_FALSE(open_host_input(held.fd(), "sub"));
  EXPECT_FALSE(open_host_input(held.fd(), "LINK.R88"));
  EXPECT_FALSE(open_host_input(held.fd(), ".."));
  EXPECT_FALSE(open_host_input(devices.fd(), "null"));
}

}  // namespace
}  // namespace host
