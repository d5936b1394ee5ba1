// Putting a file that retfile built in place of OUT.
#pragma once

#include <functional>
#include <string>

#include "tools/retfile/return_text.h"

namespace retfile {

// Gives a fresh random suffix for a temporary name at each call.
std::string random_suffix();

// Writes `bytes` to a new file beside `path` and renames it over `path`, so
// that `path` holds either its earlier file or the whole new one. The new
// file's name is `path` with a suffix from `suffix`, created only if no file
// of that name exists (a symbolic link included), so nothing planted at a
// name it might use is ever followed; a taken name makes it ask for another.
// False, with errno set, when the file cannot be written or put in place;
// nothing is left. With `Replacing::never` a `path` that exists (a link
// included) is left as it is, and the result is false with EEXIST.
enum class Replacing { existing_file, never };
bool replace_file(const std::string& path, const Bytes& bytes,
                  const std::function<std::string()>& suffix = random_suffix,
                  Replacing replacing = Replacing::existing_file);

}  // namespace retfile
