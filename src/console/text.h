// Text operations on byte strings (code page 437; any byte, NUL and 0x1A
// included, is ordinary; only a-z and A-Z change case) and text comparison:
// "=" with the prefix rule (every text equals the empty text on its right),
// "==" whole texts, "<" and ">" on unsigned bytes over the shorter length
// where the left text is less only when it is the shorter one. No locale.
//
// Each operation exists on plain strings and, for procedures, on values with
// the argument checks that raise BASE "Argument error" with its subcode.
#pragma once

#include <string>
#include <string_view>

#include "console/value.h"

namespace qb {

class Runtime;

// Allocation-free forms for hot loops: views into `s`.
std::string_view trimView(std::string_view s);   // TRIM
std::string_view ltrimView(std::string_view s);  // LTRIM
std::string_view substrView(std::string_view s, int64_t start);
std::string_view substrView(std::string_view s, int64_t start, int64_t len);
// The first n bytes of s ending at a whole UTF-8 character: where the cut at
// n would split a valid UTF-8 sequence (2, 3 or 4 bytes; no overlong form, no
// surrogate, nothing above U+10FFFF), the whole sequence is left out. Bytes
// that are not valid UTF-8 are cut as bytes. The whole of s when it has n
// bytes or fewer. Looks at most 3 bytes back from the cut and 3 past it.
std::string_view utf8Cut(std::string_view s, size_t n);

std::string TRIM(std::string_view s);   // trailing 0x20 only
std::string LTRIM(std::string_view s);  // leading blanks, TAB, LF, CR
std::string SUBSTR(std::string_view s, int64_t start);
std::string SUBSTR(std::string_view s, int64_t start, int64_t len);
int64_t AT(std::string_view t, std::string_view s);
int64_t RAT(std::string_view t, std::string_view s);
std::string STRTRAN(std::string_view s, std::string_view t, std::string_view r);
std::string UPPER(std::string_view s);
std::string LOWER(std::string_view s);
std::string SPACE(int64_t n);
bool CONTAINS(std::string_view t, std::string_view s);  // t $ s

// Comparison outcome of a (left) against b (right): -1 less, 0 equal, 1 greater.
int compareText(std::string_view a, std::string_view b);
inline bool textEq(std::string_view a, std::string_view b) { return compareText(a, b) == 0; }  // =
inline bool textExact(std::string_view a, std::string_view b) { return a == b; }                // ==

// Value forms with the argument errors (subcodes 1100 TRIM, 1101 LTRIM, 1110
// SUBSTR, 1108 AT, 1126 STRTRAN, 1102 UPPER, 1103 LOWER, 1105 SPACE, 1111 LEN,
// 1109 $). RAT gives 0 for non-texts.
Value TRIM(Runtime& rt, const Value& s);
Value LTRIM(Runtime& rt, const Value& s);
Value SUBSTR(Runtime& rt, const Value& s, const Value& start, const Value& len = Value());
Value AT(Runtime& rt, const Value& t, const Value& s);
Value RAT(Runtime& rt, const Value& t, const Value& s);
Value STRTRAN(Runtime& rt, const Value& s, const Value& t, const Value& r);
Value UPPER(Runtime& rt, const Value& s);
Value LOWER(Runtime& rt, const Value& s);
Value SPACE(Runtime& rt, const Value& n);
Value LEN(Runtime& rt, const Value& s);
Value CONTAINS(Runtime& rt, const Value& t, const Value& s);

// Comparison operators on values (texts, numbers, logicals, dates); a text
// against another kind raises "Argument error". EQ is "=", EXACTEQ "==".
bool EQ(Runtime& rt, const Value& a, const Value& b);
bool EXACTEQ(Runtime& rt, const Value& a, const Value& b);
bool NE(Runtime& rt, const Value& a, const Value& b);
bool LT(Runtime& rt, const Value& a, const Value& b);
bool LE(Runtime& rt, const Value& a, const Value& b);
bool GT(Runtime& rt, const Value& a, const Value& b);
bool GE(Runtime& rt, const Value& a, const Value& b);

}  // namespace qb
