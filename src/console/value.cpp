/*
 * Builds Numeric values together with their print width, parses eight-digit dates, and maps a
 * Value's kind to the letter TYPE reports. Each of these is a standalone function with no shared
 * state.
 */
#include "console/value.h"

namespace qb {

Numeric Numeric::integer(int64_t v) {
  Numeric n;
  n.whole = true;
  n.i = v;
  n.width = (v > 999999999 || v < -999999999) ? 20 : 10;
  n.decimals = 0;
  return n;
}

int Numeric::widthByMagnitude(double v) {
  return (v > 9999999999.0 || v < -999999999.0) ? 20 : 10;
}

Numeric Numeric::fraction(double v, int decimals) {
  Numeric n;
  n.whole = false;
  n.d = v;
  n.width = widthByMagnitude(v);
  n.decimals = decimals;
  return n;
}

Date Date::fromDigits(std::string_view s) {
  Date d;
  if (s.size() != 8) return d;
  for (char c : s)
    if (c < '0' || c > '9') return d;
  auto num = [&](size_t a, size_t n) {
    int v = 0;
    for (size_t k = a; k < a + n; ++k) v = v * 10 + (s[k] - '0');
    return v;
  };
  d.year = num(0, 4);
  d.month = num(4, 2);
  d.day = num(6, 2);
  // Digits are read from left to right, so "20190315" gives year 2019, month 3 and day 15.
  // "00000101" has year 0 and therefore becomes the empty date.
  if (d.year == 0) d = Date{};
  return d;
}

char Value::typeLetter() const {
  switch (kind()) {
    case Kind::Nil: return 'U';
    case Kind::Text: return 'C';
    case Kind::Number: return 'N';
    case Kind::Logical: return 'L';
    case Kind::Date: return 'D';
    case Kind::List: return 'A';
    case Kind::Object: return 'O';
  }
  return 'U';
}

}  // namespace qb
