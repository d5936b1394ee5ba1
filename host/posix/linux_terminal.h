// The terminal behind a descriptor, as Linux tells of it: its size from the
// kernel, its cursor row by asking the terminal itself, and a resize by
// SIGWINCH.
#pragma once

#include "host/pc/terminal_renderer.h"

namespace host {

class LinuxTerminal final : public Terminal {
 public:
  // Follows the terminal's resizes from here on, unless the program's
  // caller has its own use for the signal.
  explicit LinuxTerminal(int fd);

  bool size(int& rows, int& columns) override;
  // A terminal that does not answer within 0.2 s does not tell.
  int cursor_row() override;
  bool resized() override;

 private:
  int fd_;
};

}  // namespace host
