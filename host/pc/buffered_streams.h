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

// A new file that does not yet stand in place of the earlier one.
class PendingFile {
 public:
  virtual ~PendingFile() = default;
  // All `size` bytes, or false.
  virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
  // The file's data is on the disk.
  virtual bool flush_to_disk() = 0;
  // The flushed file takes its final name; false when it could not, and
  // then nothing of it is left.
  virtual bool put_in_place() = 0;
  // Nothing of the new file is left; the earlier one stays as it was.
  virtual void discard() = 0;
};

constexpr std::size_t kStreamBufferSize = 64 * 1024;

// `on_fill`, when given, is called before each read of the file.
std::unique_ptr<InputStream> buffered_input(std::unique_ptr<FileReader> file,
                                            std::function<void()> on_fill = {});

// commit() writes out what is buffered, flushes the file and puts it in
// place; discard(), a failed write or the stream's end before commit()
// leave nothing of it.
std::unique_ptr<OutputStream> buffered_output(std::unique_ptr<PendingFile> file);

}  // namespace host
