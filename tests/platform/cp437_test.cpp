/*
 * Checks the byte-to-character table in qb::plat::cp437. Every byte must give a printable
 * character, and apart from byte 0 each one is distinct and maps back through fromCodePoint. A
 * sample of bytes must give the expected UTF-8 text, and characters outside the table must give
 * -1.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace qb::plat;

// Decodes one UTF-8 character; -1 when the text is not exactly one.
long decodeOne(std::string_view s) {
  if (s.empty()) return -1;
  unsigned char lead = static_cast<unsigned char>(s[0]);
  // The lead byte fixes the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three, else
  // four. For example, é is C3 A9, so len is 2, cp starts as 0x03 and becomes (0x03 << 6) | 0x29 =
  // 0xE9.
  size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (s.size() != len) return -1;
  long cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (size_t i = 1; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  return cp;
}

TEST(Cp437, EveryByteHasAPrintableGlyphThatMapsBack) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    char32_t cp = cp437::codePoint(uint8_t(b));
    SCOPED_TRACE(b);
    // No control character ever reaches the terminal.
    EXPECT_GE(cp, 0x20u);
    EXPECT_NE(cp, 0x7Fu);
    EXPECT_FALSE(cp >= 0x80 && cp < 0xA0);
    EXPECT_EQ(decodeOne(cp437::glyph(uint8_t(b))), long(cp));
    // Byte 0 is skipped because it shows as a space, like 0x20, so its character is neither new
    // nor mapped back to it.
    if (b > 0) {
      EXPECT_TRUE(seen.insert(cp).second) << "glyph used twice";
      EXPECT_EQ(cp437::fromCodePoint(cp), b);
    }
  }
}

TEST(Cp437, KnownGlyphs) {
  struct Case {
    int byte;
    const char* utf8;
  } cases[] = {
      {0x00, " "},  {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"}, {0x0A, "◙"}, {0x0D, "♪"},
      {0x1B, "←"},  {0x1F, "▼"}, {0x20, " "}, {'A', "A"},  {'~', "~"}, {0x7F, "⌂"}, {0x80, "Ç"},
      {0x82, "é"},  {0x9E, "₧"}, {0xB0, "░"}, {0xC4, "─"}, {0xC9, "╔"}, {0xDB, "█"}, {0xE1, "ß"},
      {0xE6, "µ"},  {0xF9, "∙"}, {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437::glyph(uint8_t(c.byte)), c.utf8) << c.byte;
}

TEST(Cp437, CharactersOutsideTheCodePageHaveNoByte) {
  for (char32_t cp : {char32_t(0x20AC) /* € */, char32_t(0x0153) /* œ */, char32_t(0x4E2D), char32_t(0x1F600),
                      char32_t(0x0085), char32_t(0x00C0) /* À */})
    EXPECT_EQ(cp437::fromCodePoint(cp), -1) << std::hex << uint32_t(cp);
  EXPECT_EQ(cp437::fromCodePoint(U' '), 0x20);  // never NUL
}

}  // namespace
