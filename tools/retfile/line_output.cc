/*
 * Collects output in a buffer and passes it on by whole lines where it can. xsputn escapes control
 * bytes and hands the pieces to put, which asks make_room for space; make_room, sync and finish
 * empty the buffer through write_out. Once a write fails, failed_ stays set and nothing more is
 * written.
 */
#include "tools/retfile/line_output.h"

#include <algorithm>
#include <cstring>

#include "host/pc/write_all.h"

namespace retfile {
namespace {

constexpr std::size_t kFirstBuffer = 64 * 1024;

}  // namespace

LineOutput::LineOutput(int fd) : fd_(fd), buffer_(kFirstBuffer) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

LineOutput::~LineOutput() {
  finish();
}

bool LineOutput::write_out(std::size_t size) {
  const auto held = static_cast<std::size_t>(pptr() - pbase());
  if (!failed_ && size > 0 && !host::write_all(fd_, pbase(), size)) failed_ = true;
  // The bytes are dropped even after a failure; otherwise a full buffer would stay full and the
  // loop in put would never end.
  std::memmove(buffer_.data(), buffer_.data() + size, held - size);
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  pbump(static_cast<int>(held - size));
  return !failed_;
}

bool LineOutput::make_room() {
  const auto held = static_cast<std::size_t>(pptr() - pbase());
  if (held < buffer_.size()) return true;
  // Complete lines leave first and the unfinished one moves to the front. With no newline held,
  // the buffer doubles, from 64 KiB to 16 MiB in eight steps, before a line is written in pieces.
  const std::size_t last_end = std::string_view(pbase(), held).rfind('\n');
  if (last_end != std::string_view::npos) return write_out(last_end + 1);
  if (buffer_.size() >= kLongestWholeLine) return write_out(held);
  // A line that fills the buffer is held whole in a larger one.
  buffer_.resize(std::min(buffer_.size() * 2, kLongestWholeLine));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  pbump(static_cast<int>(held));
  return true;
}

LineOutput::int_type LineOutput::overflow(int_type added) {
  if (traits_type::eq_int_type(added, traits_type::eof())) return traits_type::not_eof(added);
  const char byte = traits_type::to_char_type(added);
  xsputn(&byte, 1);
  return failed_ ? traits_type::eof() : added;
}

void LineOutput::put(const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    make_room();
    const auto part = std::min(static_cast<std::size_t>(epptr() - pptr()), size - done);
    std::memcpy(pptr(), bytes + done, part);
    pbump(static_cast<int>(part));
    done += part;
  }
}

std::streamsize LineOutput::xsputn(const char* bytes, std::streamsize count) {
  const auto size = static_cast<std::size_t>(count);
  std::size_t run = 0;  // where the bytes that go out as they stand begin
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\n' || !is_control_byte(byte)) continue;
    // For the bytes a, 0x07, b: a is put as it stands, then the four characters \x07; run becomes
    // 2, so the put after the loop adds b.
    put(bytes + run, i - run);
    char escaped[4];
    host::escape_control_byte(byte, escaped);
    put(escaped, sizeof escaped);
    run = i + 1;
  }
  put(bytes + run, size - run);
  return failed_ ? 0 : count;
}

int LineOutput::sync() {
  const auto held = static_cast<std::size_t>(pptr() - pbase());
  const std::size_t last_end = std::string_view(pbase(), held).rfind('\n');
  if (last_end != std::string_view::npos) write_out(last_end + 1);
  return failed_ ? -1 : 0;
}

bool LineOutput::finish() {
  return write_out(static_cast<std::size_t>(pptr() - pbase()));
}

}  // namespace retfile
