// Return files read and written through a buffer, whatever the system
// underneath: a host gives the calls that reach its files, and these keep
// the bytes between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "host/host.h"

namespace host {

// A host file opened for reading.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Up to `size` bytes from the file's position on: how many arrived, 0 at
  // the end of the file, and no value when the read failed.
  virtual std::optional<std::size_t> read(std::uint8_t* data, std::size_t size) = 0;
  virtual bool seek(std::uint64_t position) = 0;
  virtual std::optional<FileIdentity> identity() const = 0;
};

// Which directory of which file system a new file takes its name in.
struct DirectoryIdentity {
  std::uint64_t file_system = 0;
  std::uint64_t directory = 0;

  bool operator==(const DirectoryIdentity&) const = default;
};

// A new file that does not yet stand in place of the earlier one.
class PendingFile {
 public:
  virtual ~PendingFile() = default;
  // All `size` bytes, or false.
  virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
  // A file that writes on after write() returned has written every byte
  // it was given; false when any of those writes failed.
  virtual bool finish_writes() { return true; }
  // The file's data is on the disk.
  virtual bool flush_to_disk() = 0;
  // The flushed file takes its final name; false when it could not, and
  // then nothing of it is left.
  virtual bool put_in_place() = 0;
  // Once put in place: whoever keeps track of the files there (a drive's
  // listing) learns of it. Apart from put_in_place(), so that a failure
  // here (memory that runs out) leaves the file known to be in place.
  virtual void note_placed() {}
  // Nothing of the new file is left and the earlier one stays as it was,
  // unless the new file is already in place.
  virtual void discard() = 0;

  // The name put_in_place() gave is on the disk too, where the system
  // keeps a directory's names apart from the files' data; false when it
  // may not be.
  virtual bool flush_directory() { return true; }
  // For files that wait together to be put in place. The system starts
  // writing the data out, so that the later flush mostly waits for a write
  // already under way.
  virtual void start_writeback() {}
  // The directory put_in_place() names the file in; nothing when the
  // system cannot tell, and then its names are flushed for each file.
  virtual std::optional<DirectoryIdentity> directory() const { return std::nullopt; }
  // The data of every file on this one's file system on the disk at once,
  // failures in this one's data told; false when that failed or the system
  // cannot tell, and then each file is flushed on its own.
  virtual bool flush_file_system() { return false; }
  // Whether a flush_file_system() of this file system begun after
  // put_in_place() puts the name on the disk too, as a journal commit does;
  // otherwise flush_directory() does.
  virtual bool names_kept_by_file_system_flush() const { return false; }
};

// Where finished new files may wait, with others, to be put in place
// later.
class WaitingFiles {
 public:
  virtual ~WaitingFiles() = default;
  // Takes a new file whose `bytes` are all written.
  virtual void add(std::unique_ptr<PendingFile> file, std::uint64_t bytes) = 0;
  // Called by the streams as they read and write: the files may be put in
  // place meanwhile.
  virtual void tick() = 0;
};

constexpr std::size_t kStreamBufferSize = 64 * 1024;

// `on_fill`, when given, is called before each read of the file.
std::unique_ptr<InputStream> buffered_input(std::unique_ptr<FileReader> file,
                                            std::function<void()> on_fill = {});

// commit() writes out what is buffered, flushes the file and puts it in
// place, or with `waiting` hands it on to wait there, ticked by the
// stream's writes meanwhile; discard(), a failed write or the stream's end
// before commit() leave nothing of it.
std::unique_ptr<OutputStream> buffered_output(std::unique_ptr<PendingFile> file,
                                              WaitingFiles* waiting = nullptr);

}  // namespace host
