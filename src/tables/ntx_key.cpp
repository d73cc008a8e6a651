/*
 * Derives a fixed key format from a sample value, encodes values into L-byte keys whose unsigned
 * byte order follows the value order, and gives the number of keys per page for a key length.
 * encodeKey writes exactly f.length bytes, so its output buffer must hold that many.
 */
#include "tables/ntx_key.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/numeric.h"

namespace qb::ntx {

KeyFormatError keyFormatFor(const Value& v, KeyFormat& out) {
  KeyFormat f;
  switch (v.kind()) {
    case Value::Kind::Text:
      f.type = KeyType::Character;
      f.length = v.text().size() > size_t(kMaxKeyLength) ? kMaxKeyLength : int(v.text().size());
      break;
    case Value::Kind::Number: {
      const Numeric& n = v.number();
      f.type = KeyType::Number;
      f.decimals = n.decimals > 0 ? n.decimals : 0;
      // Guard the sum: a page must hold at least two keys.
      int64_t len = int64_t(n.width) + (f.decimals > 0 ? int64_t(f.decimals) + 1 : 0);
      if (len > kMaxKeyLength) return KeyFormatError::DataWidth;
      f.length = int(len);
      break;
    }
    case Value::Kind::Date:
      f.type = KeyType::Date;
      f.length = 8;
      break;
    case Value::Kind::Logical:
      f.type = KeyType::Logical;
      f.length = 1;
      break;
    default:
      return KeyFormatError::DataType;
  }
  // An empty text or a number of width 0 ends here with length 0; on any error `out` is left
  // unchanged.
  if (f.length <= 0) return KeyFormatError::DataWidth;
  out = f;
  return KeyFormatError::None;
}

namespace {

void putPadded(const char* src, size_t n, int L, char* out) {
  size_t len = n < size_t(L) ? n : size_t(L);
  std::memcpy(out, src, len);
  // A longer source is cut at L and a shorter one is blank-padded, so exactly L bytes are written.
  std::memset(out + len, ' ', size_t(L) - len);
}

void encodeNumber(const KeyFormat& f, const Numeric& n, char* out) {
  std::string text;
  formatNumber(n, f.length, f.decimals, text);
  putPadded(text.data(), text.size(), f.length, out);
  const int L = f.length;
  int first = 0;
  while (first < L && out[first] == ' ') out[first++] = '0';
  if (first < L && out[first] == '-') {
    out[first] = '0';
    for (int i = 0; i < L; ++i) {
      unsigned char c = static_cast<unsigned char>(out[i]);
      // Digits are mirrored around 46: '0' (48) becomes 44 and '9' (57) becomes 35, so a larger
      // magnitude gives lower bytes; a decimal point is not a digit and stays.
      if (c >= '0' && c <= '9') out[i] = static_cast<char>(92 - c);
    }
  }
}

}  // namespace

bool encodeKey(const KeyFormat& f, const Value& v, char* out) {
  const int L = f.length;
  switch (f.type) {
    case KeyType::Character:
      if (!v.isText()) break;
      putPadded(v.text().data(), v.text().size(), L, out);
      return true;
    case KeyType::Number:
      if (!v.isNumber()) break;
      encodeNumber(f, v.number(), out);
      return true;
    case KeyType::Date: {
      if (!v.isDate()) break;
      const Date& d = v.date();
      char buf[32];
      int n = 0;
      // The empty date leaves n at 0, so the key is all blanks.
      if (!d.empty()) n = std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
      putPadded(buf, size_t(n), L, out);
      return true;
    }
    case KeyType::Logical:
      if (!v.isLogical()) break;
      putPadded(v.logical() ? "T" : "F", 1, L, out);
      return true;
  }
  // Reached only through a break on a kind mismatch.
  std::memset(out, ' ', size_t(L));
  return false;
}

int pageLimit(int keyLength) {
  // Examples: L = 10 gives 1022/20 - 1 = 50; L = 8 gives 56 - 1 = 55, made 54; L = 256 gives 3 - 1
  // = 2.
  int m = 1022 / (keyLength + 10) - 1;
  if (m > 2 && (m % 2) == 1) --m;
  return m;
}

}  // namespace qb::ntx
