// The tests' own reading of UTF-8, independent of the program's: text read
// from its start as units, each a valid UTF-8 sequence (2 to 4 bytes, no
// overlong form, no surrogate, at most U+10FFFF) or a single byte that
// begins none; for checking where the program cuts a text and whether a
// field holds whole characters.
#pragma once

#include <cstdint>
#include <string>

namespace qbtest {

// The length of the valid sequence of 2 to 4 bytes at s[i], 0 when none.
inline size_t utf8SequenceAt(const std::string& s, size_t i) {
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  for (size_t len = 2; len <= 4; ++len) {
    // The lead byte of a sequence of len bytes: 110xxxxx, 1110xxxx, 11110xxx.
    if (unsigned(uint8_t(s[i]) >> (7 - len)) != ((0xFFu >> (7 - len)) & ~1u)) continue;
    if (i + len > s.size()) return 0;
    uint32_t cp = uint8_t(s[i]) & (0x7Fu >> len);
    for (size_t k = 1; k < len; ++k) {
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return 0;
      cp = cp << 6 | (uint8_t(s[i + k]) & 0x3F);
    }
    return cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) ? len : 0;
  }
  return 0;
}

// The first n bytes of s without a valid sequence that they would split:
// the longest run of whole units that fits in n bytes.
inline std::string wholeUtf8Prefix(const std::string& s, size_t n) {
  size_t end = 0;
  while (end < s.size()) {
    size_t unit = utf8SequenceAt(s, end);
    if (unit == 0) unit = 1;
    if (end + unit > n) break;
    end += unit;
  }
  return s.substr(0, end);
}

// Whether every byte of s belongs to a valid sequence (or is ASCII).
inline bool isUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    if (uint8_t(s[i]) < 0x80) {
      ++i;
    } else if (size_t len = utf8SequenceAt(s, i)) {
      i += len;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace qbtest
