/*
 * Implements the byte-string text operations, their value forms, and the comparison of values.
 * `trimView`, `ltrimView`, `substrView` and `utf8Cut` return views into their argument; the
 * `std::string` forms copy those views or build a new string. Each value form checks the kinds of
 * its arguments and raises an argument error through `argumentError`, or unwraps the texts and
 * numbers and calls the plain form. `compareValues` picks a comparer by the kind both values
 * share, which gives -1, 0 or 1, and `fromOutcome` turns that into the answer for the operator
 * asked; `EQ` through `GE` only choose the operator.
 */
#include "console/text.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "console/calls.h"
#include "console/errors.h"
#include "console/numeric.h"
#include "console/runtime.h"

namespace qb {

// Only trailing 0x20 bytes go, so "ab \t " becomes "ab \t": the TAB stops the scan, unlike in
// `ltrimView`.
std::string_view trimView(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// An all-blank text gives the empty view at its end.
std::string_view ltrimView(std::string_view s) {
  size_t p = 0;
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
  return s.substr(p);
}

namespace {

// Offset of the first byte for a start position: 0 counts as 1, a negative
// start counts from the end and stops at the first byte. Returns s.size() when
// the start lies after the last byte.
size_t startOffset(std::string_view s, int64_t start) {
  const int64_t len = static_cast<int64_t>(s.size());
  if (start == 0) start = 1;
  // A negative start counts from the end: for "hello" a start of -2 gives 5-2+1=4, offset 3, "lo";
  // -9 gives -3, clamped to 1, the whole text.
  if (start < 0) {
    start = len + start + 1;  // len is far from the int64 limits
    if (start < 1) start = 1;
  }
  // A start past the last byte gives offset `s.size()`, so `substr` yields an empty view instead
  // of throwing.
  if (start > len) return s.size();
  return static_cast<size_t>(start - 1);
}

}  // namespace

std::string_view substrView(std::string_view s, int64_t start) { return s.substr(startOffset(s, start)); }

std::string_view substrView(std::string_view s, int64_t start, int64_t len) {
  // A zero or negative length is empty whatever the start.
  if (len <= 0) return {};
  size_t off = startOffset(s, start);
  size_t avail = s.size() - off;
  // `len` is positive here, so the unsigned comparison is exact even for lengths beyond `size_t`.
  // For example, "hello" with start 2 and length 10 keeps the 4 available bytes, "ello".
  if (static_cast<uint64_t>(len) < avail) avail = static_cast<size_t>(len);
  return s.substr(off, avail);
}

namespace {

// The length of the valid UTF-8 sequence of 2 to 4 bytes that starts at s[k]
// (RFC 3629: the second byte's range excludes overlong forms, surrogates and
// code points above U+10FFFF); 0 when none starts there.
size_t sequenceAt(std::string_view s, size_t k) {
  const uint8_t b = uint8_t(s[k]);
  size_t len;
  // The ranges of the second byte tighten below for E0, ED, F0 and F4 only; every other second or
  // later byte must be 0x80 to 0xBF.
  uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence that would run past the end counts as none, so the checks below never read beyond
  // `s`.
  if (s.size() - k < len) return 0;
  if (uint8_t(s[k + 1]) < lo || uint8_t(s[k + 1]) > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if ((uint8_t(s[k + i]) & 0xC0) != 0x80) return 0;
  return len;
}

}  // namespace

std::string_view utf8Cut(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  // Only a cut before a continuation byte can split a character; its lead
  // byte is at most 3 bytes back.
  if ((uint8_t(s[n]) & 0xC0) != 0x80) return s.substr(0, n);
  // The `back <= n` condition keeps `k` from wrapping below 0 when the cut is near the start.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const size_t k = n - back;
    if ((uint8_t(s[k]) & 0xC0) == 0x80) continue;
    // The first non-continuation byte is the candidate lead. The sequence is split when it is
    // longer than the bytes before the cut. For "aé" (61 C3 A9) with n=2, the lead C3 has length 2
    // > 1, so the result is "a". An invalid lead gives 0 and the cut stays at n.
    return sequenceAt(s, k) > back ? s.substr(0, k) : s.substr(0, n);
  }
  // No lead within 3 bytes back: the bytes are cut as they stand.
  return s.substr(0, n);
}

std::string TRIM(std::string_view s) { return std::string(trimView(s)); }
std::string LTRIM(std::string_view s) { return std::string(ltrimView(s)); }
std::string SUBSTR(std::string_view s, int64_t start) { return std::string(substrView(s, start)); }
std::string SUBSTR(std::string_view s, int64_t start, int64_t len) {
  return std::string(substrView(s, start, len));
}

// Returns a 1-based position: `AT("lo", "hello")` is 4. An empty needle gives 0, not 1.
int64_t AT(std::string_view t, std::string_view s) {
  if (t.empty() || t.size() > s.size()) return 0;
  size_t f = s.find(t);
  return f == std::string_view::npos ? 0 : static_cast<int64_t>(f) + 1;
}

// Returns the last match: `RAT("l", "hello")` is 4.
int64_t RAT(std::string_view t, std::string_view s) {
  if (t.empty() || t.size() > s.size()) return 0;
  size_t f = s.rfind(t);
  return f == std::string_view::npos ? 0 : static_cast<int64_t>(f) + 1;
}

// One pass: matches never overlap and the replacement is never rescanned.
std::string STRTRAN(std::string_view s, std::string_view t, std::string_view r) {
  // An empty `t` would match at `pos` again and again without advancing, so the text comes back
  // unchanged.
  if (t.empty() || t.size() > s.size()) return std::string(s);
  size_t f = s.find(t);
  if (f == std::string_view::npos) return std::string(s);
  std::string out;
  // The reserve is only a guess, room for four growing replacements; `append` grows past it when
  // needed.
  out.reserve(r.size() > t.size() ? s.size() + (r.size() - t.size()) * 4 : s.size());
  size_t pos = 0;
  while (f != std::string_view::npos) {
    out.append(s.data() + pos, f - pos);
    out.append(r);
    // Resuming after the whole match keeps matches apart: "aaa" with "aa" replaced by "b" gives
    // "ba".
    pos = f + t.size();
    f = s.find(t, pos);
  }
  out.append(s.data() + pos, s.size() - pos);
  return out;
}

std::string UPPER(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string LOWER(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A zero or negative count gives the empty text.
std::string SPACE(int64_t n) { return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string(); }

bool CONTAINS(std::string_view t, std::string_view s) {
  // The empty text is never contained, so `"" $ "abc"` is false.
  return !t.empty() && t.size() <= s.size() && s.find(t) != std::string_view::npos;
}

// Unsigned bytes over the shorter length; when those agree the left text is
// less only when it is the shorter one, so a text equals its own beginnings
// standing on the right.
int compareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    // `memcmp` orders by unsigned bytes, so 0x80 sorts after "z".
    int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // With equal common bytes, ("abc", "ab") gives 0, which makes "abc" = "ab" true, while ("ab",
  // "abc") gives -1.
  return b.size() > a.size() ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Value forms.

namespace {

Value argumentError(Runtime& rt, int subCode, const char* op, bool isFunction,
                    std::initializer_list<Value> args) {
  raiseArgumentError(rt, subCode, op, isFunction, args);
  return Value();  // not reached: Quit is the only choice
}

}  // namespace

Value TRIM(Runtime& rt, const Value& s) {
  if (!s.isText()) return argumentError(rt, 1100, "TRIM", true, {s});
  return Value(trimView(s.text()));
}

Value LTRIM(Runtime& rt, const Value& s) {
  if (!s.isText()) return argumentError(rt, 1101, "LTRIM", true, {s});
  return Value(ltrimView(s.text()));
}

Value SUBSTR(Runtime& rt, const Value& s, const Value& start, const Value& len) {
  if (!s.isText() || !start.isNumber() || !(len.isNil() || len.isNumber()))
    return argumentError(rt, 1110, "SUBSTR", true, {s, start, len});
  // The start number is reduced to an integer by `truncToInt64` before the position rules of
  // `startOffset` apply.
  int64_t n = truncToInt64(start.number());
  // A NIL length takes the rest of the text.
  if (len.isNil()) return Value(substrView(s.text(), n));
  return Value(substrView(s.text(), n, truncToInt64(len.number())));
}

Value AT(Runtime& rt, const Value& t, const Value& s) {
  if (!t.isText() || !s.isText()) return argumentError(rt, 1108, "AT", true, {t, s});
  return Value(AT(t.text(), s.text()));
}

// `RAT` does no argument check: any non-text argument gives 0 rather than an error.
Value RAT(Runtime&, const Value& t, const Value& s) {
  if (!t.isText() || !s.isText()) return Value(0);
  return Value(RAT(t.text(), s.text()));
}

Value STRTRAN(Runtime& rt, const Value& s, const Value& t, const Value& r) {
  // Only the replacement may be of any kind; a non-text source or search text raises subcode 1126.
  if (!s.isText() || !t.isText()) return argumentError(rt, 1126, "STRTRAN", true, {s, t, r});
  // An absent or non-text replacement removes the matches.
  return Value(STRTRAN(s.text(), t.text(), r.isText() ? std::string_view(r.text()) : std::string_view()));
}

Value UPPER(Runtime& rt, const Value& s) {
  if (!s.isText()) return argumentError(rt, 1102, "UPPER", true, {s});
  return Value(UPPER(s.text()));
}

Value LOWER(Runtime& rt, const Value& s) {
  if (!s.isText()) return argumentError(rt, 1103, "LOWER", true, {s});
  return Value(LOWER(s.text()));
}

Value SPACE(Runtime& rt, const Value& n) {
  if (!n.isNumber()) return argumentError(rt, 1105, "SPACE", true, {n});
  return Value(SPACE(truncToInt64(n.number())));
}

Value LEN(Runtime& rt, const Value& s) {
  if (!s.isText()) return argumentError(rt, 1111, "LEN", true, {s});
  // The length counts bytes, not characters.
  return Value(static_cast<int64_t>(s.text().size()));
}

Value CONTAINS(Runtime& rt, const Value& t, const Value& s) {
  // The `false` marks "$" as an operator rather than a function in the error it raises.
  if (!t.isText() || !s.isText()) return argumentError(rt, 1109, "$", false, {t, s});
  return Value(CONTAINS(t.text(), s.text()));
}

// ---------------------------------------------------------------------------
// Comparison of values.

namespace {

enum class Cmp { ExactEq, Eq, Ne, Lt, Le, Gt, Ge };

struct CmpInfo {
  int subCode;
  const char* op;
};

CmpInfo cmpInfo(Cmp c) {
  switch (c) {
    case Cmp::ExactEq: return {1070, "=="};
    case Cmp::Eq: return {1071, "="};
    case Cmp::Ne: return {1072, "!="};
    case Cmp::Lt: return {1073, "<"};
    case Cmp::Le: return {1074, "<="};
    case Cmp::Gt: return {1075, ">"};
    case Cmp::Ge: return {1076, ">="};
  }
  return {1071, "="};
}

// `ExactEq` shares the `Eq` rule here; it differs only for texts, handled in `compareValues`.
bool fromOutcome(Cmp c, int o) {
  switch (c) {
    case Cmp::ExactEq:
    case Cmp::Eq: return o == 0;
    case Cmp::Ne: return o != 0;
    case Cmp::Lt: return o < 0;
    case Cmp::Le: return o <= 0;
    case Cmp::Gt: return o > 0;
    case Cmp::Ge: return o >= 0;
  }
  return false;
}

int compareDate(const Date& a, const Date& b) {
  if (a.year != b.year) return a.year < b.year ? -1 : 1;
  if (a.month != b.month) return a.month < b.month ? -1 : 1;
  if (a.day != b.day) return a.day < b.day ? -1 : 1;
  return 0;
}

bool compareValues(Runtime& rt, Cmp c, const Value& a, const Value& b) {
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case Value::Kind::Text:
        // "==" compares whole texts, so "abc" == "ab" is false while "abc" = "ab" is true.
        if (c == Cmp::ExactEq) return a.text() == b.text();
        return fromOutcome(c, compareText(a.text(), b.text()));
      case Value::Kind::Number: {
        const Numeric& x = a.number();
        const Numeric& y = b.number();
        if (!x.whole || !y.whole) {
          // NaN is unordered: only "!=" holds.
          double dx = x.asDouble(), dy = y.asDouble();
          // `dx != dx` is true only for NaN, so any ordering or equality test with NaN is false.
          if (dx != dx || dy != dy) return c == Cmp::Ne;
        }
        return fromOutcome(c, compareNum(x, y));
      }
      // `false` sorts before `true`: LT(false, true) gets the difference -1 and so holds.
      case Value::Kind::Logical: return fromOutcome(c, int(a.logical()) - int(b.logical()));
      case Value::Kind::Date: return fromOutcome(c, compareDate(a.date(), b.date()));
      case Value::Kind::Nil:
        // Two NILs are equal under "=" and "==", so "!=" is false. Ordering two NILs falls through
        // to the error.
        if (c == Cmp::ExactEq || c == Cmp::Eq || c == Cmp::Ne) return c != Cmp::Ne;
        break;
      default: break;
    }
  } else if (a.isNil() || b.isNil()) {
    // Testing against NIL for (in)equality is allowed and never matches.
    if (c == Cmp::ExactEq || c == Cmp::Eq) return false;
    if (c == Cmp::Ne) return true;
  }
  // Reached for mixed kinds that are not a NIL equality test, for ordering against NIL, and for
  // kinds with no comparer. For example, "<" raises subcode 1073.
  CmpInfo info = cmpInfo(c);
  argumentError(rt, info.subCode, info.op, false, {a, b});
  // The `false` result only satisfies the signature once the error has been raised.
  return false;
}

}  // namespace

bool EQ(Runtime& rt, const Value& a, const Value& b) { return compareValues(rt, Cmp::Eq, a, b); }
bool EXACTEQ(Runtime& rt, const Value& a, const Value& b) { return compareValues(rt, Cmp::ExactEq, a, b); }
bool NE(Runtime& rt, const Value& a, const Value& b) { return compareValues(rt, Cmp::Ne, a, b); }
bool LT(Runtime& rt, const Value& a, const Value& b) { return compareValues(rt, Cmp::Lt, a, b); }
bool LE(Runtime& rt, const Value& a, const Value& b) { return compareValues(rt, Cmp::Le, a, b); }
bool GT(Runtime& rt, const Value& a, const Value& b) { return compareValues(rt, Cmp::Gt, a, b); }
bool GE(Runtime& rt, const Value& a, const Value& b) { return compareValues(rt, Cmp::Ge, a, b); }

}  // namespace qb
