// Upper-casing as DOS does it for names and the command line: the ASCII
// letters become capitals, every other byte stays as it is. And the bytes a
// terminal may take as a command, shown as the \xNN that would write them.
#pragma once

#include <string>
#include <string_view>

namespace host {

constexpr char to_upper(char letter) {
  return (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
}

inline std::string to_upper(std::string_view text) {
  std::string result(text);
  for (char& letter : result) letter = to_upper(letter);
  return result;
}

// A NUL-terminated text.
inline void to_upper_in_place(char* text) {
  for (; *text != '\0'; ++text) *text = to_upper(*text);
}

// True for the bytes a terminal may take as a command: the controls below
// 0x20, DEL, and 0x80 to 0x9F, which a terminal of eight-bit characters
// takes as controls too (0x9B begins a sequence as ESC [ does).
constexpr bool is_control_byte(unsigned char byte) {
  return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
}

// The \xNN of a control byte.
inline void escape_control_byte(unsigned char byte, char out[4]) {
  constexpr char kDigits[] = "0123456789abcdef";
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kDigits[byte >> 4];
  out[3] = kDigits[byte & 0x0F];
}

// `text` with each control byte, a newline too, shown as the \xNN that
// would write it: a name or a value as it may be shown inside a line.
inline std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char letter : text) {
    const auto byte = static_cast<unsigned char>(letter);
    if (is_control_byte(byte)) {
      char escaped[4];
      escape_control_byte(byte, escaped);
      out.append(escaped, sizeof escaped);
    } else {
      out.push_back(letter);
    }
  }
  return out;
}

}  // namespace host
