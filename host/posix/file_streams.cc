#include "host/posix/file_streams.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/ascii.h"
#include "host/pc/buffered_streams.h"
#include "host/pc/temporary_names.h"
#include "host/pc/write_all.h"
#include "host/posix/background_writes.h"

namespace host {
namespace {

// A part of a temporary name that no other run draws, whatever its process
// number (two runs in two PID namespaces are both process 1): the system's
// randomness, or where it has none, the clock and a count.
std::string unguessable_part() {
  std::uint8_t bytes[8] = {};
  std::uint64_t value = 0;
  if (::getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes)) {
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  } else {
    static std::uint64_t count = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    value = (static_cast<std::uint64_t>(now.tv_sec) << 32) ^
            static_cast<std::uint64_t>(now.tv_nsec) ^ (++count << 48);
  }
  return unguessable_digits(value);
}

long own_pid() {
  static const long pid = static_cast<long>(::getpid());
  return pid;
}

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether `name` in `dir` is the file open as `fd`.
bool named_so(int fd, int dir, const std::string& name) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 &&
         ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named);
}

// The names a directory received, on the disk: until then a power cut can
// bring the directory back without them. A file system that cannot flush a
// directory says EINVAL, and keeps its names as it keeps them.
bool flush_directory(int dir) {
  return ::fsync(dir) == 0 || errno == EINVAL;
}

// The named temporary files of the outputs being written or waiting in a
// group, for the signal handlers: each slot a directory and a name there.
// One more than a group holds, for the file being written.
struct TemporarySlot {
  char name[NAME_MAX + 1];
  std::atomic<int> directory{-1};
  std::atomic<bool> in_use{false};
};
TemporarySlot temporary_slots[kMaxGroupFiles + 1];

// The slot that now names `name` in `dir`, or -1 when the name is too long
// to be held or every slot is taken. A slot is filled before it is marked
// in use, so that a handler never reads half a name.
int hold_temporary(int dir, const std::string& name) {
  if (name.size() >= NAME_MAX + 1) return -1;
  for (int i = 0; i <= kMaxGroupFiles; ++i) {
    TemporarySlot& slot = temporary_slots[i];
    if (slot.in_use.load()) continue;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.directory.store(dir);
    slot.in_use.store(true);
    return i;
  }
  return -1;
}

void release_temporary(int& slot) {
  if (slot < 0) return;
  temporary_slots[slot].in_use.store(false);
  slot = -1;
}

// The ending signals to hold while files are put in place, and the mask
// they were held from.
sigset_t placing_signals;
bool holds_placing_signals = false;
bool signals_held = false;
sigset_t mask_before_hold;

void hold_placing_signals() {
  if (!holds_placing_signals || signals_held) return;
  signals_held = ::pthread_sigmask(SIG_BLOCK, &placing_signals, &mask_before_hold) == 0;
}

FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{
      static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
      static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// A return file open for reading, as the streams' buffer reads it. It is
// opened without waiting (a FIFO put in its place would hold the open until
// a writer came), which a regular file's reads do not heed; should a file
// system heed it, the reads wait from then on as they should.
class HostReader final : public FileReader {
 public:
  // `opened` is what the file was found to be once open.
  HostReader(int fd, const struct stat& opened) : fd_(fd), opened_(identity_of(opened)) {}
  ~HostReader() override { ::close(fd_); }
  HostReader(const HostReader&) = delete;
  HostReader& operator=(const HostReader&) = delete;

  std::optional<std::size_t> read(std::uint8_t* data, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(fd_, data, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EAGAIN && waits_for_nothing_) {
        waits_for_nothing_ = false;
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0 && ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0) continue;
        return std::nullopt;
      }
      if (errno != EINTR) return std::nullopt;
    }
  }

  bool seek(std::uint64_t position) override {
    return ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) >= 0;
  }

  // The first is what the open found, asked only just before; each later
  // one is asked anew.
  std::optional<FileIdentity> identity() const override {
    if (opened_) {
      const FileIdentity first = *opened_;
      opened_.reset();
      return first;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::nullopt;
    return identity_of(info);
  }

 private:
  int fd_;
  bool waits_for_nothing_ = true;  // O_NONBLOCK is still set
  mutable std::optional<FileIdentity> opened_;
};

// Whether syncfs says when the writing of a file's data failed: only
// kernels from 5.8 on tell it.
bool syncfs_tells_failures() {
  static const bool tells = [] {
    utsname system{};
    int major = 0;
    int minor = 0;
    return ::uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
           (major > 5 || (major == 5 && minor >= 8));
  }();
  return tells;
}

// A directory new files are made in, held by a descriptor of its own so
// that the files outlive whoever gave it, with what each new file asks of
// it: its identity and the longest name it holds. Every new file of one
// directory shares one, found by the identity each new file asks once in
// any case; a directory held open keeps its identity to itself.
class OutputDirectory {
 public:
  OutputDirectory(int fd, DirectoryIdentity identity, long name_max, bool names_kept)
      : fd_(fd), identity_(identity), name_max_(name_max), names_kept_(names_kept) {}
  ~OutputDirectory() { ::close(fd_); }
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;

  int fd() const { return fd_; }
  DirectoryIdentity identity() const { return identity_; }
  // -1 when the system sets no bound.
  long name_max() const { return name_max_; }
  // A flush of the file system puts the names given before it on the disk.
  bool names_kept() const { return names_kept_; }

 private:
  int fd_;
  DirectoryIdentity identity_;
  long name_max_;
  bool names_kept_;
};

// The file system types (statfs's f_type) whose flush may keep the names.
constexpr std::uint32_t kExt = 0xEF53;  // ext2, ext3 and ext4
constexpr std::uint32_t kXfs = 0x58465342;
constexpr std::uint32_t kBtrfs = 0x9123683E;

}  // namespace

// Whether an ext3 or ext4 file system, by the name of its device, keeps a
// journal: without one its flush writes the directories' blocks after it
// has asked the disk to put what it holds in its cache on the medium.
bool journal_of_device(const std::string& device) {
  std::ifstream task("/sys/fs/ext4/" + device + "/journal_task");
  std::string text;
  return std::getline(task, text) && !text.empty() && text != "<none>";
}

bool names_kept_by_syncfs_of(std::uint32_t file_system_type, bool journal) {
  return file_system_type == kXfs || file_system_type == kBtrfs ||
         (file_system_type == kExt && journal);
}

namespace {

// The name of the block device that holds `dir` (vda, dm-0), or nothing.
std::optional<std::string> device_of(int dir) {
  struct stat info {};
  if (::fstat(dir, &info) != 0) return std::nullopt;
  char target[PATH_MAX];
  const std::string link = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                           std::to_string(minor(info.st_dev));
  const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
  if (size <= 0) return std::nullopt;
  const std::string path(target, static_cast<std::size_t>(size));
  return path.substr(path.rfind('/') + 1);
}

// Whether a flush of the file system that holds `dir` (syncfs) puts on the
// disk, past its cache, the data and the names given before it, and says
// when it could not: those whose flush ends in one journal commit (ext3
// and ext4 with their journal, XFS, btrfs), on a kernel whose syncfs tells
// failures. Any other file system's flush is followed by a flush of a
// directory, which asks the disk to empty its cache.
bool names_kept_by_syncfs(int dir) {
  struct statfs info {};
  if (!syncfs_tells_failures() || ::fstatfs(dir, &info) != 0) return false;
  const auto type = static_cast<std::uint32_t>(info.f_type);
  const std::optional<std::string> device = type == kExt ? device_of(dir) : std::nullopt;
  return names_kept_by_syncfs_of(type, device && journal_of_device(*device));
}

// The held directory that `dir` is; null, errno set, when it cannot be held.
std::shared_ptr<OutputDirectory> output_directory(int dir) {
  struct stat info {};
  if (::fstat(dir, &info) != 0) return nullptr;
  const DirectoryIdentity identity{static_cast<std::uint64_t>(info.st_dev),
                                   static_cast<std::uint64_t>(info.st_ino)};
  static std::vector<std::weak_ptr<OutputDirectory>> held;
  std::erase_if(
      held, [](const std::weak_ptr<OutputDirectory>& directory) { return directory.expired(); });
  for (const std::weak_ptr<OutputDirectory>& directory : held) {
    std::shared_ptr<OutputDirectory> found = directory.lock();
    if (found && found->identity() == identity) return found;
  }
  const int own = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  auto made = std::make_shared<OutputDirectory>(own, identity, ::fpathconf(own, _PC_NAME_MAX),
                                                names_kept_by_syncfs(own));
  held.push_back(made);
  return made;
}

// Whether a directory whose names hold at most `most` bytes (-1: no bound)
// can hold the temporary names of `host_name`.
bool temporary_name_fits_within(long most, const std::string& host_name) {
  // As many bytes stand around the host name in each of its temporary
  // names, whatever the name: counted once, not made anew for each file.
  static const std::size_t around =
      temporary_name("", own_pid(), std::string(kUnguessableDigits, '0')).size();
  const std::size_t longest = around + host_name.size();
  // The signal handlers hold at most NAME_MAX bytes of a name.
  return longest <= NAME_MAX && (most < 0 || longest <= static_cast<std::size_t>(most));
}

// How much of a new file's data goes to the disk at once while it is
// written. Measured on a return of 1 GB (ext4 on a virtual disk, side by
// side, eight rounds): steps of 8, 32 and 128 MB took 0.90, 0.93 and
// 0.91 s against 0.99 s with the whole file started at its commit.
constexpr std::uint64_t kWritebackStep = 8u << 20;

// A new file from its creation to its place: its descriptor, its
// directory's own descriptor, and its temporary and final names.
class NewFile final : public PendingFile {
 public:
  // `unnamed` says that the file has no name until it is put in place.
  // `replaces` says that a file stood under the final name when it was made.
  NewFile(int fd, std::shared_ptr<OutputDirectory> dir, bool unnamed, bool replaces, int slot,
          std::string temporary, std::string final_name, std::function<void()> on_committed)
      : fd_(fd),
        held_dir_(std::move(dir)),
        dir_(held_dir_->fd()),
        unnamed_(unnamed),
        replaces_(replaces),
        has_name_(!unnamed),
        slot_(slot),
        temporary_(std::move(temporary)),
        final_(std::move(final_name)),
        on_committed_(std::move(on_committed)) {}
  ~NewFile() override { discard(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // A large return's data starts for the disk a step at a time as it is
  // written, so that the flush at its commit waits for the last step alone
  // instead of the whole file; a return smaller than one step pays no
  // call for it. From its first step on, a return is written on a thread
  // of its own while the conversion goes on.
  bool write(const std::uint8_t* data, std::size_t size) override {
    if (background_) return background_->write(data, size);
    if (!write_all(fd_, data, size)) return false;
    written_ += size;
    if (written_ - writeback_from_ >= kWritebackStep) {
      ::sync_file_range(fd_, static_cast<off_t>(writeback_from_),
                        static_cast<off_t>(written_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
      // Without a thread, the writes go on here, a step at a time.
      if (writeback_from_ == 0)
        background_ = BackgroundWrites::start(fd_, written_, kWritebackStep);
      writeback_from_ = written_;
    }
    return true;
  }

  bool finish_writes() override {
    if (!background_) return !writes_failed_;
    writes_failed_ = !background_->finish();
    background_.reset();
    return !writes_failed_;
  }

  void start_writeback() override {
    if (finish_writes()) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  // fdatasync puts the data and the size on the disk, all a return needs
  // to be read back whole, and leaves out timestamps.
  bool flush_to_disk() override { return finish_writes() && fd_ >= 0 && ::fdatasync(fd_) == 0; }

  bool flush_file_system() override {
    return finish_writes() && fd_ >= 0 && syncfs_tells_failures() && ::syncfs(fd_) == 0;
  }

  // Renames the file over its final name and closes it; only ever called
  // once its data is on the disk, so the close has nothing left to report.
  // False when any step failed, and then nothing of it is left.
  bool put_in_place() override {
    if (!finish_writes() || fd_ < 0) return false;
    // Once closed, a file without a name is gone: it is named first. It is
    // closed only once in place, for its lock tells other runs that its
    // temporary name is in use.
    bool ok = true;
    if (unnamed_ && !replaces_) {
      // A new name needs no rename: the link gives the file its final name
      // at once, and only a name that came to stand since needs one.
      hold_placing_signals();
      ok = link_unnamed(final_);
      if (!ok && errno != EEXIST) {
        ::close(fd_);
        fd_ = -1;
        return false;
      }
    }
    const bool linked = unnamed_ && ok && !replaces_;
    if (!linked) {
      ok = !unnamed_ || link_temporary();
      if (ok) hold_placing_signals();
      if (ok) ok = ::renameat(dir_, temporary_.c_str(), dir_, final_.c_str()) == 0;
    }
    ::close(fd_);
    fd_ = -1;
    if (!ok) {
      remove_name();
      return false;
    }
    // The name is not yet on the disk: flush_directory() puts it there,
    // before anything tells of the file.
    has_name_ = false;
    release_temporary(slot_);
    return true;
  }

  void note_placed() override {
    if (on_committed_) on_committed_();
  }

  std::optional<DirectoryIdentity> directory() const override { return held_dir_->identity(); }

  bool flush_directory() override { return host::flush_directory(dir_); }

  bool names_kept_by_file_system_flush() const override { return held_dir_->names_kept(); }

  void discard() override {
    finish_writes();
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    remove_name();
  }

 private:
  bool link_temporary() {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      temporary_ = temporary_name(final_, own_pid(), unguessable_part());
      // Known to the signal handlers before it exists; a name they could
      // not know of is never made.
      slot_ = hold_temporary(dir_, temporary_);
      if (slot_ < 0) return false;
      // Locked before it has a name, so that no run ever sees its temporary
      // name unlocked.
      ::flock(fd_, LOCK_EX | LOCK_NB);
      if (link_unnamed(temporary_)) {
        has_name_ = true;
        return true;
      }
      const int error = errno;
      release_temporary(slot_);
      // A name that stands is another run's, or another program's: never
      // taken over.
      if (error != EEXIST) return false;
    }
    return false;
  }

  // Without the right to link a descriptor directly, through its name in
  // /proc.
  bool link_unnamed(const std::string& name) const {
    if (::linkat(fd_, "", dir_, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }

  void remove_name() {
    if (has_name_) ::unlinkat(dir_, temporary_.c_str(), 0);
    has_name_ = false;
    release_temporary(slot_);
  }

  int fd_;
  std::shared_ptr<OutputDirectory> held_dir_;
  int dir_;  // held_dir_'s descriptor
  bool unnamed_;
  bool replaces_;
  bool has_name_;  // the temporary name stands in the directory
  int slot_;       // where the signal handlers find the temporary name
  std::string temporary_;
  std::string final_;
  std::function<void()> on_committed_;
  // Until the writes go to a thread of their own: the bytes written, and
  // where those not yet started for the disk begin.
  std::uint64_t written_ = 0;
  std::uint64_t writeback_from_ = 0;
  std::unique_ptr<BackgroundWrites> background_;
  bool writes_failed_ = false;
};

// Creates a temporary file for `host_name` under a name that does not yet
// stand, which then names it and it alone, and takes its lock, held for as
// long as it is open: a run judging leftovers between the two took it away,
// and another name is tried. -1 when none can be made.
int create_named_temporary(int dir, const std::string& host_name, std::string& name, int& slot) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = temporary_name(host_name, own_pid(), unguessable_part());
    // Known to the signal handlers before it exists, so that an interrupt
    // can never leave it behind; a name they could not know of is never
    // made.
    slot = hold_temporary(dir, name);
    if (slot < 0) return -1;
    const int fd = ::openat(dir, name.c_str(), kFlags, 0666);
    if (fd < 0) {
      const int error = errno;
      release_temporary(slot);
      // A name that stands is another run's, or another program's: never
      // taken over.
      if (error != EEXIST) return -1;
      continue;
    }
    // Where the file system has no locks, none is held, and none is taken
    // by a run judging leftovers either.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    if (locked && named_so(fd, dir, name)) return fd;
    ::close(fd);
    release_temporary(slot);
  }
  return -1;
}

// A file without a name can be named at commit only through /proc, or with
// a right that only some runs as root have.
bool can_name_unnamed_files() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

void keep_permissions(int fd, const ReplacedFile& replaced) {
  if (::geteuid() == 0) {
    [[maybe_unused]] const int ignored =
        ::fchown(fd, static_cast<uid_t>(replaced.owner), static_cast<gid_t>(replaced.group));
  }
  ::fchmod(fd, static_cast<mode_t>(replaced.mode & 0777));
}

}  // namespace

void tell_if_the_system_failed(const char* doing, const std::string& name) {
  const int error = errno;
  if (error != EMFILE && error != ENFILE && error != ENOMEM) return;
  // A host name may hold control bytes: shown escaped, never sent raw.
  const std::string line = std::string(program_invocation_short_name) + ": cannot " + doing + " " +
                           shown(name) + ": " + std::strerror(error) + "\n";
  (void)write_all(STDERR_FILENO, line.data(), line.size());
  errno = error;
}

int open_beneath(int dir, const std::string& name, int flags) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  flags |= O_CLOEXEC | O_NOFOLLOW;
  // The kernel's own refusal of links and of leaving `dir`, where it has
  // it; for a single name, O_NOFOLLOW holds as much.
  static std::atomic<bool> has_openat2{true};
  if (has_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) has_openat2.store(false, std::memory_order_relaxed);
    // A sandbox may refuse the call itself.
    if (errno != ENOSYS && errno != EPERM) return -1;
  }
  return ::openat(dir, name.c_str(), flags);
}

bool temporary_name_fits(int dir, const std::string& host_name) {
  return temporary_name_fits_within(::fpathconf(dir, _PC_NAME_MAX), host_name);
}

std::unique_ptr<InputStream> open_host_input(int dir, const std::string& name, CommitGroup* group) {
  // Without O_NONBLOCK, a FIFO put in the file's place would hold the open
  // until a writer came.
  const int fd = open_beneath(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    tell_if_the_system_failed("open", name);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::function<void()> on_fill;
  if (group != nullptr) on_fill = [group] { group->tick(); };
  return buffered_input(std::make_unique<HostReader>(fd, info), std::move(on_fill));
}

std::unique_ptr<OutputStream> create_host_output(int dir, const std::string& host_name,
                                                 std::optional<ReplacedFile> replaced,
                                                 std::function<void()> on_committed,
                                                 TemporaryKind kind, CommitGroup* group,
                                                 UnnamedFiles* made_ahead) {
  // A descriptor of its own, so that the output outlives whoever gave `dir`.
  std::shared_ptr<OutputDirectory> held_dir = output_directory(dir);
  if (!held_dir) {
    tell_if_the_system_failed("create", host_name);
    return nullptr;
  }
  // A name the directory cannot hold fails here, not at commit, whether or
  // not the file first has a name.
  if (!temporary_name_fits_within(held_dir->name_max(), host_name)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  const int own_dir = held_dir->fd();
  std::string temporary;
  int fd = -1;
  int slot = -1;
  const bool unnamed =
      kind == TemporaryKind::unnamed_if_possible && can_name_unnamed_files() &&
      ((made_ahead != nullptr && (fd = made_ahead->take(own_dir, held_dir->identity())) >= 0) ||
       (fd = ::openat(own_dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)) >= 0);
  if (!unnamed) {
    fd = create_named_temporary(own_dir, host_name, temporary, slot);
    if (fd < 0) {
      tell_if_the_system_failed("create", host_name);
      return nullptr;
    }
  }
  if (replaced) keep_permissions(fd, *replaced);
  return buffered_output(
      std::make_unique<NewFile>(fd, std::move(held_dir), unnamed, replaced.has_value(), slot,
                                temporary, host_name, std::move(on_committed)),
      group);
}

void remove_stale_temporaries(int dir) {
  const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!has_temporary_shape(name)) continue;
    // Nothing but a regular file is opened: the open of a device may do
    // something.
    struct stat found {};
    if (::fstatat(dir, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode)) {
      continue;
    }
    // The run that made it holds its lock while it has it open, whatever its
    // process number means here; a lock this run gets is the owner's no
    // more, and the name is taken away only while it still names that file.
    const int fd = open_beneath(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && named_so(fd, dir, name)) {
      ::unlinkat(dir, name.c_str(), 0);
    }
    ::close(fd);
  }
  ::closedir(listing);
}

void hold_signals_while_placing(const sigset_t& signals) {
  placing_signals = signals;
  holds_placing_signals = true;
}

void release_held_signals() {
  if (!signals_held) return;
  signals_held = false;
  ::pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

void remove_active_temporary_file() {
  for (TemporarySlot& slot : temporary_slots) {
    if (slot.in_use.load()) ::unlinkat(slot.directory.load(), slot.name, 0);
  }
}

}  // namespace host
