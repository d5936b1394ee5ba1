// The PC character set: every byte of a screen cell as the PC shows it,
// in UTF-8, so that no byte of data ever reaches a terminal as a control.
#pragma once

#include <cstdint>

namespace host {

// The UTF-8 text of the glyph the PC shows for `character`; NUL is a blank.
const char* pc_glyph(std::uint8_t character);

}  // namespace host
