#include "host/pc/buffered_streams.h"

#include <algorithm>
#include <cstring>

namespace host {
namespace {

class BufferedInput final : public InputStream {
 public:
  // The buffer is not cleared first: only bytes read are used.
  BufferedInput(std::unique_ptr<FileReader> file, std::function<void()> on_fill)
      : file_(std::move(file)),
        on_fill_(std::move(on_fill)),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kStreamBufferSize)) {}

  bool failed() const override { return failed_; }
  std::uint32_t tell() const override {
    return static_cast<std::uint32_t>(buffer_start_ +
                                      static_cast<std::uint64_t>(next_ - buffer_.get()));
  }

  bool seek(std::uint32_t position) override {
    // Within what is buffered, the buffer serves again.
    const std::uint64_t buffered = static_cast<std::uint64_t>(end_ - buffer_.get());
    if (end_ != nullptr && position >= buffer_start_ && position <= buffer_start_ + buffered) {
      next_ = buffer_.get() + (position - buffer_start_);
      return true;
    }
    if (!file_->seek(position)) {
      failed_ = true;
      return false;
    }
    buffer_start_ = position;
    next_ = end_ = nullptr;
    at_end_ = false;
    return true;
  }

  std::optional<FileIdentity> identity() const override { return file_->identity(); }

 protected:
  std::size_t read_more(std::uint8_t* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      // A read of a buffer's worth or more, once the buffer is spent, goes
      // straight to the caller's bytes: a large return's slices are read
      // without a copy through the buffer.
      if (next_ == end_ && size - done >= kStreamBufferSize) {
        const std::optional<std::size_t> got = read_direct(data + done, size - done);
        if (!got) break;
        done += *got;
        if (*got == 0) break;
        continue;
      }
      if (next_ == end_ && !fill()) break;
      const std::size_t take = std::min(size - done, static_cast<std::size_t>(end_ - next_));
      std::memcpy(data + done, next_, take);
      next_ += take;
      done += take;
    }
    return done;
  }

 private:
  // Reads into `data` past the buffer, which is left empty at the file's
  // new position; nothing when the read failed or the file has ended.
  std::optional<std::size_t> read_direct(std::uint8_t* data, std::size_t size) {
    if (failed_ || at_end_) return std::nullopt;
    if (on_fill_) on_fill_();
    const std::optional<std::size_t> got = file_->read(data, size);
    if (!got) {
      failed_ = true;
      return std::nullopt;
    }
    buffer_start_ += static_cast<std::uint64_t>((end_ != nullptr ? end_ - buffer_.get() : 0)) +
                     std::min(*got, size);
    next_ = end_ = buffer_.get();
    return std::min(*got, size);
  }

  bool fill() {
    if (failed_ || at_end_) return false;
    if (on_fill_) on_fill_();
    const std::uint64_t kept =
        end_ != nullptr ? static_cast<std::uint64_t>(end_ - buffer_.get()) : 0;
    buffer_start_ += kept;
    next_ = end_ = buffer_.get();
    const std::optional<std::size_t> got = file_->read(buffer_.get(), kStreamBufferSize);
    if (!got) {
      failed_ = true;
      return false;
    }
    if (*got == 0) {
      // The last bytes read are still in the buffer: a seek back into them,
      // as the second pass over a small return makes, reads no more.
      at_end_ = true;
      buffer_start_ -= kept;
      next_ = end_ = buffer_.get() + kept;
      return false;
    }
    end_ = buffer_.get() + std::min(*got, kStreamBufferSize);
    return true;
  }

  std::unique_ptr<FileReader> file_;
  std::function<void()> on_fill_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  // The file position of the buffer's first byte.
  std::uint64_t buffer_start_ = 0;
  bool failed_ = false;
  bool at_end_ = false;
};

class BufferedOutput final : public OutputStream {
 public:
  BufferedOutput(std::unique_ptr<PendingFile> file, WaitingFiles* waiting)
      : file_(std::move(file)),
        waiting_(waiting),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kStreamBufferSize)) {
    put_ = buffer_.get();
    limit_ = buffer_.get() + kStreamBufferSize;
  }
  ~BufferedOutput() override { discard(); }
  BufferedOutput(const BufferedOutput&) = delete;
  BufferedOutput& operator=(const BufferedOutput&) = delete;

  bool commit() override {
    if (!file_) return false;
    if (failed_ || !flush() || !file_->finish_writes()) {
      discard();
      return false;
    }
    if (waiting_ != nullptr) {
      waiting_->add(std::move(file_), written_);
      return true;
    }
    bool ok = file_->flush_to_disk() && file_->put_in_place();
    if (ok) file_->note_placed();
    ok = ok && file_->flush_directory();
    if (!ok) file_->discard();
    file_.reset();
    return ok;
  }

  void discard() override {
    if (file_) file_->discard();
    file_.reset();
  }

 protected:
  bool write_more(const std::uint8_t* data, std::size_t size) override {
    if (failed_ || !file_ || !flush()) return false;
    if (size >= kStreamBufferSize) {
      if (!file_->write(data, size)) fail();
      written_ += failed_ ? 0 : size;
      return !failed_;
    }
    std::memcpy(put_, data, size);
    put_ += size;
    return true;
  }

 private:
  bool flush() {
    if (failed_) return false;
    const auto pending = static_cast<std::size_t>(put_ - buffer_.get());
    if (pending > 0 && !file_->write(buffer_.get(), pending)) {
      fail();
      return false;
    }
    written_ += pending;
    put_ = buffer_.get();
    if (waiting_ != nullptr) waiting_->tick();
    return true;
  }

  // Once a write has failed, every later write comes here and is refused.
  void fail() {
    failed_ = true;
    put_ = limit_ = nullptr;
  }

  std::unique_ptr<PendingFile> file_;
  WaitingFiles* waiting_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t written_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<InputStream> buffered_input(std::unique_ptr<FileReader> file,
                                            std::function<void()> on_fill) {
  return std::make_unique<BufferedInput>(std::move(file), std::move(on_fill));
}

std::unique_ptr<OutputStream> buffered_output(std::unique_ptr<PendingFile> file,
                                              WaitingFiles* waiting) {
  return std::make_unique<BufferedOutput>(std::move(file), waiting);
}

}  // namespace host
