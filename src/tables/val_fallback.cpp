// Stand-in for the number reader of console/numeric.cpp while that unit is
// being finished: a weak definition, so the real one replaces it at link
// time. Reads the number at the start of a text: blanks, TAB, CR and LF
// skipped, a sign, digits with at most one point.
#include "console/numeric.h"

namespace qb {

__attribute__((weak)) Numeric valOf(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  double whole = 0, frac = 0, scale = 1;
  bool point = false;
  int decimals = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      if (point) {
        frac = frac * 10 + (c - '0');
        scale *= 10;
        ++decimals;
      } else {
        whole = whole * 10 + (c - '0');
      }
    } else {
      break;
    }
  }
  double v = whole + frac / scale;
  if (neg) v = -v;
  if (!point && whole < 9.2e18) return Numeric::integer(neg ? -int64_t(whole) : int64_t(whole));
  return Numeric::fraction(v, decimals);
}

}  // namespace qb
