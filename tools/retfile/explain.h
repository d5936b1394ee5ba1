// What a conversion of a 1988 return carries into 1989 and what it drops,
// record by record, with each value before and after, told by the
// converter's own run.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "convert/convert_records.h"
#include "host/host.h"
#include "tools/retfile/explain_page.h"
#include "tools/retfile/return_text.h"

namespace retfile {

// The version of the keys of explain's JSON; it grows when a key changes
// its meaning or goes away.
constexpr int kExplainFormat = 1;

struct ExplainOptions {
  char option_level = '1';
  // Only what is not carried.
  bool dropped_only = false;
  // Only the 1988 form of this number and its lines.
  std::optional<int> form;
  // One JSON document instead of text.
  bool json = false;
};

struct Explanation {
  std::string text;
  int result = 0;  // what convert gives for the file: 0, or 10 for a damaged one
  int forms_kept = 0;
  int forms_dropped = 0;
  int lines_kept = 0;
  int lines_dropped = 0;
  Bytes written;  // the 1989 file the conversion wrote (empty when none)
};

Explanation explain_conversion(const Bytes& file_1988, const ExplainOptions& options);
Explanation explain_conversion(const Bytes& file_1988, char option_level);

// True when the file at `path` reads whole as a 1989 return: its summary
// block of the 1989 size, then only form and line records.
bool reads_as_1989(const std::string& path);

// The same told into `out` for the one 1988 return that `files` opens,
// shown as `name`; gives what convert gives for it. `hint` ends the
// sentence of a refused return. With a `page` it is drawn there instead,
// for explain's HTML, and `out` takes nothing.
int explain_return(host::Files& files, const std::string& name, const ExplainOptions& options,
                   const std::function<std::string()>& hint, std::ostream& out,
                   PageReturn* page = nullptr);

// The same for a return in memory, as one read from standard input is held
// for the converter's two passes.
int explain_bytes(const Bytes& file_1988, const std::string& name, const ExplainOptions& options,
                  std::ostream& out, PageReturn* page = nullptr);

// A 1989 return that goes nowhere: what is written is thrown away, and it
// commits as a file put in place would.
std::unique_ptr<host::OutputStream> discarding_output();

// The converter's whole run of `file_1988` in memory under `option_level`;
// `written` receives the 1989 file (empty when none was written) and
// `observer`, when given, is told what the passes do.
convert::ExitCode convert_in_memory(const Bytes& file_1988, char option_level, Bytes& written,
                                    convert::PassObserver* observer = nullptr);

}  // namespace retfile
