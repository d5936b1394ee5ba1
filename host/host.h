// The services of the PC that the converter stands on, one small interface
// per device: the DOS drives with their directory search and file streams,
// the keyboard, and the BIOS text screen. The converter reaches the machine
// only through these, so that its logic runs the same against the Linux host
// and against the machine in memory; each part of it takes only the devices
// it uses.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace host {

// DOS 4Eh and 4Fh: a search for normal files by a wildcard pattern. Each
// call gives the 8.3 name of the next match, and nothing once there is none.
// The search keeps its own place, however many files match.
class FileSearch {
 public:
  virtual ~FileSearch() = default;
  virtual std::optional<std::string> next() = 0;
};

// What tells one state of a file from another: which file it is, its size
// and when it was last written.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

// A 1988 return opened for reading. Reads are served from the stream's
// buffer without a call when the bytes are there; read_more() fetches the
// rest.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to `size` bytes and returns how many arrived; fewer means the end
  // of the file or a read error, which failed() tells apart.
  std::size_t read(std::uint8_t* data, std::size_t size) {
    if (size <= static_cast<std::size_t>(end_ - next_)) {
      // copy_n, unlike memcpy, may be given no bytes from no buffer.
      std::copy_n(next_, size, data);
      next_ += size;
      return size;
    }
    return read_more(data, size);
  }
  // The next `size` bytes where they lie in the stream's buffer, taken as
  // read; they stay there until the next read. Null when fewer are
  // buffered, and then nothing is taken: read() fetches them.
  const std::uint8_t* take(std::size_t size) {
    if (size > static_cast<std::size_t>(end_ - next_)) return nullptr;
    const std::uint8_t* bytes = next_;
    next_ += size;
    return bytes;
  }
  // The bytes in the stream's buffer from its position on, to be looked at
  // in place and then taken with take(); fewer than the rest of the file
  // when more must be fetched.
  std::span<const std::uint8_t> buffered() const {
    return {next_, static_cast<std::size_t>(end_ - next_)};
  }
  virtual bool failed() const = 0;
  virtual std::uint32_t tell() const = 0;
  virtual bool seek(std::uint32_t position) = 0;
  // The file's identity as it stands now; nothing when the system cannot
  // tell it. A stream that no other program can change gives the same one
  // every time.
  virtual std::optional<FileIdentity> identity() const { return FileIdentity{}; }

 protected:
  virtual std::size_t read_more(std::uint8_t* data, std::size_t size) = 0;
  // The buffered bytes not yet read; an implementation without a buffer
  // leaves both null.
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
};

// A 1989 return being written. Nothing replaces the file of that name until
// commit() has the complete new file safely on the disk; until then, and when
// anything fails, an earlier file of that name stays as it was. Writes go
// into the stream's buffer without a call while it has room.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // False once any write has failed; later writes are ignored.
  bool write(const std::uint8_t* data, std::size_t size) {
    // A stream without a buffer, or after a failure, has put_ null: even
    // an empty write then goes to write_more(), which says how it stands.
    if (put_ != nullptr && size <= static_cast<std::size_t>(limit_ - put_)) {
      std::copy_n(data, size, put_);
      put_ += size;
      return true;
    }
    return write_more(data, size);
  }
  // Room for `size` bytes in the stream's buffer, to be filled in place and
  // kept with wrote(); null when the buffer has not that much room, and then
  // write() takes the bytes.
  std::uint8_t* room(std::size_t size) {
    return size <= static_cast<std::size_t>(limit_ - put_) ? put_ : nullptr;
  }
  void wrote(std::size_t size) { put_ += size; }
  // Flushes, closes and puts the file in place; false when any step failed,
  // and then nothing of the new file is left. A host that groups new files
  // (OutputGroup) may instead take the finished file into its group, to be
  // flushed and put in place later.
  virtual bool commit() = 0;
  // Throws the new file away.
  virtual void discard() = 0;

 protected:
  virtual bool write_more(const std::uint8_t* data, std::size_t size) = 0;
  // The free part of the buffer; null for an implementation without one,
  // and after a failure.
  std::uint8_t* put_ = nullptr;
  std::uint8_t* limit_ = nullptr;
};

// The return files, by DOS path: all that one conversion needs of a drive,
// and of the machine the threads that may share a large return's work.
class Files {
 public:
  virtual ~Files() = default;
  // Null when the file cannot be opened or created.
  virtual std::unique_ptr<InputStream> open_input(const char* dos_path) = 0;
  virtual std::unique_ptr<OutputStream> create_output(const char* dos_path) = 0;

  // How many processors the run may use at once, at least one.
  virtual int processors() const { return 1; }
  // Starts up to `count` threads, the i-th running `work(i)`, and gives
  // those that started, for the caller to join; none where no thread can
  // start. Their work reaches no device. A host whose program takes signals
  // starts them with every signal held, so that each still reaches the
  // program's own thread.
  virtual std::vector<std::thread> start_threads(int count, const std::function<void(int)>& work) {
    std::vector<std::thread> threads;
    try {
      threads.reserve(static_cast<std::size_t>(std::max(count, 0)));
      for (int i = 0; i < count; ++i) threads.emplace_back(work, i);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return threads;
  }
};

// The DOS drives: which one is current, their directories, the search for
// files by a wildcard pattern, and the files themselves.
class Drives : public Files {
 public:
  // DOS 19h: the current drive, 0 for A:.
  virtual int current_drive() = 0;
  // DOS 47h: the current directory of `drive` (1 for A:), without drive and
  // leading backslash, NUL-terminated, at most `size` bytes with the NUL.
  // False when the drive does not exist; `out` is then left alone.
  virtual bool current_directory(int drive, char* out, std::size_t size) = 0;
  // DOS 43h/00h used as an existence test: true for an existing file or
  // directory, the root of a drive included.
  virtual bool path_exists(const char* dos_path) = 0;
  // DOS 60h: the canonical form of a path (drive letter, root, components
  // cut to 8.3 in capitals, "." and ".." resolved), so that two spellings of
  // one file compare equal. Empty when the path names no drive.
  virtual std::string truename(const char* dos_path) = 0;
  // The files that match `pattern`; null when its directory does not exist.
  virtual std::unique_ptr<FileSearch> find_files(const char* pattern) = 0;
};

// What became of the new files that waited: the first `placed` of them are
// in place, in the order they were committed; when `failed`, the next one
// could not be flushed or put in place and is gone, and those after it were
// thrown away.
struct WaitingOutcome {
  int placed = 0;
  bool failed = false;
};

// Not a service of the PC, and the batch's alone: how the host puts the new
// 1989 returns of the drives in place. A host may hand a finished file on,
// at its commit(), to a group that is flushed and put in place together
// later, in the order the files were committed; one that does not keeps
// these as they are.
class OutputGroup {
 public:
  virtual ~OutputGroup() = default;
  // How many new files were handed on in this run.
  virtual long handed_on() const { return 0; }
  // Whether those waiting should be put in place now.
  virtual bool due() const { return false; }
  virtual WaitingOutcome place_waiting() { return {}; }
  // While a conversion runs, the host may put files that have waited long
  // enough in place on its own: it tells `placed` how many, and leaves a
  // failure to the next place_waiting(). A host that groups no files has
  // no use for it.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  virtual void on_placed(std::function<void(int)> /*placed*/) {}
  // The lines of every file put in place so far are shown and reported. A
  // host that holds the ending signals while it puts files in place lets
  // one that came meanwhile end the run now.
  virtual void told() {}
  // The run ends cut short (memory ran out): no waiting file is put in
  // place any more. The outcome counts those put in place and not yet
  // told, once their names are sure; the rest are thrown away.
  virtual WaitingOutcome cut_short() { return {}; }
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // DOS 0Bh: is a key waiting? DOS 08h: read one key code without echo.
  virtual bool key_waiting() = 0;
  virtual std::uint8_t read_key() = 0;
};

// BIOS int 10h on display page 0: 02h, 03h, 06h and 09h.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual void set_cursor(std::uint8_t row, std::uint8_t column) = 0;
  virtual std::uint8_t cursor_row() = 0;
  virtual void scroll_up(std::uint8_t lines, std::uint8_t blank_attribute, std::uint8_t top,
                         std::uint8_t left, std::uint8_t bottom, std::uint8_t right) = 0;
  // Writes into the cursor's cell without moving the cursor.
  virtual void write_char(std::uint8_t character, std::uint8_t attribute) = 0;
  // Not a service of the PC: the characters of `text` along `row` from
  // `column` on, each in `attribute`, as a set_cursor() and a write_char()
  // for each of them would write them, so that the cursor is left on the
  // last; none goes past the last column a byte can address.
  virtual void write_text(std::uint8_t row, std::uint8_t column, std::string_view text,
                          std::uint8_t attribute) {
    for (std::size_t at = 0; at < text.size() && column + at <= 0xFF; ++at) {
      set_cursor(row, static_cast<std::uint8_t>(column + at));
      write_char(static_cast<std::uint8_t>(text[at]), attribute);
    }
  }
  // Not services of the PC: the points at which what the screen holds is
  // shown. The end of a console operation, and the point where one file's
  // lines are complete.
  virtual void flush() {}
  virtual void settle() {}
  // Not a service of the PC either: an empty message line on `row`, which
  // writes nothing there but which the lines of a transcript keep.
  virtual void empty_line(std::uint8_t /*row*/) {}
};

// Not a service of the PC: where a script reads what became of each file of
// a batch, one line at a time, and the host files behind the DOS paths it
// is told.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // One line, given without its newline; it reaches the reader at once.
  virtual void write_line(std::string_view line) = 0;
  // The host file or directory a DOS path names as things stand; nothing
  // when there is none.
  virtual std::optional<std::string> host_path(const char* dos_path) = 0;
  // The host directory the run was started in, which tells one run from
  // another; nothing when there is none.
  virtual std::optional<std::string> working_directory() = 0;
};

}  // namespace host
