#include "host/win32/windows_host.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/ascii.h"
#include "host/pc/dos_name.h"
#include "host/pc/settings.h"
#include "host/pc/terminal_renderer.h"
#include "host/pc/text_renderer.h"
#include "host/pc/write_all.h"
#include "host/win32/console_screen.h"
#include "host/win32/directory_files.h"
#include "host/win32/file_streams.h"
#include "host/win32/wide_text.h"

namespace host {
namespace {

// How long one ask for a key waits before it says no, so that the wait
// for a key does not spin the processor.
constexpr DWORD kKeyPollMs = 100;
constexpr std::uint8_t kEndOfInputKey = '\r';

// The console's input mode as found, for the handler of Ctrl-C too.
DWORD original_input_mode = 0;
volatile LONG keyboard_raw = 0;

HANDLE input_handle() {
  return ::GetStdHandle(STD_INPUT_HANDLE);
}

bool input_is_console() {
  DWORD mode = 0;
  return ::GetConsoleMode(input_handle(), &mode) != 0;
}

void restore_keyboard() {
  if (::InterlockedExchange(&keyboard_raw, 0) != 0) {
    ::SetConsoleMode(input_handle(), original_input_mode);
  }
}

// Keys come one at a time and unechoed; Ctrl-C still interrupts.
void keyboard_to_raw() {
  if (keyboard_raw != 0 || !::GetConsoleMode(input_handle(), &original_input_mode)) return;
  const DWORD raw =
      original_input_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  if (::SetConsoleMode(input_handle(), raw | ENABLE_PROCESSED_INPUT)) keyboard_raw = 1;
}

bool is_key_press(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return false;
  switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return false;
    default:
      return true;
  }
}

// Whether a key press waits in the console's input; what is not one is
// taken away.
bool key_press_waiting() {
  for (;;) {
    INPUT_RECORD record{};
    DWORD count = 0;
    if (!::PeekConsoleInputW(input_handle(), &record, 1, &count) || count == 0) return false;
    if (is_key_press(record)) return true;
    ::ReadConsoleInputW(input_handle(), &record, 1, &count);
  }
}

int read_byte() {
  std::uint8_t byte = 0;
  DWORD got = 0;
  if (!::ReadFile(input_handle(), &byte, 1, &got, nullptr) || got != 1) return -1;
  return byte;
}

// However the program ends but by its own exit: the transcript takes the
// rows it still owes, the console gets its colours and a fresh line, then
// its modes back. A new file that is not yet in place is marked to go, and
// goes as the process ends.
void hand_back_console() {
  TextRenderer::settle_after_signal();
  TerminalRenderer::restore_after_signal();
  restore_console_output();
  restore_keyboard();
}

// Ctrl-C, Ctrl-Break and closing the window. Returns put in place are
// waited for until they are told, and a new file being created until it is
// marked to go (the handler runs on a thread of its own, while the program
// goes on).
BOOL WINAPI on_console_control(DWORD) {
  // The returns in place first: the batch creates no file between a
  // return's renaming and its lines.
  wait_until_placed_returns_are_told();
  wait_for_new_file_marks();
  hand_back_console();
  return FALSE;
}

// An abort, as on a failed check in the C++ library: once the handler
// returns, the process ends with 3.
void on_abort(int) {
  hand_back_console();
}

// A crash: the system's own handling comes after.
LONG WINAPI on_crash(EXCEPTION_POINTERS*) {
  hand_back_console();
  return EXCEPTION_CONTINUE_SEARCH;
}

std::string host_working_directory() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(size, path.data());
  path.resize(got);
  return to_utf8(path);
}

void warn(const std::string& text) {
  warn_about("CONVERT_REPORT", text);
}

// The system's words for `error`, without the full stop and line end it
// gives them.
std::string system_reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = size > 0 ? to_utf8(std::wstring_view(text, size)) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "error " + std::to_string(error) : reason;
}

// Whether the report's file, opened at `name`, is a link, as a report
// never follows one: a symbolic link or a junction at the name itself, or,
// where the system shows a link as the file it leads to (wine does), a
// file whose own name is not the one asked for. Only the name's last part
// is looked at, as on Linux.
bool leads_elsewhere(HANDLE file, const std::wstring& name) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) return true;
  if (stands_for_another_name(info.FileAttributes, info.ReparseTag)) return true;
  const std::optional<std::wstring> real = final_path(file);
  if (!real) return true;
  // The name as typed may hold a short alias of a long name.
  const std::optional<std::wstring> asked =
      system_text([&name](wchar_t* buffer, unsigned long room) {
        return ::GetLongPathNameW(name.c_str(), buffer, room);
      });
  if (!asked) return true;
  const auto last_part = [](std::wstring_view path) {
    const std::size_t cut = path.find_last_of(L"\\/:");
    return cut == std::wstring_view::npos ? path : path.substr(cut + 1);
  };
  return !same_path(last_part(*real), last_part(*asked));
}

// The report's file, opened once, emptied unless it is appended to; null
// when there is none. "-" is standard error as the caller gave it, not
// opened by name: Windows has no name for a handle the caller opened (as
// /dev/fd/N on Linux), so that is the only one.
HANDLE open_report(const std::string& name, bool append) {
  if (name == "-") {
    HANDLE given = ::GetStdHandle(STD_ERROR_HANDLE);
    return given == INVALID_HANDLE_VALUE ? nullptr : given;
  }
  if (named_like_a_return(name, kHostPathSeparators)) {
    warn(shown(name) + " would be taken for a return file; the batch runs without a report");
    return nullptr;
  }
  // Others may append to it too, each line at the end (see append_line).
  // A link at the name is opened itself, not what it leads to, and the
  // file is emptied only once it is known to be no link.
  const std::wstring wide = to_wide(name);
  HANDLE file =
      ::CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                    append ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    warn("cannot open " + shown(name) + ": " + system_reason(::GetLastError()) +
         "; the batch runs without a report");
    return nullptr;
  }
  // A device (NUL) or a pipe is no link and has nothing to empty: it takes
  // the report as /dev/null does on Linux.
  const bool disk_file = ::GetFileType(file) == FILE_TYPE_DISK;
  if (disk_file && leads_elsewhere(file, wide)) {
    ::CloseHandle(file);
    warn("cannot open " + shown(name) + ": " + system_reason(ERROR_CANT_RESOLVE_FILENAME) +
         "; the batch runs without a report");
    return nullptr;
  }
  const LARGE_INTEGER start{};
  if (disk_file && !append &&
      (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file))) {
    warn("cannot write " + shown(name) + ": " + system_reason(::GetLastError()) +
         "; the batch runs without a report");
    ::CloseHandle(file);
    return nullptr;
  }
  return file;
}

// Writes `text` at the end of the file whoever else appends to it, as
// O_APPEND does. A file opened only for appending does not keep two runs'
// lines whole everywhere (under wine one overwrites another), so the runs
// that append take turns, by a lock on one byte far past any report's end.
bool append_line(HANDLE file, const std::string& text, DWORD& written) {
  OVERLAPPED turn{};
  turn.Offset = 0xFFFFFFFF;
  turn.OffsetHigh = 0x7FFFFFFF;
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn)) return false;
  const LARGE_INTEGER none{};
  const bool wrote =
      ::SetFilePointerEx(file, none, nullptr, FILE_END) &&
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  const DWORD error = ::GetLastError();
  ::UnlockFileEx(file, 0, 1, 0, &turn);
  ::SetLastError(error);
  return wrote;
}

// The letter of the drive that holds the working directory; 0 for a
// network path, which is on none. A drive without a disk in it, asked
// for, says so and brings up no window that waits for one.
char working_drive() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const std::string path = host_working_directory();
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return 0;
  const char letter = to_upper(path[0]);
  return letter >= 'A' && letter <= 'Z' ? letter : '\0';
}

}  // namespace

WindowsDrives::WindowsDrives()
    : MappedDrives(std::make_unique<WindowsDirectoryFiles>(), host_working_directory(),
                   working_drive()) {
  // Each return that waits holds only its own handle, of which a process
  // may have millions: the bounds are the group's own.
  if (switch_setting("CONVERT_GROUP_COMMIT", std::getenv("CONVERT_GROUP_COMMIT"), true)) {
    group_ = std::make_unique<CommitGroup>();
  }
}

WindowsDirectoryFiles& WindowsDrives::directories() {
  // The drive map was given these.
  return static_cast<WindowsDirectoryFiles&>(directory_files());
}

void WindowsDrives::told() {
  placed_returns_told();
}

// The processors of the process's group that it may run on.
int WindowsDrives::processors() const {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  int count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return std::max(count, 1);
}

std::unique_ptr<InputStream> WindowsDrives::open_input(const char* dos_path) {
  const std::optional<DosEntry> entry = file_to_read(dos_path);
  if (!entry) return nullptr;
  const std::optional<std::wstring> dir = directories().path_of(entry->dir);
  return dir ? open_windows_input(*dir, entry->name, group_.get()) : nullptr;
}

std::optional<std::string> WindowsDrives::host_path_for_create(const char* dos_path) {
  const std::optional<CreateTarget> target = target_for_create(dos_path);
  if (!target) return std::nullopt;
  return drive_map().host_path(target->dir, target->host_name);
}

std::unique_ptr<OutputStream> WindowsDrives::create_output(const char* dos_path) {
  const std::optional<CreateTarget> target = target_for_create(dos_path);
  if (!target) return nullptr;
  const std::optional<std::wstring> dir = directories().path_of(target->dir);
  if (!dir) return nullptr;
  // The first time the run writes into a directory, it takes away what
  // killed runs left there.
  if (cleaned_directories_.insert(target->dir).second) {
    remove_stale_temporaries(*dir, directories().read_names(target->dir));
  }
  // The drive's kept listing learns of the file once it is in place.
  return create_windows_output(
      *dir, target->host_name,
      [this, dir = target->dir, dos = target->dos_name, name = target->host_name] {
        drive_map().note_written(dir, dos, name);
      },
      group_.get());
}

WindowsHost::WindowsHost() {
  // Told before the screen is drawn, when the report cannot be.
  if (const std::optional<ReportSetting> report = report_setting()) {
    report_name_ = report->name;
    report_ = open_report(report_name_, report->append);
    report_is_stderr_ = report_name_ == "-";
    // A device or a pipe has no end to write at, nor bytes to lock.
    report_appends_ = report->append && !report_is_stderr_ && report_ != nullptr &&
                      ::GetFileType(report_) == FILE_TYPE_DISK;
  }
  renderer_ = open_console_renderer(screen_, 1, renderer_choice(std::getenv("CONVERT_SCREEN")));
  screen_.set_cursor(renderer_->start_row(), 0);
  ::SetConsoleCtrlHandler(on_console_control, TRUE);
  std::signal(SIGABRT, on_abort);
  ::SetUnhandledExceptionFilter(on_crash);
}

std::optional<std::string> WindowsHost::working_directory() {
  std::string path = host_working_directory();
  if (path.empty()) return std::nullopt;
  return path;
}

WindowsHost::~WindowsHost() {
  // Drawn to the end before the console takes no more sequences.
  renderer_->finish();
  restore_console_output();
  restore_keyboard();
}

void WindowsHost::write_line(std::string_view line) {
  if (report_ == nullptr) return;
  std::string text(line);
  text.push_back('\n');
  // Standard error goes through write_all, which knows whether the console
  // needs its line feeds returned.
  if (report_is_stderr_) {
    if (!write_all(2, text.data(), text.size())) report_ = nullptr;
    return;
  }
  DWORD written = 0;
  const bool wrote =
      report_appends_
          ? append_line(report_, text, written)
          : ::WriteFile(report_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  if (wrote && written == text.size()) return;
  // A disk that takes part of a line and then no more is full.
  const DWORD error = wrote ? ERROR_DISK_FULL : ::GetLastError();
  // The batch goes on as it would without a report.
  warn("cannot write " + shown(report_name_) + ": " + system_reason(error) +
       "; the report stops here");
  ::CloseHandle(report_);
  report_ = nullptr;
}

bool WindowsHost::key_waiting() {
  renderer_->key_wait();
  if (pending_key_ >= 0 || !input_is_console()) return true;
  keyboard_to_raw();
  if (key_press_waiting()) return true;
  ::WaitForSingleObject(input_handle(), kKeyPollMs);
  return key_press_waiting();
}

std::uint8_t WindowsHost::read_key() {
  if (pending_key_ >= 0) {
    const auto key = static_cast<std::uint8_t>(pending_key_);
    pending_key_ = -1;
    return key;
  }
  if (!input_is_console()) {
    // Without a keyboard the end of the input counts as a key, so that a
    // script never waits.
    const int byte = read_byte();
    return byte < 0 ? kEndOfInputKey : static_cast<std::uint8_t>(byte);
  }
  keyboard_to_raw();
  for (;;) {
    INPUT_RECORD record{};
    DWORD count = 0;
    if (!::ReadConsoleInputW(input_handle(), &record, 1, &count) || count == 0) {
      restore_keyboard();
      return kEndOfInputKey;
    }
    if (!is_key_press(record)) continue;
    restore_keyboard();
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    const wchar_t character = key.uChar.UnicodeChar;
    if (character != 0) return character < 0x80 ? static_cast<std::uint8_t>(character) : '?';
    // An extended key: like the PC, 0 and then its scan code.
    pending_key_ = static_cast<std::uint8_t>(key.wVirtualScanCode);
    return 0;
  }
}

void WindowsHost::exit(int code) {
  renderer_->finish();
  restore_console_output();
  restore_keyboard();
  if (report_ != nullptr && !report_is_stderr_) ::CloseHandle(report_);
  std::exit(code & 0xFF);
}

Utf8Arguments::Utf8Arguments(int argc, wchar_t** argv) {
  for (int i = 0; i < argc; ++i) arguments_.push_back(to_utf8(argv[i]));
  for (std::string& argument : arguments_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
  // What the program writes through the C library goes out as it is, as on
  // Linux: no 0D before each 0A.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);
}

}  // namespace host
