#include "console/numeric.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "console/calls.h"
#include "console/errors.h"
#include "console/runtime.h"

namespace qb {

namespace {

Value argumentError(Runtime& rt, int subCode, const char* op, bool isFunction,
                    std::initializer_list<Value> args) {
  raiseArgumentError(rt, subCode, op, isFunction, args);
  return Value();  // not reached: Quit is the only choice
}

int clampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// ---------------------------------------------------------------------------
// The formatter.

// Number of digits after the point in the exact decimal expansion of a finite
// double a >= 0 (0 for a whole value).
int exactFractionDigits(double a) {
  if (a == 0.0) return 0;
  int e = 0;
  double m = std::frexp(a, &e);  // a = m * 2^e, 0.5 <= m < 1
  uint64_t M = static_cast<uint64_t>(std::ldexp(m, 53));  // a = M * 2^(e-53), exact
  int shift = e - 53 + __builtin_ctzll(M);
  return shift >= 0 ? 0 : -shift;
}

bool doesNotFit(int W, std::string& out) {
  out.assign(static_cast<size_t>(std::max(W, 0)), '*');
  return false;
}

bool formatWhole(int64_t v, int W, int D, int P, std::string& out) {
  const bool neg = v < 0;
  const uint64_t mag = neg ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, mag).ptr;
  const int n = static_cast<int>(end - digits);
  if (n + (neg ? 1 : 0) > P) return doesNotFit(W, out);
  out.assign(static_cast<size_t>(W), ' ');
  std::copy(digits, end, out.begin() + (P - n));
  if (neg) out[size_t(P - n - 1)] = '-';
  if (D > 0) {
    out[size_t(P)] = '.';
    std::fill(out.begin() + P + 1, out.end(), '0');
  }
  return true;
}

// A finite double: its exact decimal digits, at most 16 of them significant
// (further positions print as 0), rounded half away from zero at the last
// position kept. When fewer than 16 significant digits show, hidden digits up
// to the 17th significant one that read 4, then only 9s, then a last digit of
// at least 2 count as a half, so that decimals with a trailing 5 that the
// binary form holds just below it (8.995, 2.675, 1.005) still round up.
bool formatFraction(double v, int W, int D, int P, std::string& out) {
  if (!std::isfinite(v)) return doesNotFit(W, out);
  const bool neg = v < 0;
  const double a = std::fabs(v);

  // Exact expansion "III.FFF": up to 309 integer digits and 1074 fraction digits.
  char buf[1500];
  const int prec = exactFractionDigits(a);
  const char* end = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, prec).ptr;
  const char* dot = std::find(static_cast<const char*>(buf), end, '.');
  std::string_view ip(buf, static_cast<size_t>(dot - buf));
  std::string_view fp = dot < end ? std::string_view(dot + 1, static_cast<size_t>(end - dot - 1)) : std::string_view();

  const int n = (ip.size() == 1 && ip[0] == '0') ? 0 : static_cast<int>(ip.size());  // significant integer digits
  if (n > P) return doesNotFit(W, out);
  auto frac = [&](int k) -> char { return k < static_cast<int>(fp.size()) ? fp[size_t(k)] : '0'; };

  out.assign(static_cast<size_t>(W), ' ');
  if (n == 0) out[size_t(P - 1)] = '0';
  else std::copy(ip.begin(), ip.end(), out.begin() + (P - n));
  if (D > 0) {
    out[size_t(P)] = '.';
    for (int k = 0; k < D; ++k) out[size_t(P + 1 + k)] = frac(k);
  }

  // Significant digits, counted from 1 at the first non-zero digit.
  int firstFrac = -1;  // when n == 0: index of the first non-zero fraction digit
  if (n == 0) {
    for (size_t k = 0; k < fp.size(); ++k)
      if (fp[k] != '0') {
        firstFrac = static_cast<int>(k);
        break;
      }
  }
  int shown;  // significant digits shown
  if (n > 0) shown = n + D;
  else shown = (firstFrac >= 0 && firstFrac < D) ? D - firstFrac : 0;
  auto sig = [&](int j) -> int {
    if (n > 0) return (j <= n ? ip[size_t(j - 1)] : frac(j - n - 1)) - '0';
    return frac(firstFrac + j - 1) - '0';
  };
  auto sigPos = [&](int j) -> int {  // position of significant digit j in the text
    if (n > 0) return j <= n ? P - n + j - 1 : P + 1 + (j - n - 1);
    return P + 1 + firstFrac + j - 1;
  };

  const int Z = shown > 0 ? shown - 16 : 0;
  int r;
  int last = W - 1;  // last position kept
  if (shown == 0) {
    r = frac(D) - '0';
  } else if (Z > 0) {
    r = sig(17);
    for (int j = 17; j <= shown; ++j) out[size_t(sigPos(j))] = '0';
    last = sigPos(16);
  } else {
    r = sig(shown + 1);
    if (r == 4 && Z < 0) {
      bool half = true;
      for (int j = shown + 2; j <= 17 && half; ++j) half = j < 17 ? sig(j) == 9 : sig(j) >= 2;
      if (half) r = 5;
    }
  }

  if (r >= 5) {
    int p = last;
    for (;;) {
      if (p < 0) return doesNotFit(W, out);
      char& c = out[size_t(p)];
      if (c == '.') {
        --p;
      } else if (c == ' ') {
        c = '1';
        break;
      } else if (c == '9') {
        c = '0';
        --p;
      } else {
        ++c;
        break;
      }
    }
  }

  if (neg) {
    int f = -1;
    for (int p = 0; p < W; ++p)
      if (out[size_t(p)] >= '1' && out[size_t(p)] <= '9') {
        f = p;
        break;
      }
    if (f >= 0) {  // a value that rounds to zero shows no sign
      const int sp = f < P ? f - 1 : P - 2;
      if (sp < 0) return doesNotFit(W, out);
      out[size_t(sp)] = '-';
    }
  }
  return true;
}

}  // namespace

bool formatNumber(const Numeric& v, int W, int D, std::string& out) {
  if (W < 1) {
    out.clear();
    return false;
  }
  if (D < 0) D = 0;
  const int P = D > 0 ? W - D - 1 : W;  // positions of the integer part
  if (P < 1) return doesNotFit(W, out);
  return v.whole ? formatWhole(v.i, W, D, P, out) : formatFraction(v.d, W, D, P, out);
}

std::string strOf(const Numeric& x) {
  const int D = std::max(x.decimals, 0);
  const int W = std::min(x.width, 90) + (D > 0 ? D + 1 : 0);
  std::string out;
  formatNumber(x, W, D, out);
  return out;
}

std::string strOf(const Numeric& x, int w) {
  std::string out;
  formatNumber(x, w < 1 ? 10 : w, 0, out);
  return out;
}

std::string strOf(const Numeric& x, int w, int d) {
  const int W = w < 1 ? 10 : w;
  const int D = (d < 1 || w == 1) ? 0 : d;
  std::string out;
  formatNumber(x, W, D, out);
  return out;
}

Value STR(Runtime& rt, const Value& x, const Value& w, const Value& d) {
  if (!x.isNumber() || !(w.isNil() || w.isNumber()) || !(d.isNil() || d.isNumber()))
    return argumentError(rt, 1099, "STR", true, {x, w, d});
  if (w.isNil()) return Value(strOf(x.number()));
  const int wi = clampToInt(truncToInt64(w.number()));
  if (d.isNil()) return Value(strOf(x.number(), wi));
  return Value(strOf(x.number(), wi, clampToInt(truncToInt64(d.number()))));
}

// ---------------------------------------------------------------------------
// VAL.

Numeric valOf(std::string_view s) {
  const size_t len = s.size();
  size_t p = 0;
  while (p < len && (s[p] == ' ' || s[p] == '\t' || s[p] == '\r' || s[p] == '\n')) ++p;
  bool neg = false;
  if (p < len && (s[p] == '-' || s[p] == '+')) {
    neg = s[p] == '-';
    ++p;
  }
  const size_t numStart = p;
  size_t dot = std::string_view::npos;
  uint64_t mant = 0;        // all digits read, while they fit
  bool mantExact = true;    // mant holds every digit
  bool wholeOverflow = false;
  int digits = 0, fracDigits = 0;
  constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
  for (; p < len; ++p) {
    const char c = s[p];
    if (c >= '0' && c <= '9') {
      ++digits;
      if (dot != std::string_view::npos) ++fracDigits;
      const uint64_t d = uint64_t(c - '0');
      if (mantExact && mant <= (kMax - d) / 10) {
        mant = mant * 10 + d;
      } else {
        mantExact = false;
        if (dot == std::string_view::npos) wholeOverflow = true;
      }
    } else if (c == '.' && dot == std::string_view::npos) {
      dot = p;
    } else {
      break;
    }
  }
  const size_t stop = p;

  // Decimals: the digits after the point, plus, when the reading stopped
  // early, the bytes after the point (the stopping byte on, or after a later
  // point) to the end of the text.
  int decimals = fracDigits;
  size_t point = dot;
  if (stop < len) {
    if (dot != std::string_view::npos) {
      decimals += static_cast<int>(len - stop);
    } else {
      point = s.find('.', stop);
      if (point != std::string_view::npos) decimals += static_cast<int>(len - point - 1);
    }
  }

  Numeric r;
  r.decimals = decimals;
  r.whole = dot == std::string_view::npos && decimals == 0 && !wholeOverflow;
  if (r.whole) {
    r.i = neg ? -static_cast<int64_t>(mant) : static_cast<int64_t>(mant);
  } else {
    double v = 0.0;
    if (digits > 0) {
      static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
      if (mantExact && mant <= (uint64_t(1) << 53) && fracDigits <= 22) {
        v = static_cast<double>(mant) / kPow10[fracDigits];  // one correctly rounded step
      } else {
        const char* first = s.data() + numStart;
        std::from_chars(first, s.data() + stop, v, std::chars_format::fixed);
      }
    }
    r.d = neg && v != 0.0 ? -v : v;
  }

  // Width: the positions before the point (or before the end of the number).
  const size_t count = point != std::string_view::npos ? point : stop;
  if (count > 10) {
    r.width = r.whole ? Numeric::integer(r.i).width : Numeric::widthByMagnitude(r.d);
  } else if (decimals == 0) {
    r.width = static_cast<int>(std::max<size_t>(len, 1));
  } else {
    r.width = static_cast<int>(std::max<size_t>(count, 1));
    if (count == 1 && !r.whole && r.d < 0) r.width = 2;
  }
  return r;
}

Value VAL(Runtime& rt, const Value& text) {
  if (!text.isText()) return argumentError(rt, 1098, "VAL", true, {text});
  return Value(valOf(text.text()));
}

// ---------------------------------------------------------------------------
// LOG and arithmetic.

Numeric logOf(const Numeric& x, int decimalsSetting) {
  const double v = x.asDouble();
  double r;
  if (v > 0) r = std::log(v);
  else if (v <= 0) r = -std::numeric_limits<double>::infinity();
  else r = v;  // NaN stays NaN
  return Numeric::fraction(r, decimalsSetting);
}

Value LOG(Runtime& rt, const Value& x) {
  if (!x.isNumber()) return argumentError(rt, 1095, "LOG", true, {x});
  return Value(logOf(x.number(), rt.settings.decimals()));
}

Numeric addNum(const Numeric& a, const Numeric& b) {
  if (a.whole && b.whole) {
    int64_t r;
    if (!__builtin_add_overflow(a.i, b.i, &r)) return Numeric::integer(r);
    return Numeric::fraction(static_cast<double>(a.i) + static_cast<double>(b.i), 0);
  }
  return Numeric::fraction(a.asDouble() + b.asDouble(), std::max(a.decimals, b.decimals));
}

Numeric subNum(const Numeric& a, const Numeric& b) {
  if (a.whole && b.whole) {
    int64_t r;
    if (!__builtin_sub_overflow(a.i, b.i, &r)) return Numeric::integer(r);
    return Numeric::fraction(static_cast<double>(a.i) - static_cast<double>(b.i), 0);
  }
  return Numeric::fraction(a.asDouble() - b.asDouble(), std::max(a.decimals, b.decimals));
}

Numeric mulNum(const Numeric& a, const Numeric& b) {
  if (a.whole && b.whole) {
    int64_t r;
    if (!__builtin_mul_overflow(a.i, b.i, &r)) return Numeric::integer(r);
    return Numeric::fraction(static_cast<double>(a.i) * static_cast<double>(b.i), 0);
  }
  const int dec = (a.whole ? 0 : a.decimals) + (b.whole ? 0 : b.decimals);
  return Numeric::fraction(a.asDouble() * b.asDouble(), dec);
}

Numeric divNum(const Numeric& a, const Numeric& b, int decimalsSetting) {
  return Numeric::fraction(a.asDouble() / b.asDouble(), decimalsSetting);
}

namespace {

// Operand check shared by the four operators: numbers pass; anything else is
// "Argument error" with the operator as the operation.
bool numbers(Runtime& rt, const Value& a, const Value& b, int subCode, const char* op) {
  if (a.isNumber() && b.isNumber()) return true;
  argumentError(rt, subCode, op, false, {a, b});
  return false;
}

}  // namespace

Value ADD(Runtime& rt, const Value& a, const Value& b) {
  if (a.isText() && b.isText()) {
    std::string r;
    r.reserve(a.text().size() + b.text().size());
    r.append(a.text()).append(b.text());
    return Value(std::move(r));
  }
  if (!numbers(rt, a, b, 1081, "+")) return Value();
  return Value(addNum(a.number(), b.number()));
}

Value SUB(Runtime& rt, const Value& a, const Value& b) {
  if (!numbers(rt, a, b, 1082, "-")) return Value();
  return Value(subNum(a.number(), b.number()));
}

Value MUL(Runtime& rt, const Value& a, const Value& b) {
  if (!numbers(rt, a, b, 1083, "*")) return Value();
  return Value(mulNum(a.number(), b.number()));
}

Value DIV(Runtime& rt, const Value& a, const Value& b) {
  if (!numbers(rt, a, b, 1084, "/")) return Value();
  if (b.number().isZero()) {
    ErrorRecord e = makeError("BASE", 1340, gen::ZeroDiv, "/");
    e.args = {a, b};
    return launchForValue(rt, e);
  }
  return Value(divNum(a.number(), b.number(), rt.settings.decimals()));
}

int64_t truncToInt64(const Numeric& n) {
  if (n.whole) return n.i;
  const double d = n.d;
  if (d != d) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

int compareNum(const Numeric& a, const Numeric& b) {
  if (a.whole && b.whole) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
  const double x = a.asDouble(), y = b.asDouble();
  if (x < y) return -1;
  if (x == y) return 0;
  return 1;  // greater, or unordered (NaN)
}

}  // namespace qb
