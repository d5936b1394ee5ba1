// What a conversion of a 1988 return carries into 1989 and what it drops,
// form by form and line by line, told by the converter's own run.
#pragma once

#include <iosfwd>
#include <string>

#include "convert/convert_records.h"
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

// True when convert could open the return at `path` (a regular file that is
// no link); explain_file needs that.
bool return_opens(const std::string& path);

// The same told into `out` for the 1988 return at host path `path`, read as
// convert reads it and never held whole; gives what convert gives for it.
int explain_file(const std::string& path, char option_level, std::ostream& out);

// The converter's whole run of `file_1988` in memory under `option_level`;
// `written` receives the 1989 file (empty when none was written) and
// `observer`, when given, is told what the passes do.
convert::ExitCode convert_in_memory(const Bytes& file_1988, char option_level, Bytes& written,
                                    convert::PassObserver* observer = nullptr);

}  // namespace retfile
