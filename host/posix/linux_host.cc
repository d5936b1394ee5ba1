#include "host/posix/linux_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "host/ascii.h"
#include "host/pc/dos_name.h"
#include "host/pc/settings.h"
#include "host/pc/write_all.h"
#include "host/posix/ending_signals.h"
#include "host/posix/file_streams.h"

namespace host {
namespace {

// How long one ask for a key waits before it says no, so that the wait
// for a key does not spin the processor.
constexpr int kKeyPollMs = 100;
// The rest of an escape sequence arrives within this time.
constexpr int kEscapeSequenceMs = 30;
constexpr std::uint8_t kEndOfInputKey = '\r';

// Standard input's terminal mode as found, for the signal handlers too.
struct termios original_mode;
volatile std::sig_atomic_t keyboard_raw = 0;

void restore_keyboard() {
  if (keyboard_raw) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &original_mode);
    keyboard_raw = 0;
  }
}

void on_ending_signal(int signal_number) {
  // As in every handler, errno is kept for the code the signal came into.
  const int saved_errno = errno;
  remove_active_temporary_file();
  restore_keyboard();
  screen_after_signal();
  // The handler was reset to the default on entry; once it returns, the
  // signal raised again ends the process as it would have.
  std::raise(signal_number);
  errno = saved_errno;
}

// Ctrl-Z: the shell gets the terminal back as it was found; after fg the
// key wait takes the keyboard again.
void on_stop_signal(int) {
  const int saved_errno = errno;
  restore_keyboard();
  stop_from_signal();
  errno = saved_errno;
}

void install_signal_handlers() {
  // The faults of the program itself are among them, so that even then no
  // temporary file is left.
  catch_ending_signals(on_ending_signal);
  // The faults of the program itself are never held: held, they would not
  // end it but hang it.
  sigset_t placing = ending_signals();
  for (int fault : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS}) {
    sigdelset(&placing, fault);
  }
  hold_signals_while_placing(placing);
  struct sigaction stop {};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  // A caller that ignores Ctrl-Z (a shell without job control) keeps it
  // ignored.
  catch_if_default(SIGTSTP, stop);
  // A reader of the screen's lines that goes away must not end a conversion
  // half done; the lines are simply lost.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes the write fail instead, and the return gets
  // its message.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool stdin_is_terminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

bool wait_readable(int timeout_ms) {
  struct pollfd input {
    STDIN_FILENO, POLLIN, 0
  };
  // A resize of the terminal comes as a signal; the rest of an escape
  // sequence is waited for all the same.
  int ready = 0;
  do {
    ready = ::poll(&input, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

void keyboard_to_raw() {
  if (keyboard_raw || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
  if (::tcgetattr(STDIN_FILENO, &original_mode) != 0) return;
  struct termios raw = original_mode;
  // Keys come one at a time and unechoed; Ctrl-C still interrupts.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) keyboard_raw = 1;
}

int read_byte() {
  std::uint8_t byte = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

// The directory the run began in; empty when the system cannot tell it.
std::string host_working_directory() {
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
}

void warn(const std::string& text) {
  warn_about("CONVERT_REPORT", text);
}

// The descriptor a report name stands for: "-" and /dev/stderr standard
// error, /dev/stdout standard output, /dev/fd/N descriptor N, as the caller
// opened it. Not opened by name: those are links, and reopening would empty
// a file the caller appends to. -1 for any other name.
int named_descriptor(const std::string& name) {
  if (name == "-" || name == "/dev/stderr") return STDERR_FILENO;
  if (name == "/dev/stdout") return STDOUT_FILENO;
  const std::string prefix = "/dev/fd/";
  if (name.rfind(prefix, 0) != 0) return -1;
  const std::string digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::stoi(digits);
}

// The report's file, opened once, emptied unless it is appended to; -1 when
// there is none.
int open_report(const std::string& name, bool append) {
  if (const int given = named_descriptor(name); given >= 0) {
    const int flags = ::fcntl(given, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
      const std::string why = flags < 0 ? std::strerror(errno) : "open only for reading";
      warn("cannot write " + shown(name) + ": " + why + "; the batch runs without a report");
      return -1;
    }
    return given;
  }
  if (named_like_a_return(name, kHostPathSeparators)) {
    warn(shown(name) + " would be taken for a return file; the batch runs without a report");
    return -1;
  }
  const int how = append ? O_APPEND : O_TRUNC;
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | how | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    warn("cannot open " + shown(name) + ": " + std::strerror(errno) +
         "; the batch runs without a report");
  }
  return fd;
}

// The group's flushes on a thread of their own, which takes no signal: the
// ending signals are caught, and held over the renames, on the thread that
// converts and renames alone. Where no thread can be started, the flushes
// run at once on that thread.
std::unique_ptr<Flusher> flusher_of_its_own() {
  const EverySignalHeld held;
  if (!held.held()) return nullptr;
  std::unique_ptr<Flusher> flusher;
  try {
    flusher = std::make_unique<GroupFlusher>();
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return flusher;
}

}  // namespace

// The processors this process may run on, which `taskset` and a
// container's set of processors may make fewer than the machine has; a cap
// on its share of processor time is not counted.
int LinuxDrives::processors() const {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

// The threads take no signal: the ending signals are caught, and held over
// the renames, on the thread that converts alone.
std::vector<std::thread> LinuxDrives::start_threads(int count,
                                                    const std::function<void(int)>& work) {
  const EverySignalHeld held;
  if (!held.held()) return {};
  return Files::start_threads(count, work);
}

LinuxDrives::LinuxDrives() : MappedDrives(host_directory_files(), host_working_directory()) {
  if (switch_setting("CONVERT_GROUP_COMMIT", std::getenv("CONVERT_GROUP_COMMIT"), true)) {
    GroupBounds bounds;
    // Each return that waits holds its file and its directory open; under a
    // low limit of open files the group stays small enough to leave the
    // run the descriptors it needs besides, so that no return fails to be
    // created where one at a time it would not.
    // The new files made ahead hold descriptors of their own, and are made
    // only where a whole group keeps its room beside them.
    struct rlimit limit {};
    bool room_to_make_ahead = true;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      constexpr long kDescriptorsBesides = 16;
      const long room = (static_cast<long>(limit.rlim_cur) - kDescriptorsBesides) / 2;
      bounds.files = static_cast<int>(std::clamp<long>(room, 1, kMaxGroupFiles));
      room_to_make_ahead = static_cast<long>(limit.rlim_cur) - kDescriptorsBesides -
                               static_cast<long>(UnnamedFiles::kDescriptors) >=
                           2L * kMaxGroupFiles;
    }
    if (room_to_make_ahead) made_ahead_ = std::make_unique<UnnamedFiles>();
    group_ = std::make_unique<CommitGroup>(bounds, flusher_of_its_own());
  }
}

LinuxHost::LinuxHost() {
  // Told before the screen takes the terminal, when the report cannot be.
  if (const std::optional<ReportSetting> report = report_setting()) {
    report_name_ = report->name;
    report_fd_ = open_report(report_name_, report->append);
  }
  renderer_ = open_renderer(screen_, STDOUT_FILENO);
  screen_.set_cursor(renderer_->start_row(), 0);
  install_signal_handlers();
}

LinuxHost::~LinuxHost() {
  restore_keyboard();
}

std::unique_ptr<InputStream> LinuxDrives::open_input(const char* dos_path) {
  const std::optional<DosEntry> entry = file_to_read(dos_path);
  if (!entry) return nullptr;
  return open_host_input(entry->dir, entry->name, group_.get());
}

std::optional<std::string> LinuxDrives::host_path_for_create(const char* dos_path) {
  const std::optional<CreateTarget> target = target_for_create(dos_path);
  // The new file is made in its directory, which must let us write there
  // and hold its temporary name.
  if (!target || ::faccessat(target->dir, ".", W_OK | X_OK, AT_EACCESS) != 0 ||
      !temporary_name_fits(target->dir, target->host_name)) {
    return std::nullopt;
  }
  return drive_map().host_path(target->dir, target->host_name);
}

std::unique_ptr<OutputStream> LinuxDrives::create_output(const char* dos_path) {
  const std::optional<CreateTarget> target = target_for_create(dos_path);
  if (!target) return nullptr;
  std::optional<ReplacedFile> replaced;
  if (target->existing) {
    replaced =
        ReplacedFile{target->existing->mode, target->existing->owner, target->existing->group};
  }
  // The first time the run writes into a directory, it takes away what
  // killed runs left there.
  if (cleaned_directories_.insert(target->dir).second) remove_stale_temporaries(target->dir);
  // The drive's kept listing learns of the file once it is in place.
  return create_host_output(
      target->dir, target->host_name, replaced,
      [this, dir = target->dir, dos = target->dos_name, name = target->host_name] {
        drive_map().note_written(dir, dos, name);
      },
      TemporaryKind::unnamed_if_possible, group_.get(), made_ahead_.get());
}

long LinuxDrives::handed_on() const {
  return group_ ? group_->handed_on() : 0;
}

bool LinuxDrives::due() const {
  return group_ && group_->due();
}

WaitingOutcome LinuxDrives::place_waiting() {
  return group_ ? group_->commit() : WaitingOutcome{};
}

void LinuxDrives::on_placed(std::function<void(int)> placed) {
  if (group_) group_->on_placed(std::move(placed));
}

WaitingOutcome LinuxDrives::cut_short() {
  return group_ ? group_->cut_short() : WaitingOutcome{};
}

void LinuxDrives::told() {
  // Returns whose names the next flush makes sure are in place, untold.
  if (!group_ || !group_->placed_untold()) release_held_signals();
}

bool LinuxHost::key_waiting() {
  renderer_->key_wait();
  if (pending_key_ >= 0 || !stdin_is_terminal()) return true;
  keyboard_to_raw();
  return wait_readable(kKeyPollMs);
}

std::uint8_t LinuxHost::read_key() {
  if (pending_key_ >= 0) {
    const auto key = static_cast<std::uint8_t>(pending_key_);
    pending_key_ = -1;
    restore_keyboard();
    return key;
  }
  if (!stdin_is_terminal()) {
    // Without a keyboard the end of the input counts as a key, so that a
    // script never waits.
    const int byte = read_byte();
    return byte < 0 ? kEndOfInputKey : static_cast<std::uint8_t>(byte);
  }
  keyboard_to_raw();
  const int byte = read_byte();
  if (byte != 0x1B || !wait_readable(kEscapeSequenceMs)) {
    restore_keyboard();
    return byte < 0 ? kEndOfInputKey : static_cast<std::uint8_t>(byte);
  }
  // An extended key arrives as an escape sequence; like the PC, hand it on
  // as 0 followed by a second code, and consume all of it.
  int last = read_byte();
  if (last == '[' || last == 'O') {
    while (wait_readable(kEscapeSequenceMs)) {
      last = read_byte();
      if (last < 0 || (last >= 0x40 && last <= 0x7E)) break;
    }
  }
  pending_key_ = last < 0 ? 0 : last;
  return 0;
}

std::optional<std::string> LinuxHost::working_directory() {
  std::string path = host_working_directory();
  if (path.empty()) return std::nullopt;
  return path;
}

void LinuxHost::write_line(std::string_view line) {
  if (report_fd_ < 0) return;
  std::string text(line);
  text.push_back('\n');
  if (write_all(report_fd_, text.data(), text.size())) return;
  // The batch goes on as it would without a report.
  if (report_fd_ != STDERR_FILENO) {
    warn("cannot write " + shown(report_name_) + ": " + std::strerror(errno) +
         "; the report stops here");
  }
  // A descriptor the caller gave stays open: it is the caller's.
  if (named_descriptor(report_name_) < 0) ::close(report_fd_);
  report_fd_ = -1;
}

void LinuxHost::exit(int code) {
  // A run cut short (by memory that ran out) may leave returns waiting: the
  // process's end takes a file without a name with it, but not a named
  // temporary file.
  throw_away_waiting();
  renderer_->finish();
  restore_keyboard();
  std::exit(code & 0xFF);
}

}  // namespace host
