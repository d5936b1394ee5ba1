/*
 * Builds DOS paths in buffers the caller owns. Copying, joining and forcing an extension all end
 * in append, which writes at a running length, closes the text with a NUL and tells whether it
 * fitted, so a join stops adding at the first failure.
 */
#include "driver/path_building.h"

namespace driver {
namespace {

// Appends at `length`; on overflow keeps what fits and returns false.
bool append(std::span<char> out, std::size_t& length, const char* text) {
  for (; *text != '\0'; ++text) {
    // One place is kept for the NUL, so 70 bytes take 69 characters; length must be below
    // out.size() on entry.
    if (length + 1 >= out.size()) {
      out[length] = '\0';
      return false;
    }
    out[length++] = *text;
  }
  out[length] = '\0';
  return true;
}

}  // namespace

bool is_separator(char letter) {
  return letter == '\\' || letter == '/';
}

std::size_t text_length(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

bool copy_text(PathBuffer& out, const char* text) {
  std::size_t length = 0;
  return append(out, length, text);
}

std::size_t name_start_of(const char* value) {
  std::size_t start = 0;
  for (std::size_t i = 0; value[i] != '\0'; ++i) {
    if (is_separator(value[i]) || value[i] == ':') start = i + 1;
  }
  return start;
}

bool join_dir_and_name(std::span<char> out, const char* dir, const char* name,
                       std::size_t* name_start) {
  std::size_t length = 0;
  bool fits = append(out, length, dir);
  const std::size_t dir_length = text_length(dir);
  const bool dir_ends_in_one = dir_length > 0 && is_separator(dir[dir_length - 1]);
  std::size_t start = length;
  if (is_separator(name[0])) {
    if (dir_ends_in_one) {
      // dir's separator stands for the name's.
      ++name;
      --start;
    }
  } else if (fits && dir_length > 0 && !dir_ends_in_one) {
    fits = append(out, length, "\\");
    start = length;
  }
  if (name_start != nullptr) *name_start = start;
  return fits && append(out, length, name);
}

bool force_extension(std::span<char> path, std::size_t name_start, const char* extension) {
  // Starting at the name keeps the dot of a directory, as in OLD.DIR\MYTAX, from being taken for
  // the extension's.
  std::size_t length = name_start;
  while (length < path.size() && path[length] != '\0' && path[length] != '.') ++length;
  if (length >= path.size()) return false;
  return append(path, length, extension);
}

}  // namespace driver
