// Return files on the host disk, each named by a directory descriptor and a
// name in it: a buffered reader, and a writer that puts a new file in place
// only once it is whole and flushed to the disk.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pc/buffered_streams.h"

namespace host {

// When the last call failed because the system itself has run out (of
// descriptors, or of memory), says so on standard error with the system's
// reason: "PROGRAM: cannot DOING NAME: REASON". The message the failure
// leads to follows on the screen as it would. errno is kept.
void tell_if_the_system_failed(const char* doing, const std::string& name);

// Opens the entry `name` right inside the directory `dir`, never through a
// symbolic link (`name` is one name, without '/'); -1 with errno set when
// it cannot. `flags` are those of open(2); the descriptor closes on exec.
int open_beneath(int dir, const std::string& name, int flags);

// The file that a new one replaces: the new file keeps its permissions
// (without setuid, setgid and sticky) and, when the program runs as root,
// its owner and group.
struct ReplacedFile {
  unsigned mode = 0;
  unsigned owner = 0;
  unsigned group = 0;
};

// How the new file is held until commit: without a name where the file
// system allows it, so that nothing is left if the run is killed, or under
// a hidden temporary name.
enum class TemporaryKind { unnamed_if_possible, named };

// The most new files that wait together to be put in place.
constexpr int kMaxGroupFiles = 256;

// When the files that wait are put in place: once this many wait, once
// their data comes to this many bytes, or once the first has waited this
// long. Measured on a batch of 2,000 amount-heavy returns, side by side:
// groups of 256 and 64 MB, flushed with one syncfs, took 0.38 s against
// 0.61 s for groups of 32 and 8 MB, and 0.14 s for cp and one sync.
struct GroupBounds {
  int files = kMaxGroupFiles;
  std::uint64_t bytes = 64u << 20;
  std::chrono::milliseconds longest_wait{10};
};

// Finished new files that wait to be put in place together: the writeback
// of each starts when it joins, and commit() flushes them all and then
// renames them in the order they joined, each only once its own data is on
// the disk, and then flushes each directory that received names, once.
// Files left waiting when the group goes are thrown away.
class CommitGroup final : public WaitingFiles {
 public:
  explicit CommitGroup(GroupBounds bounds = {});
  ~CommitGroup() override;
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;

  void add(std::unique_ptr<PendingFile> file, std::uint64_t bytes) override;
  long handed_on() const { return handed_on_; }
  // A bound is reached.
  bool due() const;
  // A failure stops the renames there: that file and those after it are
  // thrown away.
  WaitingOutcome commit();
  // Called by the streams as they read and write: once the first file has
  // waited its longest, the files are put in place up to the first that
  // fails, which waits, with those behind it, for commit() to report it.
  // `placed` is told how many went.
  void tick() override;
  void on_placed(std::function<void(int)> placed) { on_placed_ = std::move(placed); }

 private:
  struct Waiting;
  int put_in_place_until_failure();
  // Flushes the directories of the first `placed` files, which are in
  // place; how many of them are sure to stay there.
  std::size_t flush_directories(std::size_t placed);
  bool on_one_file_system() const;

  GroupBounds bounds_;
  std::vector<Waiting> files_;
  std::uint64_t bytes_ = 0;
  long handed_on_ = 0;
  std::chrono::steady_clock::time_point first_added_{};
  std::function<void(int)> on_placed_;
};

// Opens a regular file for reading; null when it cannot be opened or is
// anything else, a FIFO or a device included, which are never waited for.
// Its reads tick `group`, if any.
std::unique_ptr<InputStream> open_host_input(int dir, const std::string& name,
                                             CommitGroup* group = nullptr);

// Prepares `host_name` in the directory `dir` for replacement: commit()
// gives the new file its place once its data is on the disk, renaming it
// from its temporary name over the final name, or with a `group` hands it
// to the group to be put in place later. `on_committed` is called once the
// file is in place. Null when the new file cannot be created.
std::unique_ptr<OutputStream> create_host_output(
    int dir, const std::string& host_name, std::optional<ReplacedFile> replaced,
    std::function<void()> on_committed = {},
    TemporaryKind kind = TemporaryKind::unnamed_if_possible, CommitGroup* group = nullptr);

// A run that was killed while it named its file, a power cut then, and runs
// where files cannot be made without a name leave temporary files behind.
// This takes away those in `dir` of this program's own shape that no run
// holds open: each run holds a lock (flock) on its own temporary files from
// before they have a name until they are in place. Regular files only,
// never a link.
void remove_stale_temporaries(int dir);

// A return put in place and the lines that tell of it are one step that no
// ending signal splits: once `signals` are given, each is held from just
// before a new file's rename until release_held_signals(), which the caller
// calls once the lines of every file put in place are told; a signal held
// meanwhile then ends the process as it would have.
void hold_signals_while_placing(const sigset_t& signals);
void release_held_signals();

// For the signal handlers: removes the temporary files being written or
// waiting in a group that have a name. Safe to call from a signal handler.
void remove_active_temporary_file();

// The hidden name under which a new file stands before it takes its place:
// `host_name`, this program's own tag, the process number, and a part
// (hex digits) that keeps apart two runs of one number.
std::string temporary_name(const std::string& host_name, long pid, const std::string& unguessable);

// Whether the directory `dir` can hold the temporary names of `host_name`.
bool temporary_name_fits(int dir, const std::string& host_name);

}  // namespace host
