// The form tree of a return: each form under the form whose line it
// supports, with how many lines it holds.
#pragma once

#include <iosfwd>
#include <string>

#include "tools/retfile/return_text.h"

namespace retfile {

// Reads the file from `in` and writes its tree to `out`; what is held is a
// few bytes for each form, never the file. False when `in` could not be read.
bool tree_file(std::istream& in, Year year, std::ostream& out);
// The same as one JSON document: each form with its children nested in it.
bool tree_json(std::istream& in, Year year, const std::string& file, std::ostream& out);
std::string tree_text(const Bytes& file, Year year);

}  // namespace retfile
