// Putting a file that retfile built in place of OUT.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/retfile/return_text.h"

namespace retfile {

// Gives a fresh random suffix for a temporary name at each call.
std::string random_suffix();

enum class Replacing { existing_file, never };

// A new file built beside `path` under a temporary name, written as it is
// built through a buffer, and put in place of `path` only when whole. The
// temporary name is created only if no file of that name exists (a
// symbolic link included), so nothing planted at a name it might use is
// ever followed; a taken name makes it ask `suffix` for another. Until the
// file is placed, the handlers of every signal that ends the program take
// the temporary away, and so does the destructor. A file-size limit makes
// a write fail with EFBIG rather than end the program.
class NewFile final : public MadeBytes {
 public:
  // Null, with errno set, when no temporary can be created.
  static std::unique_ptr<NewFile> create(
      const std::string& path, const std::function<std::string()>& suffix = random_suffix);
  ~NewFile() override;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void append(const std::uint8_t* data, std::size_t size) override;
  void rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override;
  std::uint64_t size() const override { return size_; }

  // Writes out what the buffer holds; false, with errno set, when any write
  // so far failed.
  bool flush();
  // What is written so far, once flushed, read as the converter reads a
  // return: through the file's own descriptor, which stays open.
  std::unique_ptr<host::InputStream> read_back() const;
  const std::string& temporary() const { return temporary_; }
  int descriptor() const { return fd_; }
  // Gives the file `path`'s name once its bytes are on the disk, so that
  // `path` holds either its earlier file or the whole new one, even after a
  // power cut; then flushes the folder's names. With `Replacing::never` a
  // `path` that exists (a link included) is left as it is, and the result
  // is false with EEXIST. False, with errno set, when the file cannot be
  // written, flushed or put in place (nothing is left, and `path` is as it
  // was), or when the folder's names cannot be flushed once it is in place
  // (`path` then holds the new file, which a power cut may undo).
  bool place(Replacing replacing);

 private:
  NewFile(std::string path, std::string temporary, int fd);
  void fail(int error);

  std::string path_;
  std::string temporary_;
  int fd_;
  int error_ = 0;  // of the first write that failed
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// Writes `bytes` as a NewFile and puts it in place of `path`; false, with
// errno set, when it cannot.
bool replace_file(const std::string& path, const Bytes& bytes,
                  const std::function<std::string()>& suffix = random_suffix,
                  Replacing replacing = Replacing::existing_file);

}  // namespace retfile
