/*
 * Keeps directories and files in two containers keyed by canonical DOS path, so every lookup
 * passes its path through canonical() first. A new file is written to a NewFile stream with its
 * own bytes, and the stored files change only when it commits: at once, or through a WaitingFile
 * that the commit group puts in place later. Faults set on the machine's public members are
 * consulted along the way, some when a stream is made and others at commit. Streams and waiting
 * files hold references into the machine, so it must outlive their use.
 */
#include "host/memory/memory_machine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "host/memory/memory_streams.h"
#include "host/pc/dos_name.h"
#include "host/pc/listed_search.h"

namespace host {
namespace {

// The root keeps its backslash and other directories lose theirs, to match the keys in dirs_:
// C:\A.R88 has its last separator at 2 and gives C:\, while C:\TAX\A.R88 has it at 6 and gives
// C:\TAX. The root is its own parent.
std::string parent_of(const std::string& canonical) {
  const std::size_t separator = canonical.rfind('\\');
  return separator <= 2 ? canonical.substr(0, 3) : canonical.substr(0, separator);
}

// Whether a path is written out as parse_dos_path would write it: a drive
// letter, and each directory and name in capitals within 8.3.
bool written_canonical(std::string_view path) {
  if (path.size() < 3 || path[0] < 'A' || path[0] > 'Z' || path.substr(1, 2) != ":\\" ||
      path.find('/') != std::string_view::npos) {
    return false;
  }
  path.remove_prefix(3);
  while (!path.empty()) {
    const std::size_t end = path.find('\\');
    const std::string_view component = path.substr(0, end);
    if (component.empty() || component == "." || component == ".." ||
        cut_to_83(component) != component) {
      return false;
    }
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
    if (path.empty()) return false;
  }
  return true;
}

}  // namespace

// A finished 1989 return in the group: it takes its place when the group
// puts it there, unless its flush fails.
class MemoryMachine::WaitingFile final : public PendingFile {
 public:
  WaitingFile(MemoryMachine& machine, std::string path, std::vector<std::uint8_t> bytes,
              bool flush_fails)
      : machine_(machine),
        path_(std::move(path)),
        bytes_(std::move(bytes)),
        flush_fails_(flush_fails) {}

  // The bytes came whole with the constructor, so nothing more is accepted.
  bool write(const std::uint8_t*, std::size_t) override { return false; }
  bool flush_to_disk() override { return !flush_fails_; }
  bool put_in_place() override {
    // The entry is replaced whole: an earlier file's read fault goes with its bytes. The bytes are
    // moved out, so this can work only once.
    machine_.files_[path_] = MemoryFile{std::move(bytes_), false, -1};
    return true;
  }
  void discard() override { bytes_.clear(); }

 private:
  MemoryMachine& machine_;
  std::string path_;
  std::vector<std::uint8_t> bytes_;
  bool flush_fails_;
};

// A 1989 return being written: it takes its place among the files only when
// committed whole, and one thrown away leaves an earlier file as it was.
class MemoryMachine::NewFile final : public OutputStream {
 public:
  NewFile(MemoryMachine& machine, std::string path)
      : machine_(machine),
        path_(std::move(path)),
        write_error_at_(machine.write_error_at),
        commit_fails_(machine.commit_fails) {}

  bool commit() override {
    if (failed_ || thrown_away_) return false;
    const bool fails = commit_fails_ || machine_.flush_fails.count(path_) != 0;
    if (machine_.group_files > 0) {
      // Taken before the move below empties bytes_. A commit into the group succeeds even when the
      // flush is set to fail; that shows only when the group flushes the file.
      const std::uint64_t size = bytes_.size();
      machine_.group().add(std::make_unique<WaitingFile>(machine_, path_, std::move(bytes_), fails),
                           size);
      return true;
    }
    if (fails) return false;
    machine_.files_[path_] = MemoryFile{std::move(bytes_), false, -1};
    return true;
  }
  void discard() override {
    bytes_.clear();
    bytes_.shrink_to_fit();
    thrown_away_ = true;
    machine_.discarded.push_back(path_);
  }

 protected:
  bool write_more(const std::uint8_t* data, std::size_t size) override {
    if (failed_) return false;
    // Whole writes, not byte by byte: a return's summary record alone is
    // some 4,000 bytes, and the fuzzers write one on every run.
    std::size_t room = size;
    if (write_error_at_ >= 0) {
      const auto limit = static_cast<std::size_t>(write_error_at_);
      // With a limit of 10 and 8 bytes held, a write of 5 keeps 2 and fails. A write that ends
      // exactly at the limit still succeeds.
      room = bytes_.size() >= limit ? 0 : std::min(size, limit - bytes_.size());
    }
    bytes_.insert(bytes_.end(), data, data + room);
    if (room < size) failed_ = true;
    return !failed_;
  }

 private:
  MemoryMachine& machine_;
  std::string path_;
  long write_error_at_;
  bool commit_fails_;
  std::vector<std::uint8_t> bytes_;
  bool failed_ = false;
  bool thrown_away_ = false;
};

CommitGroup& MemoryMachine::group() {
  // The machine's own bounds: never due by size or by time within a run.
  if (!group_) {
    // group_files is read only here, so changing it later does not resize a group already made.
    group_ = std::make_unique<CommitGroup>(
        GroupBounds{group_files, std::uint64_t{1} << 62, std::chrono::hours(24)});
  }
  return *group_;
}

MemoryMachine::MemoryMachine() {
  add_dir("C:\\");
}

std::string MemoryMachine::canonical(const std::string& dos_path) {
  if (written_canonical(dos_path)) return dos_path;
  const std::optional<DosPath> path = parse_dos_path(dos_path, 'C');
  // Paths that cannot be parsed all share this one text, which is no real drive's root.
  return path ? dos_path_text(*path) : "?:\\";
}

void MemoryMachine::add_dir(const std::string& dos_path) {
  // Only this directory is added; its parents are not.
  dirs_.insert(canonical(dos_path));
}

void MemoryMachine::add_file(const std::string& dos_path, std::vector<std::uint8_t> bytes,
                             bool read_only) {
  files_[canonical(dos_path)] = MemoryFile{std::move(bytes), read_only, -1};
}

MemoryFile* MemoryMachine::file(const std::string& dos_path) {
  const auto found = files_.find(canonical(dos_path));
  // The pointer stays good while other files come and go, until this one is removed.
  return found == files_.end() ? nullptr : &found->second;
}

bool MemoryMachine::has_file(const std::string& dos_path) const {
  return files_.count(canonical(dos_path)) != 0;
}

void MemoryMachine::remove_file(const std::string& dos_path) {
  files_.erase(canonical(dos_path));
}

std::vector<std::string> MemoryMachine::files() const {
  std::vector<std::string> names;
  for (const auto& [name, file] : files_) names.push_back(name);
  return names;
}

bool MemoryMachine::current_directory(int drive, char* out, std::size_t size) {
  // Drives count from 1 here, so 3 gives C:\, while current_drive() counts from 0 and answers 2
  // for C:.
  const std::string root = std::string(1, static_cast<char>('@' + drive)) + ":\\";
  if (dirs_.count(root) == 0) return false;
  // The current directory is always the root, told as an empty string.
  if (size > 0) out[0] = '\0';
  return true;
}

bool MemoryMachine::path_exists(const char* dos_path) {
  const std::string path = canonical(dos_path);
  return dirs_.count(path) != 0 || files_.count(path) != 0;
}

std::optional<std::string> MemoryMachine::host_path(const char* dos_path) {
  if (!path_exists(dos_path)) return std::nullopt;
  std::string path = canonical(dos_path);
  // Dropping the colon turns C:\TAX into C\TAX, which then becomes /C/TAX.
  path.erase(1, 1);
  std::replace(path.begin(), path.end(), '\\', '/');
  return "/" + path;
}

std::unique_ptr<FileSearch> MemoryMachine::find_files(const char* pattern) {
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
  // A missing directory gives no search at all; one without matches gives an empty search.
  if (dirs_.count(wanted_dir) == 0) return nullptr;
  std::vector<std::string> matches;
  for (const auto& [name, file] : files_) {
    if (parent_of(name) != wanted_dir) continue;
    const std::string base = name.substr(name.rfind('\\') + 1);
    if (wildcard_matches(wildcard, base)) matches.push_back(base);
  }
  std::sort(matches.begin(), matches.end());
  return std::make_unique<ListedSearch>(matches);
}

std::unique_ptr<InputStream> MemoryMachine::open_input(const char* dos_path) {
  // Noted before the lookup, so failed opens are listed too.
  opened_inputs.push_back(dos_path);
  const auto found = files_.find(canonical(dos_path));
  if (found == files_.end() || unopenable.count(found->first) != 0) return nullptr;
  const MemoryFile& file = found->second;
  // The stream reads the stored bytes in place, so the file must not be removed while it is open.
  // The fault position is copied now.
  return std::make_unique<MemoryInput>(
      file.bytes, file.read_error_at < 0 ? MemoryInput::kNoFault
                                         : static_cast<std::size_t>(file.read_error_at));
}

std::unique_ptr<OutputStream> MemoryMachine::create_output(const char* dos_path) {
  const std::string path = canonical(dos_path);
  // The second test also refuses the root, whose parent is itself.
  if (dirs_.count(parent_of(path)) == 0 || dirs_.count(path) != 0) return nullptr;
  const auto existing = files_.find(path);
  if (existing != files_.end() && existing->second.read_only) return nullptr;
  return std::make_unique<NewFile>(*this, path);
}

bool MemoryMachine::key_waiting() {
  // A user who has not pressed a key yet presses one after a while, so a
  // run without keys waits a little but never hangs.
  ++keys_polled;
  // With no keys queued, ten polls answer no and the eleventh yes; read_key() then supplies Enter.
  // The count also includes polls made while keys were waiting.
  return !keys.empty() || keys_polled > 10;
}

std::uint8_t MemoryMachine::read_key() {
  if (keys.empty()) return '\r';
  const std::uint8_t key = keys.front();
  keys.pop_front();
  return key;
}

}  // namespace host
