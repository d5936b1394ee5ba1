// The form tree of a return: each form under the form whose line it
// supports, with how many lines it holds.
#pragma once

#include <string>

#include "tools/retfile/return_text.h"

namespace retfile {

std::string tree_text(const Bytes& file, Year year);

}  // namespace retfile
