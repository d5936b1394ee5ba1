#include "host/win32/file_streams.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "host/pc/buffered_streams.h"
#include "host/pc/temporary_names.h"
#include "host/win32/directory_files.h"
#include "host/win32/wide_text.h"

namespace host {
namespace {

std::wstring joined(const std::wstring& dir, const std::string& name) {
  return dir + (dir.ends_with(L'\\') ? L"" : L"\\") + to_wide(name);
}

// 100-nanosecond ticks since 1601, as seconds and nanoseconds.
constexpr std::int64_t kTicksPerSecond = 10'000'000;

class WindowsReader final : public FileReader {
 public:
  explicit WindowsReader(HANDLE handle) : handle_(handle) {}
  ~WindowsReader() override { ::CloseHandle(handle_); }
  WindowsReader(const WindowsReader&) = delete;
  WindowsReader& operator=(const WindowsReader&) = delete;

  std::optional<std::size_t> read(std::uint8_t* data, std::size_t size) override {
    DWORD got = 0;
    if (!::ReadFile(handle_, data, static_cast<DWORD>(size), &got, nullptr)) return std::nullopt;
    return got;
  }

  bool seek(std::uint64_t position) override {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    return ::SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) != 0;
  }

  std::optional<FileIdentity> identity() const override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_, &info)) return std::nullopt;
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    return FileIdentity{
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
        ticks / kTicksPerSecond, (ticks % kTicksPerSecond) * 100};
  }

 private:
  HANDLE handle_;
};

// The system's randomness, or where it has none, the clock and a count.
std::uint64_t system_random() {
  std::uint8_t bytes[8] = {};
  std::uint64_t value = 0;
  if (BCRYPT_SUCCESS(
          ::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
  }
  static std::uint64_t count = 0;
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart) ^ (::GetTickCount64() << 32) ^ (++count << 48);
}

// Held while a new file is created and marked to go; the console's handler
// takes it for good before the process ends.
SRWLOCK marking = SRWLOCK_INIT;

class MarkingHeld {
 public:
  MarkingHeld() { ::AcquireSRWLockExclusive(&marking); }
  ~MarkingHeld() { ::ReleaseSRWLockExclusive(&marking); }
  MarkingHeld(const MarkingHeld&) = delete;
  MarkingHeld& operator=(const MarkingHeld&) = delete;
};

// From the first return put in place until the lines of all of them are
// told, an ending Ctrl-C or a closed window waits: a return in place is
// never left unshown. Once one has come, nothing more is put in place.
SRWLOCK placing_lock = SRWLOCK_INIT;
CONDITION_VARIABLE placing_changed = CONDITION_VARIABLE_INIT;
bool placing = false;
bool ending = false;

// Long enough for any lines to be told, short of what a closed window is
// given before the system ends the process.
constexpr DWORD kLongestWaitForTellingMs = 4000;

void hold_placing() {
  ::AcquireSRWLockExclusive(&placing_lock);
  // The process is ending: the handler ends it from its own thread.
  while (ending) ::SleepConditionVariableSRW(&placing_changed, &placing_lock, INFINITE, 0);
  placing = true;
  ::ReleaseSRWLockExclusive(&placing_lock);
}

bool set_delete_pending(HANDLE handle, bool pending) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = pending ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Renames the open file over `target`, replacing a file there.
bool rename_over(HANDLE handle, const std::wstring& target) {
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  // The structure ends in the name; the buffer holds both, suitably aligned.
  std::vector<std::uint64_t> buffer((sizeof(FILE_RENAME_INFO) + name_bytes) / 8 + 1, 0);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, target.data(), name_bytes);
  return ::SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size() * 8)) != 0;
}

class WindowsNewFile final : public PendingFile {
 public:
  WindowsNewFile(HANDLE handle, std::wstring final_path, std::function<void()> on_committed)
      : handle_(handle), final_(std::move(final_path)), on_committed_(std::move(on_committed)) {}
  ~WindowsNewFile() override { discard(); }
  WindowsNewFile(const WindowsNewFile&) = delete;
  WindowsNewFile& operator=(const WindowsNewFile&) = delete;

  bool write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) return false;
      data += written;
      size -= written;
    }
    return true;
  }

  bool flush_to_disk() override { return ::FlushFileBuffers(handle_) != 0; }

  // Windows gives a program no flush of a directory's names: FlushFileBuffers
  // takes a file, or a whole volume for an administrator only, and refuses a
  // directory. The file system keeps its names by its own journal; the
  // file's data is on the disk before its name is given.
  bool flush_directory() override { return true; }

  bool put_in_place() override {
    hold_placing();
    // Undeleted only for the rename: should it fail, the file is marked
    // again and goes with its handle.
    const bool ok = set_delete_pending(handle_, false) && rename_over(handle_, final_);
    if (!ok) {
      discard();
      return false;
    }
    ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return true;
  }

  void note_placed() override {
    if (on_committed_) on_committed_();
  }

  void discard() override {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    set_delete_pending(handle_, true);
    ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
  std::wstring final_;
  std::function<void()> on_committed_;
};

}  // namespace

std::unique_ptr<InputStream> open_windows_input(const std::wstring& dir, const std::string& name,
                                                WaitingFiles* group) {
  // Others may read the return while it is converted, not write it.
  void* handle = open_in_place(joined(dir, name), GENERIC_READ, FILE_SHARE_READ, false);
  if (handle == nullptr) return nullptr;
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::function<void()> on_fill;
  if (group != nullptr) on_fill = [group] { group->tick(); };
  return buffered_input(std::make_unique<WindowsReader>(handle), std::move(on_fill));
}

std::unique_ptr<OutputStream> create_windows_output(const std::wstring& dir,
                                                    const std::string& host_name,
                                                    std::function<void()> on_committed,
                                                    WaitingFiles* group, std::uint64_t (*draw)()) {
  const long pid = static_cast<long>(::GetCurrentProcessId());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::wstring temporary = joined(
        dir, temporary_name(host_name, pid, unguessable_digits(draw ? draw() : system_random())));
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool marked = false;
    {
      // An ending Ctrl-C or a closed window waits while the file is
      // created and marked: between the two a kill would leave it, under
      // its name.
      const MarkingHeld held;
      // Never FILE_FLAG_DELETE_ON_CLOSE: a file renamed with it set still
      // goes when closed, and takes the name of the earlier file with it.
      // Not shared at all: no leftover-taking run opens it while it lives.
      handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      marked = handle != INVALID_HANDLE_VALUE && set_delete_pending(handle, true);
    }
    if (handle == INVALID_HANDLE_VALUE) {
      // A name that stands is another run's, or another program's: never
      // taken over. One that another run holds marked to go says "denied".
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
          error == ERROR_ACCESS_DENIED) {
        continue;
      }
      return nullptr;
    }
    if (!marked) {
      // Without the mark a kill would leave the file: it is not used.
      ::CloseHandle(handle);
      ::DeleteFileW(temporary.c_str());
      return nullptr;
    }
    return buffered_output(
        std::make_unique<WindowsNewFile>(handle, joined(dir, host_name), std::move(on_committed)),
        group);
  }
  return nullptr;
}

void remove_stale_temporaries(const std::wstring& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!has_temporary_shape(name)) continue;
    // A run holds its temporary file open and shares it with nobody until
    // it is marked to go, and a file marked to go cannot be opened: an open
    // for deleting that shares nothing is had only of a leftover that no
    // one holds. Held so, it cannot be renamed, and the name asked for is
    // checked to be the file's own, so only that file goes.
    void* handle = open_in_place(joined(dir, name), DELETE | FILE_READ_ATTRIBUTES, 0, false);
    if (handle == nullptr) continue;
    set_delete_pending(handle, true);
    ::CloseHandle(handle);
  }
}

void wait_for_new_file_marks() {
  ::AcquireSRWLockExclusive(&marking);
}

void placed_returns_told() {
  ::AcquireSRWLockExclusive(&placing_lock);
  placing = false;
  const bool end_now = ending;
  ::ReleaseSRWLockExclusive(&placing_lock);
  ::WakeAllConditionVariable(&placing_changed);
  if (!end_now) return;
  // As a held signal would: the run goes no further.
  ::AcquireSRWLockExclusive(&placing_lock);
  for (;;) ::SleepConditionVariableSRW(&placing_changed, &placing_lock, INFINITE, 0);
}

void wait_until_placed_returns_are_told() {
  const ULONGLONG until = ::GetTickCount64() + kLongestWaitForTellingMs;
  ::AcquireSRWLockExclusive(&placing_lock);
  ending = true;
  while (placing) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= until || !::SleepConditionVariableSRW(&placing_changed, &placing_lock,
                                                     static_cast<DWORD>(until - now), 0)) {
      break;
    }
  }
  ::ReleaseSRWLockExclusive(&placing_lock);
}

bool an_ending_waits() {
  ::AcquireSRWLockShared(&placing_lock);
  const bool waits = ending && placing;
  ::ReleaseSRWLockShared(&placing_lock);
  return waits;
}

}  // namespace host
