/*
 * Keeps a DOS disk and a keyboard in memory, so that tests can set up files, provoke failures and
 * look at the result. Paths are brought to one canonical spelling, which keys both the file map
 * and the directory set. Input streams read straight from the map's entries, while output streams
 * gather their own bytes and reach the map only at commit. A search keeps its matches in the host
 * and its place in the caller's record.
 */
#include "tests/support/fake_host.h"

#include <algorithm>
#include <cstring>

#include "host/dos_name.h"

namespace testing_support {
namespace {

class FakeInput final : public host::InputStream {
 public:
  // Holds a reference, not a copy: the map entry has to outlive the stream, so a file must not be
  // removed while it is open.
  explicit FakeInput(const FakeFile& file) : file_(file) {}
  std::size_t read_more(std::uint8_t* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size && position_ < file_.bytes.size()) {
      // The limit counts bytes handed out, not the position, and a seek does not reset it. With
      // read_error_at 4, reading 3 bytes, seeking to 0 and asking for 3 more gives 1 byte and then
      // the failure.
      if (file_.read_error_at >= 0 &&
          handed_out_ >= static_cast<std::size_t>(file_.read_error_at)) {
        failed_ = true;
        break;
      }
      data[done++] = file_.bytes[position_++];
      ++handed_out_;
    }
    return done;
  }
  bool failed() const override { return failed_; }
  std::uint32_t tell() const override { return static_cast<std::uint32_t>(position_); }
  bool seek(std::uint32_t position) override {
    position_ = position;
    return true;
  }

 private:
  const FakeFile& file_;
  std::size_t position_ = 0;
  std::size_t handed_out_ = 0;
  bool failed_ = false;
};

class FakeOutput final : public host::OutputStream {
 public:
  FakeOutput(std::map<std::string, FakeFile>& files, std::string path, long write_error_at,
             bool commit_fails)
      : files_(files),
        path_(std::move(path)),
        write_error_at_(write_error_at),
        commit_fails_(commit_fails) {}
  bool write_more(const std::uint8_t* data, std::size_t size) override {
    if (failed_) return false;
    for (std::size_t i = 0; i < size; ++i) {
      // With write_error_at 3, a write of 5 bytes keeps 3 and fails on the fourth; after that
      // neither a write nor the commit succeeds. A negative value turns this off.
      if (write_error_at_ >= 0 && bytes_.size() >= static_cast<std::size_t>(write_error_at_)) {
        failed_ = true;
        return false;
      }
      bytes_.push_back(data[i]);
    }
    return true;
  }
  bool commit() override {
    if (failed_ || commit_fails_) return false;
    files_[path_] = FakeFile{bytes_, false, -1};
    return true;
  }
  void discard() override {}

 private:
  std::map<std::string, FakeFile>& files_;
  std::string path_;
  long write_error_at_;
  bool commit_fails_;
  Bytes bytes_;
  bool failed_ = false;
};

std::string parent_of(const std::string& canonical) {
  const std::size_t separator = canonical.rfind('\\');
  return separator <= 2 ? canonical.substr(0, 3) : canonical.substr(0, separator);
}

}  // namespace

FakeHost::FakeHost() {
  add_dir("C:\\");
}

std::string FakeHost::canonical(const std::string& dos_path) {
  const std::optional<host::DosPath> path = host::parse_dos_path(dos_path, 'C');
  return path ? host::dos_path_text(*path) : "?:\\";
}

void FakeHost::add_dir(const std::string& dos_path) {
  dirs_.insert(canonical(dos_path));
}

void FakeHost::add_file(const std::string& dos_path, Bytes bytes, bool read_only) {
  files_[canonical(dos_path)] = FakeFile{std::move(bytes), read_only, -1};
}

FakeFile* FakeHost::file(const std::string& dos_path) {
  const auto found = files_.find(canonical(dos_path));
  return found == files_.end() ? nullptr : &found->second;
}

bool FakeHost::has_file(const std::string& dos_path) const {
  return files_.count(canonical(dos_path)) != 0;
}

void FakeHost::remove_file(const std::string& dos_path) {
  files_.erase(canonical(dos_path));
}

std::vector<std::string> FakeHost::files() const {
  std::vector<std::string> names;
  for (const auto& [name, file] : files_) names.push_back(name);
  return names;
}

bool FakeHost::current_directory(int drive, char* out, std::size_t size) {
  // Drives count from 1: '@' + 3 is 'C'. The empty text handed back stands for the root, whatever
  // directories were added.
  const std::string root = std::string(1, static_cast<char>('@' + drive)) + ":\\";
  if (dirs_.count(root) == 0) return false;
  if (size > 0) out[0] = '\0';
  return true;
}

bool FakeHost::path_exists(const char* dos_path) {
  const std::string path = canonical(dos_path);
  return dirs_.count(path) != 0 || files_.count(path) != 0;
}

bool FakeHost::find_first(const char* pattern, host::FindRecord& record) {
  std::string text = pattern;
  const std::size_t separator = text.find_last_of("\\/");
  std::string dir;
  std::string wildcard;
  if (separator != std::string::npos) {
    dir = text.substr(0, separator + 1);
    wildcard = text.substr(separator + 1);
  } else if (text.size() >= 2 && text[1] == ':') {
    dir = text.substr(0, 2);
    wildcard = text.substr(2);
  } else {
    wildcard = text;
  }
  const std::string wanted_dir = canonical(dir);
  if (dirs_.count(wanted_dir) == 0) return false;
  matches_.clear();
  for (const auto& [name, file] : files_) {
    if (parent_of(name) != wanted_dir) continue;
    const std::string base = name.substr(name.rfind('\\') + 1);
    if (host::wildcard_matches(wildcard, base)) matches_.push_back(base);
  }
  std::sort(matches_.begin(), matches_.end());
  // Byte 0 of the record is the index of the next match. The list is the host's only one, so a new
  // find_first leaves the record of an earlier search indexing the new matches.
  record.bytes[0] = 0;
  return find_next(record);
}

bool FakeHost::find_next(host::FindRecord& record) {
  const std::size_t position = record.bytes[0];
  if (position >= matches_.size()) return false;
  record.bytes[0] = static_cast<std::uint8_t>(position + 1);
  // Cleared first, or a shorter name would keep the tail of a longer one found before it.
  std::fill_n(record.bytes.begin() + host::FindRecord::kNameOffset, host::FindRecord::kNameSize, 0);
  std::memcpy(&record.bytes[host::FindRecord::kNameOffset], matches_[position].data(),
              std::min<std::size_t>(matches_[position].size(), 12));
  return true;
}

std::unique_ptr<host::InputStream> FakeHost::open_input(const char* dos_path) {
  // Noted before the checks, so refused opens are listed too, in the caller's own spelling.
  opened_inputs.push_back(dos_path);
  const auto found = files_.find(canonical(dos_path));
  if (found == files_.end() || unopenable.count(found->first) != 0) return nullptr;
  return std::make_unique<FakeInput>(found->second);
}

std::unique_ptr<host::OutputStream> FakeHost::create_output(const char* dos_path) {
  const std::string path = canonical(dos_path);
  if (dirs_.count(parent_of(path)) == 0 || dirs_.count(path) != 0) return nullptr;
  const auto existing = files_.find(path);
  if (existing != files_.end() && existing->second.read_only) return nullptr;
  // An existing file keeps its bytes until commit. The failure settings are copied in here, so
  // changing them later does not affect this stream.
  return std::make_unique<FakeOutput>(files_, path, write_error_at, commit_fails);
}

bool FakeHost::key_waiting() {
  // A user who has not pressed a key yet presses one after a while, so a
  // test without keys waits a little but never hangs.
  ++keys_polled;
  // With no keys queued, the first ten polls say no and the eleventh yes, and read_key then
  // answers with a carriage return. Polls made while keys were queued count too.
  return !keys.empty() || keys_polled > 10;
}

std::uint8_t FakeHost::read_key() {
  if (keys.empty()) return '\r';
  const std::uint8_t key = keys.front();
  keys.pop_front();
  return key;
}

}  // namespace testing_support
