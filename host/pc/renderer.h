// What the user sees of the BIOS screen: a renderer follows every change
// of the virtual screen and shows it on a terminal or as plain lines, at
// the points where the screen comes to rest.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/pc/text_screen.h"

namespace host {

// Which renderer CONVERT_SCREEN asks for: "terminal" or "text", or none,
// when the host decides by what its output is.
enum class RendererChoice { by_output, terminal, text };

inline RendererChoice renderer_choice(const char* value) {
  if (value != nullptr && std::strcmp(value, "terminal") == 0) return RendererChoice::terminal;
  if (value != nullptr && std::strcmp(value, "text") == 0) return RendererChoice::text;
  return RendererChoice::by_output;
}

class Renderer {
 public:
  virtual ~Renderer() = default;
  // The row on which the cursor stands when the program starts.
  virtual std::uint8_t start_row() = 0;
  virtual void cell_written(int row, int column) = 0;
  // The cells from `first` to `last` along `row`, written one after another.
  virtual void cells_written(int row, int first, int last) {
    for (int column = first; column <= last; ++column) cell_written(row, column);
  }
  virtual void scrolled(std::uint8_t lines, std::uint8_t top, std::uint8_t left,
                        std::uint8_t bottom, std::uint8_t right) = 0;
  // A console operation is over: a terminal shows what it wrote.
  virtual void flush() = 0;
  // A file's lines are complete: a transcript takes them.
  virtual void settle() = 0;
  // The program waits for a key, with everything shown and the cursor
  // where the BIOS leaves it. Called again while the wait goes on.
  virtual void key_wait() = 0;
  // The program ends: show what is left and hand the terminal back.
  virtual void finish() = 0;
  // The console printed an empty message line on `row`.
  virtual void empty_line(int /*row*/) {}
};

}  // namespace host
