// Which renderer shows the screen on Linux, and what the signal handlers
// do to it.
#pragma once

#include <memory>

#include "host/pc/renderer.h"
#include "host/pc/text_screen.h"

namespace host {

// The terminal renderer when `fd` is a terminal that can place its cursor,
// plain lines otherwise; CONVERT_SCREEN=text or =terminal decides instead.
std::unique_ptr<Renderer> open_renderer(TextScreen& screen, int fd);

// For the handlers of the signals that end the program: the transcript
// takes the rows it still owes, the terminal gets its colours back and a
// fresh line. Safe in a signal handler.
void screen_after_signal();

// For the handler of Ctrl-Z, once the keyboard is as it was found: hands
// the terminal back, stops the program, and when it goes on has the screen
// drawn anew. Safe in a signal handler.
void stop_from_signal();

}  // namespace host
