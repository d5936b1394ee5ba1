/*
 * Turns a PC character byte into its UTF-8 glyph, either as a C string or as counted bytes. Both
 * forms come from glyph_of, which picks one of three tables or the lone glyph for 0x7F, so they
 * cannot disagree. The counted table is built from it at compile time, and a lookup is then a
 * plain index.
 */
#include "host/pc/pc_charset.h"

namespace host {
namespace {

constexpr const char* kLowGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

constexpr const char* kHighGlyphs[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ",
    "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ",
    "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕",
    "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦",
    "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐",
    "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩", "≡", "±",
    "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

// The printable ASCII characters, one string each.
struct AsciiGlyphs {
  // Two chars a row, the character and its NUL, let a row serve as a C string.
  char text[96][2];
  constexpr AsciiGlyphs() : text{} {
    for (int i = 0; i < 96; ++i) {
      text[i][0] = static_cast<char>(0x20 + i);
      text[i][1] = '\0';
    }
  }
};
constexpr AsciiGlyphs kAscii;

constexpr const char* glyph_of(std::uint8_t character) {
  if (character < 0x20) return kLowGlyphs[character];
  // Must come before the ASCII test, which would otherwise return the raw DEL control byte.
  if (character == 0x7F) return "⌂";
  if (character < 0x80) return kAscii.text[character - 0x20];
  // 0xE1, for example, gives index 97, "ß".
  return kHighGlyphs[character - 0x80];
}

constexpr std::array<GlyphBytes, 256> glyph_bytes() {
  std::array<GlyphBytes, 256> table{};
  for (int character = 0; character < 256; ++character) {
    const char* glyph = glyph_of(static_cast<std::uint8_t>(character));
    GlyphBytes& bytes = table[static_cast<std::size_t>(character)];
    // `size` is both the read position and the final count: "é" stops at 2 and leaves the third
    // byte NUL.
    for (; glyph[bytes.size] != '\0'; ++bytes.size) {
      // A glyph longer than the table holds fails to compile here.
      bytes.bytes.at(bytes.size) = glyph[bytes.size];
    }
  }
  return table;
}
constexpr std::array<GlyphBytes, 256> kGlyphBytes = glyph_bytes();

}  // namespace

const char* pc_glyph(std::uint8_t character) {
  return glyph_of(character);
}

const GlyphBytes& pc_glyph_bytes(std::uint8_t character) {
  return kGlyphBytes[character];
}

}  // namespace host
