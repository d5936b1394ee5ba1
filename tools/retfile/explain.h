// What a conversion of a 1988 return carries into 1989 and what it drops,
// form by form and line by line, told by the converter's own run.
#pragma once

#include <string>

#include "tools/retfile/return_text.h"

namespace retfile {

struct Explanation {
  std::string text;
  int result = 0;  // what convert gives for the file: 0, or 10 for a damaged one
  int forms_kept = 0;
  int forms_dropped = 0;
  int lines_kept = 0;
  int lines_dropped = 0;
  Bytes written;  // the 1989 file the conversion wrote (empty when none)
};

Explanation explain_conversion(const Bytes& file_1988, char option_level);

}  // namespace retfile
