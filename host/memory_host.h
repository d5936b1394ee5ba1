// A PC with one return file in memory and nowhere for text to go: enough to
// run a whole conversion of bytes that are already read, for explaining a
// conversion and for fuzzing it.
#pragma once

#include "host/memory_streams.h"

namespace host {

class MemoryHost final : public Drives, public Keyboard, public Screen {
 public:
  explicit MemoryHost(const std::vector<std::uint8_t>& file) : file_(file) {}

  int current_drive() override { return 2; }
  bool current_directory(int, char* out, std::size_t size) override {
    if (size > 0) out[0] = '\0';
    return true;
  }
  bool path_exists(const char*) override { return true; }
  std::string truename(const char* dos_path) override { return dos_path; }
  bool find_first(const char*, FindRecord&) override { return false; }
  bool find_next(FindRecord&) override { return false; }
  std::unique_ptr<InputStream> open_input(const char*) override {
    return std::make_unique<MemoryInput>(file_);
  }
  // The 1989 file lands in `written` only when it is committed.
  std::unique_ptr<OutputStream> create_output(const char*) override {
    return std::make_unique<Capture>(written);
  }
  bool key_waiting() override { return true; }
  std::uint8_t read_key() override { return '\r'; }
  void set_cursor(std::uint8_t, std::uint8_t) override {}
  std::uint8_t cursor_row() override { return 0; }
  void scroll_up(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                 std::uint8_t) override {}
  void write_char(std::uint8_t, std::uint8_t) override {}

  std::vector<std::uint8_t> written;

 private:
  class Capture final : public OutputStream {
   public:
    explicit Capture(std::vector<std::uint8_t>& into) : into_(into) {}
    bool write_more(const std::uint8_t* data, std::size_t size) override {
      pending_.insert(pending_.end(), data, data + size);
      return true;
    }
    bool commit() override {
      into_ = pending_;
      return true;
    }
    void discard() override { pending_.clear(); }

   private:
    std::vector<std::uint8_t>& into_;
    std::vector<std::uint8_t> pending_;
  };

  const std::vector<std::uint8_t>& file_;
};

}  // namespace host
