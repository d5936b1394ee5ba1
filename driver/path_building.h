// Building DOS paths: joining a directory and a name, and forcing a return
// file's extension. Nothing is ever written past a buffer; a result that
// does not fit says so.
#pragma once

#include <cstddef>
#include <span>

#include "convert/convert_options.h"

namespace driver {

using convert::PathBuffer;

std::size_t text_length(const char* text);

// A backslash, or a slash, which DOS takes for one.
bool is_separator(char letter);

// Copies `text` into `out`; false, with as much as fits, when it is longer
// than 69 characters.
bool copy_text(PathBuffer& out, const char* text);

// Where the name of a value such as SUB\MYTAX or A:MYTAX begins: after its
// last backslash, slash or colon, or at 0 when it names no directory.
std::size_t name_start_of(const char* value);

// dir and name with one backslash between them: none is added when dir is
// empty, ends in a backslash (or a slash) or name begins with one, and of a
// separator at both sides only dir's is kept. `name_start` receives where
// the name begins. False when the result does not fit; `out` then holds as
// much as fits.
bool join_dir_and_name(std::span<char> out, const char* dir, const char* name,
                       std::size_t* name_start = nullptr);

// From the first '.' of the name that begins at `name_start` on, the name
// is replaced by `extension`, or `extension` is appended when there is no
// '.': MYTAX.TXT becomes MYTAX.R88. False when the result does not fit.
bool force_extension(std::span<char> path, std::size_t name_start, const char* extension);

}  // namespace driver
