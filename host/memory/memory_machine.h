// A whole PC in memory: drives holding directories and files by DOS path, a
// queue of keys, the BIOS screen's cells, a report kept line by line, and
// faults to inject. The unit
// tests run the converter on it, `retfile explain` converts a return on it,
// and the fuzzers convert their inputs on it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pc/commit_group.h"
#include "host/pc/text_screen.h"

namespace host {

struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  bool read_only = false;
  // Reads fail on reaching this byte of the file (-1: never).
  long read_error_at = -1;
};

class MemoryMachine final : public Drives,
                            public OutputGroup,
                            public Keyboard,
                            public Screen,
                            public ReportSink {
 public:
  // Drive C: with its root directory; C: is the current drive.
  MemoryMachine();

  // Paths are DOS paths; they are made canonical (upper case, 8.3).
  void add_dir(const std::string& dos_path);
  void add_file(const std::string& dos_path, std::vector<std::uint8_t> bytes,
                bool read_only = false);
  MemoryFile* file(const std::string& dos_path);
  bool has_file(const std::string& dos_path) const;
  void remove_file(const std::string& dos_path);
  // The canonical DOS paths of every file, sorted.
  std::vector<std::string> files() const;
  static std::string canonical(const std::string& dos_path);

  // Writes fail once this many bytes of one new file have gone out (-1: never).
  long write_error_at = -1;
  bool commit_fails = false;
  // New files whose flush to the disk fails, by canonical path.
  std::set<std::string> flush_fails;
  // Committed new files wait in groups of this many before they are put in
  // place, by the hosts' own group; 0 puts each in place at once.
  int group_files = 0;
  // Files the search finds but that cannot be opened, by canonical path.
  std::set<std::string> unopenable;
  // Every path given to open_input, as given.
  std::vector<std::string> opened_inputs;
  // The canonical paths of the new files thrown away unfinished, in order.
  std::vector<std::string> discarded;

  std::deque<std::uint8_t> keys;
  int keys_polled = 0;

  TextScreen screen;
  std::string row(int index) const { return screen.row_text(index); }
  // Called at each point where one file's lines are complete, as a
  // transcript takes them.
  std::function<void()> on_settle;

  // The lines of the report as they were written.
  std::vector<std::string> report_lines;

  int current_drive() override { return 2; }
  bool current_directory(int drive, char* out, std::size_t size) override;
  bool path_exists(const char* dos_path) override;
  std::string truename(const char* dos_path) override { return canonical(dos_path); }
  std::unique_ptr<FileSearch> find_files(const char* pattern) override;
  std::unique_ptr<InputStream> open_input(const char* dos_path) override;
  std::unique_ptr<OutputStream> create_output(const char* dos_path) override;
  long handed_on() const override { return group_ ? group_->handed_on() : 0; }
  bool due() const override { return group_ && group_->due(); }
  WaitingOutcome place_waiting() override { return group_ ? group_->commit() : WaitingOutcome{}; }
  WaitingOutcome cut_short() override { return group_ ? group_->cut_short() : WaitingOutcome{}; }

  bool key_waiting() override;
  std::uint8_t read_key() override;

  void set_cursor(std::uint8_t row, std::uint8_t column) override {
    screen.set_cursor(row, column);
  }
  std::uint8_t cursor_row() override { return screen.cursor_row(); }
  void scroll_up(std::uint8_t lines, std::uint8_t blank_attribute, std::uint8_t top,
                 std::uint8_t left, std::uint8_t bottom, std::uint8_t right) override {
    screen.scroll_up(lines, blank_attribute, top, left, bottom, right);
  }
  void write_char(std::uint8_t character, std::uint8_t attribute) override {
    screen.write_char(character, attribute);
  }
  void settle() override {
    if (on_settle) on_settle();
  }

  void write_line(std::string_view line) override { report_lines.emplace_back(line); }
  // A file's host path is its canonical DOS path with the drive letter as
  // the first directory: C:\TAX\A.R88 is /C/TAX/A.R88.
  std::optional<std::string> host_path(const char* dos_path) override;
  std::optional<std::string> working_directory() override { return host_path("C:\\"); }

 private:
  class NewFile;
  class WaitingFile;
  CommitGroup& group();

  std::set<std::string> dirs_;
  std::unique_ptr<CommitGroup> group_;  // made at the first commit into a group
  std::map<std::string, MemoryFile> files_;
};

}  // namespace host
