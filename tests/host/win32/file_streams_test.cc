#include "host/win32/file_streams.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/pc/temporary_names.h"
#include "host/win32/directory_files.h"
#include "host/win32/wide_text.h"

namespace host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A folder of its own in the system's temporary folder, by the path the
// system gives it, taken away with its files when the test ends.
class Folder {
 public:
  Folder() {
    static int count = 0;
    wchar_t base[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH, base);
    const std::wstring made = std::wstring(base) + L"retconvert-test-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++count);
    ::CreateDirectoryW(made.c_str(), nullptr);
    HANDLE held = ::CreateFileW(made.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    path_ = final_path(held).value_or(made);
    ::CloseHandle(held);
  }
  ~Folder() {
    for (const std::string& name : names()) {
      const std::wstring entry = at(name);
      if (!::DeleteFileW(entry.c_str())) ::RemoveDirectoryW(entry.c_str());
    }
    ::RemoveDirectoryW(path_.c_str());
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::wstring& path() const { return path_; }
  std::wstring at(const std::string& name) const { return path_ + L"\\" + to_wide(name); }

  void write(const std::string& name, const Bytes& bytes) const {
    HANDLE file = ::CreateFileW(at(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
  }

  std::optional<Bytes> read(const std::string& name) const {
    HANDLE file = ::CreateFileW(at(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    Bytes bytes(4096);
    DWORD got = 0;
    ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    ::CloseHandle(file);
    bytes.resize(got);
    return bytes;
  }

  // Every name in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW((path_ + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
      const std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") found.push_back(to_utf8(name));
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  std::wstring path_;
};

// The values each draw of a temporary name's random part takes, in turn.
std::vector<std::uint64_t> draws;
std::uint64_t next_draw() {
  const std::uint64_t value = draws.empty() ? 0 : draws.front();
  if (!draws.empty()) draws.erase(draws.begin());
  return value;
}

std::string own_temporary(std::uint64_t value) {
  return temporary_name("A.R89", static_cast<long>(::GetCurrentProcessId()),
                        unguessable_digits(value));
}

std::string leftover(const std::string& host_name, std::uint64_t value) {
  return temporary_name(host_name, 1, unguessable_digits(value));
}

bool commit_bytes(OutputStream& out, const Bytes& bytes) {
  return out.write(bytes.data(), bytes.size()) && out.commit();
}

// A name that stands is never taken over, whoever made it: the next name is
// drawn, and the file of that name keeps its bytes.
TEST(WindowsOutput, ANameThatStandsIsNeverTakenOver) {
  Folder folder;
  folder.write(own_temporary(1), {7});
  draws = {1, 2};
  std::unique_ptr<OutputStream> out =
      create_windows_output(folder.path(), "A.R89", {}, nullptr, next_draw);
  ASSERT_TRUE(out);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{own_temporary(1), own_temporary(2)}));
  EXPECT_TRUE(commit_bytes(*out, {9, 8}));
  EXPECT_EQ(folder.names(), (std::vector<std::string>{own_temporary(1), "A.R89"}));
  EXPECT_EQ(folder.read(own_temporary(1)), Bytes{7});
  EXPECT_EQ(folder.read("A.R89"), (Bytes{9, 8}));
  // Every name drawn stands: the run gives up, and leaves nothing new.
  draws = std::vector<std::uint64_t>(kNameAttempts, 1);
  EXPECT_FALSE(create_windows_output(folder.path(), "A.R89", {}, nullptr, next_draw));
  EXPECT_EQ(folder.names(), (std::vector<std::string>{own_temporary(1), "A.R89"}));
}

// Only a leftover that nobody holds goes: a run holds its new file unshared
// from its creation, and marked to go soon after; another program's open
// keeps a file too.
TEST(WindowsOutput, OnlyLeftoversThatNoRunHoldsAreTakenAway) {
  Folder folder;
  const std::string left = leftover("A.R89", 1);
  const std::string being_created = leftover("B.R89", 2);
  const std::string read_by_another = leftover("C.R89", 3);
  const std::string a_folder = leftover("D.R89", 4);
  const std::string old_shape = ".E.R89.convert-1.tmp";
  const std::string not_ours = ".notes.2024.tmp";
  for (const std::string& name : {left, being_created, read_by_another, old_shape, not_ours}) {
    folder.write(name, {1});
  }
  ::CreateDirectoryW(folder.at(a_folder).c_str(), nullptr);
  // As a run holds its new file between its creation and its mark.
  HANDLE creating = ::CreateFileW(folder.at(being_created).c_str(), GENERIC_WRITE | DELETE, 0,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(creating, INVALID_HANDLE_VALUE);
  HANDLE reader = ::CreateFileW(folder.at(read_by_another).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // A live run's new file, marked to go, which it then puts in place.
  draws = {5};
  std::unique_ptr<OutputStream> live =
      create_windows_output(folder.path(), "F.R89", {}, nullptr, next_draw);
  ASSERT_TRUE(live);
  remove_stale_temporaries(folder.path(), folder.names());
  ::CloseHandle(creating);
  ::CloseHandle(reader);
  EXPECT_TRUE(commit_bytes(*live, {8, 9}));
  std::vector<std::string> expected = {being_created, read_by_another, a_folder,
                                       old_shape,     not_ours,        "F.R89"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.names(), expected);
  EXPECT_EQ(folder.read("F.R89"), (Bytes{8, 9}));
}

}  // namespace
}  // namespace host
