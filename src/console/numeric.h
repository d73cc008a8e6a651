// Numeric values: arithmetic with the widths and decimals each operation
// gives its result, comparison, LOG, VAL, STR, and the one number formatter
// that STR and every numeric field share (right-aligned in W characters with
// D decimals, at most 16 significant digits, half away from zero on the
// exact decimal digits of the binary value; W asterisks when the value, or an
// infinity, does not fit).
#pragma once

#include <string>
#include <string_view>

#include "console/value.h"

namespace qb {

class Runtime;

// The formatter. Writes exactly W characters into `out`; returns false (and W
// asterisks) when the value does not fit.
bool formatNumber(const Numeric& v, int W, int D, std::string& out);

// STR without the runtime (arguments already numbers): STR(x), STR(x, w),
// STR(x, w, d).
std::string strOf(const Numeric& x);
std::string strOf(const Numeric& x, int w);
std::string strOf(const Numeric& x, int w, int d);

// STR with argument checks (BASE/1099 "Argument error" on wrong kinds).
// Absent optional arguments are Nil values.
Value STR(Runtime& rt, const Value& x, const Value& w = Value(), const Value& d = Value());

// VAL's reading of a number from text (also the numeric field read).
Numeric valOf(std::string_view text);
Value VAL(Runtime& rt, const Value& text);  // BASE/1098 on a non-text

// LOG: natural logarithm; 0 and negatives give minus infinity (width 20).
Numeric logOf(const Numeric& x, int decimalsSetting);
Value LOG(Runtime& rt, const Value& x);  // BASE/1095 on a non-number

// Arithmetic on numbers with the result's width and decimals.
Numeric addNum(const Numeric& a, const Numeric& b);
Numeric subNum(const Numeric& a, const Numeric& b);
Numeric mulNum(const Numeric& a, const Numeric& b);
// Division; the caller handles a zero divisor (see DIV below).
Numeric divNum(const Numeric& a, const Numeric& b, int decimalsSetting);

// Operators on values: "+" joins texts; a text with a number raises BASE/1081
// (+), 1082 (-), 1083 (*), 1084 (/). Division by zero raises BASE/1340 "Zero
// divisor", which the default handler substitutes by 0.
Value ADD(Runtime& rt, const Value& a, const Value& b);
Value SUB(Runtime& rt, const Value& a, const Value& b);
Value MUL(Runtime& rt, const Value& a, const Value& b);
Value DIV(Runtime& rt, const Value& a, const Value& b);

// A number used as a count or position: whole numbers as they are, fractional
// ones truncated toward zero (NaN gives 0, infinities the int64 limits).
int64_t truncToInt64(const Numeric& n);

// Exact comparison of two numbers' values (-1, 0, 1); NaN compares unordered
// as 1.
int compareNum(const Numeric& a, const Numeric& b);

}  // namespace qb
