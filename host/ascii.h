// Upper-casing as DOS does it for names and the command line: the ASCII
// letters become capitals, every other byte stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace host {

constexpr char to_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string to_upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = to_upper(c);
  return result;
}

// A NUL-terminated text.
inline void to_upper_in_place(char* text) {
  for (; *text != '\0'; ++text) *text = to_upper(*text);
}

}  // namespace host
