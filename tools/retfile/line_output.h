// What retfile prints, on standard output and standard error alike: each
// line leaves in one write, so that runs which share an output (a file
// opened for appending, xargs -P) never cut into each other's lines.
#pragma once

#include <cstddef>
#include <streambuf>
#include <vector>

namespace retfile {

// A line longer than this (the one JSON document of a huge return) leaves
// in pieces of this size rather than be held whole.
constexpr std::size_t kLongestWholeLine = 16u << 20;

class LineOutput final : public std::streambuf {
 public:
  explicit LineOutput(int fd);
  ~LineOutput() override;
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  // Writes what is held, an unfinished last line too; false when the
  // system took not all of it, then or before.
  bool finish();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  // Writes the whole lines held; an unfinished line waits for its end.
  int sync() override;

 private:
  // Writes the first `size` bytes held in one write and keeps the rest.
  bool write_out(std::size_t size);
  // Makes room for at least one more byte.
  bool make_room();

  int fd_;
  bool failed_ = false;
  std::vector<char> buffer_;
};

}  // namespace retfile
