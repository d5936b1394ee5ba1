#include "driver/path_building.h"

namespace driver {
namespace {

constexpr std::size_t kRootFormLength = 3;

// Appends at `length`; on overflow keeps what fits and returns false.
bool append(PathBuffer& out, std::size_t& length, const char* text) {
  for (; *text != '\0'; ++text) {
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

std::size_t text_length(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

bool copy_text(PathBuffer& out, const char* text) {
  std::size_t length = 0;
  return append(out, length, text);
}

bool join_dir_and_name(PathBuffer& out, const char* dir, const char* name,
                       std::size_t* name_start) {
  std::size_t length = 0;
  bool fits = append(out, length, dir);
  if (fits && text_length(dir) > kRootFormLength) fits = append(out, length, "\\");
  if (name_start != nullptr) *name_start = length;
  return fits && append(out, length, name);
}

bool force_extension(PathBuffer& path, std::size_t name_start, const char* extension) {
  std::size_t length = name_start;
  while (length < path.size() && path[length] != '\0' && path[length] != '.') ++length;
  if (length >= path.size()) return false;
  return append(path, length, extension);
}

}  // namespace driver
