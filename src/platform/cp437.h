// Code page 437: the glyph of every byte as Unicode, and back.
//
// Every byte has a visible glyph, control bytes included (0x01 is a smiling
// face, 0x7F a house); 0x00 shows as a blank and 0xFF as a no-break space.
// The way back maps each of those glyphs to its byte (U+0020 to 0x20).
#pragma once

#include <cstdint>
#include <string_view>

namespace qb::plat::cp437 {

// Unicode code point shown for byte b.
char32_t codePoint(uint8_t b);
// The same glyph as UTF-8 (one to three bytes).
std::string_view glyph(uint8_t b);
// Byte whose glyph is `cp`, or -1 when the code page has none.
int fromCodePoint(char32_t cp);

// Appends the UTF-8 form of `cp` to `out`.
template <class String>
void appendUtf8(String& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace qb::plat::cp437
