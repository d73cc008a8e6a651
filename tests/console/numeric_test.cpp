// Numeric values: the one formatter (through STR and as numeric fields use
// it), VAL, LOG, the arithmetic with each result's width and decimals, and
// the errors of the operators.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "console/default_error.h"
#include "console/numeric.h"
#include "console/runtime.h"

namespace {

using qb::Numeric;
using qb::Value;

// A literal with a point: fractional, width 10, the decimals written.
Value lit(double v, int decimals) {
  // The width is set after construction, so every literal carries width 10 whatever fraction()
  // gives. STR of x alone then writes width, point and decimals: lit(3.14159, 5) comes out as 10 +
  // 1 + 5 = 16 positions.
  Numeric n = Numeric::fraction(v, decimals);
  n.width = 10;
  return Value(n);
}

// Arguments left out are passed as empty Values, which STR takes as not given; only the text of
// its result is compared.
std::string str(qb::Runtime& rt, const Value& x, const Value& w = Value(), const Value& d = Value()) {
  return qb::STR(rt, x, w, d).text();
}

// Keeps every error record the handler is given and answers each with `answer`. When the record
// cannot take a substitute, it sets quitRequested, so the raising call does not go on with that
// answer.
struct Recorder {
  qb::Runtime rt;
  std::vector<qb::ErrorRecord> seen;
  // Whatever is stored here is handed back as the substitute.
  // ZeroDivisorYieldsZeroThroughTheHandler stores 0, and that 0 is the quotient DIV returns.
  Value answer = Value(false);
  Recorder() {
    rt.errorHandler = [this](qb::Runtime& r, qb::ErrorRecord& e) {
      seen.push_back(e);
      if (!e.canSubstitute) r.quitRequested = true;
      return answer;
    };
  }
};

TEST(Str, PrintsAsTheRulesShow) {
  qb::Runtime rt;
  // ERRORSYS is run so that errors raised inside STR and DIV have handling to go to. Without it
  // this test would depend on whatever the bare Runtime does.
  qb::ERRORSYS(rt);
  // Infinities and NaN never fit any width, so they fill the whole field with stars, as the cases
  // further down expect.
  const double inf = std::numeric_limits<double>::infinity();
  // An empty Value for w or d stands for an argument that is left out, not for zero.
  struct Case {
    Value x, w, d;
    std::string want;
  } cases[] = {
      {Value(7), {}, {}, "         7"},
      {lit(3.14159, 5), 10, 2, "      3.14"},
      {lit(2.5, 1), 10, {}, "         3"},
      {lit(-2.5, 1), 10, {}, "        -3"},
      {lit(0.125, 3), 5, 2, " 0.13"},
      {lit(-0.5, 1), 5, 2, "-0.50"},
      {lit(-0.004, 3), 5, 2, " 0.00"},
      {lit(9.999, 3), 4, 2, "****"},
      {lit(9.999, 3), 5, 2, "10.00"},
      {lit(99.5, 1), 2, {}, "**"},
      {Value(1234567), 5, {}, "*****"},
      {Value(-123), 3, {}, "***"},
      {Value(-123), 4, {}, "-123"},
      {lit(0.1235, 4), 15, 3, "          0.124"},
      {lit(1.005, 3), 10, 2, "      1.01"},
      {lit(8.995, 3), 6, 2, "  9.00"},
      {lit(2.675, 3), 6, 2, "  2.68"},
      {lit(0.1990001, 7), 8, 6, "0.199000"},
      {lit(0.1, 1), 25, 20, "   0.10000000000000000000"},
      // A whole-valued double of 20 digits: 16 digits, the 16th rounded by the 17th.
      {lit(12345678901234567890.0, 1), 25, {}, "     12345678901234570000"},
      {lit(-9.996, 3), 5, 2, "*****"},
      {lit(-9.996, 3), 6, 2, "-10.00"},
      {lit(-0.996, 3), 5, 2, "-1.00"},
      {lit(0.4, 1), 3, {}, "  0"},
      {lit(-0.4, 1), 3, {}, "  0"},
      {lit(0.5, 1), 3, {}, "  1"},
      {lit(0.0, 1), 4, 2, "0.00"},
      {lit(-0.05, 2), 4, 1, "-0.1"},
      {lit(-0.05, 2), 3, 1, "***"},  // no room for the sign before "0."
      {Value(5), 6, 2, "  5.00"},
      {Value(-5), 5, 2, "-5.00"},
      {Value(-5), 4, 2, "****"},
      {Value(INT64_MIN), 20, {}, "-9223372036854775808"},
      {lit(inf, 0), 12, 2, "************"},
      {lit(-inf, 0), 6, {}, "******"},
      {lit(std::nan(""), 0), 4, {}, "****"},
      // Width below 1 means 10; decimals below 1 mean none; width 1 ignores decimals.
      {lit(3.7, 1), 0, {}, "         4"},
      {lit(3.7, 1), -3, 2, "      3.70"},
      {lit(3.7, 1), 6, 0, "     4"},
      {lit(3.7, 1), 6, -1, "     4"},
      {lit(3.7, 1), 1, 3, "4"},
      {lit(3.7, 1), lit(6.9, 1), lit(2.2, 1), "  3.70"},  // arguments truncated
      // STR of x alone: width (at most 90) plus the decimals and the point.
      {lit(3.14159, 5), {}, {}, "         3.14159"},
      {Value(1000000000), {}, {}, "          1000000000"},
  };
  // The rounding is half away from zero, and the width is never widened. For example, 9.999 at
  // width 4 with 2 decimals rounds to "10.00", five positions, so four stars are written instead.
  for (const Case& c : cases) {
    std::string got = str(rt, c.x, c.w, c.d);
    // On failure, the value is printed with 30 positions and 20 decimals, so its binary digits can
    // be compared with the expected text.
    EXPECT_EQ(got, c.want) << qb::strOf(c.x.number(), 30, 20);
  }
  // A width beyond the cap is cut to 90 positions, not rejected: 120 asked for gives a
  // 90-character text.
  Numeric wide = Numeric::integer(5);
  wide.width = 120;
  EXPECT_EQ(qb::strOf(wide).size(), 90u);
}

TEST(Str, QuotientsAndLogarithms) {
  qb::Runtime rt;
  qb::ERRORSYS(rt);
  // Division and LOG take their decimals from this setting, so every quotient below is written
  // with two decimals after a width of 10 or 20.
  EXPECT_EQ(rt.settings.decimals(), 2);
  // 1/3 has width 10 and 2 decimals; STR of it alone gives 10 + 1 + 2 = 13 positions.
  EXPECT_EQ(str(rt, qb::DIV(rt, Value(1), Value(3))), "         0.33");
  Value log0 = qb::LOG(rt, Value(0)), log2 = qb::LOG(rt, Value(2));
  // LOG(0) is minus infinity with width 20, and so is the quotient. STR fills 20 + 1 + 2 = 23
  // positions with stars.
  EXPECT_EQ(str(rt, qb::DIV(rt, log0, log2)), std::string(23, '*'));
  EXPECT_EQ(str(rt, qb::DIV(rt, qb::LOG(rt, Value(8)), log2)), "         3.00");
  // log 9 / log 2 is about 3.1699, which rounds half away from zero at the second decimal to 3.17.
  EXPECT_EQ(str(rt, qb::DIV(rt, qb::LOG(rt, Value(9)), log2)), "         3.17");
  // The indicator lines: width 15 with 3 decimals.
  EXPECT_EQ(str(rt, lit(0.4567891, 7), 15, 3), "          0.457");
}

// A numeric field writes through the same formatter with its width and
// decimals; a value that does not fit is reported.
TEST(Format, NumericFieldCases) {
  // W and D are the field's width and decimals, and fits is what formatNumber is expected to
  // return.
  struct Case {
    double v;
    int W, D;
    std::string want;
    bool fits;
  } cases[] = {
      {0.1234565, 8, 6, "0.123457", true},
      {-0.4999, 8, 6, "********", false},
      {-0.0000004, 8, 6, "0.000000", true},
      {12.5, 5, 0, "   13", true},
      {123456.0, 5, 0, "*****", false},
      {1.5, 3, 2, "***", false},  // no position for the integer part
      {7.25, 4, 2, "7.25", true},
  };
  for (const Case& c : cases) {
    // Starting from "leftover" shows that formatNumber replaces the whole string instead of
    // appending to it, on success and on failure alike.
    std::string out = "leftover";
    // The Numeric's own decimals (0 here) do not decide the output; D does. For example, -0.4999
    // with 6 decimals needs "-0.499900", nine positions, so width 8 gets eight stars and false.
    bool fits = qb::formatNumber(Numeric::fraction(c.v, 0), c.W, c.D, out);
    EXPECT_EQ(out, c.want) << c.v;
    EXPECT_EQ(fits, c.fits) << c.v;
  }
  std::string out;
  // A whole value still gets D decimals: 42 at width 6 with 2 decimals is " 42.00".
  EXPECT_TRUE(qb::formatNumber(Numeric::integer(42), 6, 2, out));
  EXPECT_EQ(out, " 42.00");
  // -1000 needs five positions, one more than width 4, so the field is all stars and the call
  // reports false.
  EXPECT_FALSE(qb::formatNumber(Numeric::integer(-1000), 4, 0, out));
  EXPECT_EQ(out, "****");
}

// Round half away from zero at the last position shown, at most 16
// significant digits, exact binary digits otherwise.
TEST(Format, RoundingOnTheBinaryDigits) {
  // Only the written text is checked here; whether the value fit is tested in NumericFieldCases.
  struct Case {
    double v;
    int W, D;
    std::string want;
  } cases[] = {
      {0.015, 6, 2, "  0.02"},   // binary 0.01499999999999999944...: 4 then 9s
      {0.045, 6, 2, "  0.05"},
      {1.0000000000000002, 20, 16, "  1.0000000000000000"},  // 17th digit 2 is not shown
      {0.3333333333333333, 20, 18, "0.333333333333333300"},
      {123456789.123456789, 22, 10, "  123456789.1234568000"},
      {2.4999999999999996, 3, 0, "  3"},  // within the 17th digit of the half
      {2.499999999999, 3, 0, "  2"},
      {-1e-20, 10, 2, "      0.00"},
      {1e-20, 30, 25, "   0.0000000000000000000100000"},
      {9999999999999998.0, 18, 0, "  9999999999999998"},
      {99999999999999999.0, 18, 0, "100000000000000000"},
  };
  for (const Case& c : cases) {
    std::string out;
    // 0.015 is stored just below the half, yet the expected text is 0.02. A 13-digit
    // 2.499999999999 stays 2, while 2.4999999999999996 becomes 3, so the rounding looks at the
    // significant digits the cases list, not at the exact binary value alone.
    qb::formatNumber(Numeric::fraction(c.v, 0), c.W, c.D, out);
    EXPECT_EQ(out, c.want) << c.v;
  }
}

TEST(Val, ReadsTheNumberAtTheStart) {
  // whole, value, width and decimals are the fields of the Numeric that valOf is expected to
  // return for text.
  struct Case {
    std::string text;
    bool whole;
    double value;
    int width, decimals;
  } cases[] = {
      {"  -12.5abc", false, -12.5, 5, 4},
      {"1,234", true, 1, 5, 0},
      {"1e5", true, 1, 3, 0},
      {"abc", true, 0, 3, 0},
      {"", true, 0, 1, 0},
      {"12", true, 12, 2, 0},
      {"  7", true, 7, 3, 0},
      {"\t\r\n7", true, 7, 4, 0},
      {"+3", true, 3, 2, 0},
      {"-0", true, 0, 2, 0},
      {"12.50", false, 12.5, 2, 2},
      {"   12.50", false, 12.5, 5, 2},
      {"-.5", false, -0.5, 2, 1},
      {".5", false, 0.5, 1, 1},
      {"-0.0", false, 0.0, 2, 1},
      {"1.2.3", false, 1.2, 1, 3},
      {"1.", false, 1, 2, 0},  // no decimals: the length of the text
      {"1,5.25", false, 1, 3, 2},  // a later point still gives decimals
      {"0.1234565", false, 0.1234565, 1, 7},
      {"0.12345678901234567890123", false, 0.12345678901234567890123, 1, 23},
      {"12345678901.5", false, 12345678901.5, 20, 1},
      {"9223372036854775807", true, 9223372036854775807.0, 20, 0},  // 19 > 10 positions
      {"9223372036854775808", false, 9223372036854775808.0, 20, 0},
      {"123456789012345678901234567890", false, 1.2345678901234568e29, 20, 0},
      {"*****", true, 0, 5, 0},
  };
  for (const Case& c : cases) {
    // Reading stops at the first character that cannot continue the number: "1,234" gives 1 and
    // "1e5" gives 1. For "  -12.5abc", the width of 5 counts the spaces and sign before the point,
    // and the decimals of 4 count every character after it, digits or not.
    Numeric n = qb::valOf(c.text);
    EXPECT_EQ(n.whole, c.whole) << c.text;
    EXPECT_EQ(n.asDouble(), c.value) << c.text;
    EXPECT_EQ(n.width, c.width) << c.text;
    EXPECT_EQ(n.decimals, c.decimals) << c.text;
  }
  // INT64_MAX is checked through the integer member i, since the double in the table cannot tell
  // it from 2^63.
  EXPECT_EQ(qb::valOf("9223372036854775807").i, INT64_MAX);
  // A leading minus on whole text also lands in i as an exact integer.
  EXPECT_EQ(qb::valOf("-42").i, -42);
}

// What a field or STR wrote reads back as the same text, with the width of
// the part before the point while that is at most 10 positions.
TEST(Val, ReadsBackWhatTheFormatterWrote) {
  const double values[] = {0.123457, 1.01, 2.68, -0.5, 123.456, 3.3333333333, 0.1, 1e-6, 98765.4321};
  for (double v : values)
    for (int d : {1, 2, 3, 6, 10}) {
      for (int before : {8, 12}) {
        // The field is before + 1 + d positions wide, so the point always sits after `before`
        // positions.
        const int W = before + 1 + d;
        std::string text = qb::strOf(Numeric::fraction(v, d), W, d);
        Numeric back = qb::valOf(text);
        // Writing the value read back with the same width and decimals must reproduce the text
        // exactly, not just a close number.
        EXPECT_EQ(qb::strOf(back, W, d), text) << v << " " << d;
        EXPECT_EQ(back.decimals, d);
        // With 8 positions before the point, the width read back is 8; with 12 positions it is 10.
        EXPECT_EQ(back.width, before <= 10 ? before : 10) << text;
      }
    }
}

// The cases show how each result's width and decimals follow from its operands. A sum keeps the
// larger number of decimals (2 and 1 give 2), a product adds them (2 + 1 = 3), division takes the
// Decimals setting, and results past the ten-position bounds get width 20.
TEST(Arithmetic, WidthAndDecimalsByOrigin) {
  qb::Runtime rt;
  qb::ERRORSYS(rt);
  struct Case {
    const char* what;
    Value got;
    bool whole;
    double value;
    int width, decimals;
  } cases[] = {
      {"literal", Value(5), true, 5, 10, 0},
      {"count beyond 9 digits", Value(int64_t(1000000000)), true, 1e9, 20, 0},
      {"negative beyond 9 digits", Value(int64_t(-1000000000)), true, -1e9, 20, 0},
      {"whole sum", qb::ADD(rt, Value(2), Value(3)), true, 5, 10, 0},
      {"whole difference", qb::SUB(rt, Value(2), Value(3)), true, -1, 10, 0},
      {"whole product", qb::MUL(rt, Value(100000), Value(100000)), true, 1e10, 20, 0},
      {"sum leaves 64 bits", qb::ADD(rt, Value(INT64_MAX), Value(1)), false, 9223372036854775808.0, 20, 0},
      {"product leaves 64 bits", qb::MUL(rt, Value(INT64_MAX), Value(2)), false, 18446744073709551614.0, 20, 0},
      {"fractional sum", qb::ADD(rt, lit(1.25, 2), lit(0.1, 1)), false, 1.35, 10, 2},
      {"fractional difference", qb::SUB(rt, Value(1), lit(0.125, 3)), false, 0.875, 10, 3},
      {"fractional product", qb::MUL(rt, lit(1.25, 2), lit(0.1, 1)), false, 0.125, 10, 3},
      {"whole times fractional", qb::MUL(rt, Value(3), lit(1.25, 2)), false, 3.75, 10, 2},
      {"exact division", qb::DIV(rt, Value(4), Value(2)), false, 2, 10, 2},
      {"large quotient", qb::DIV(rt, lit(1e11, 1), Value(2)), false, 5e10, 20, 2},
      {"positive bound", qb::ADD(rt, lit(9999999999.0, 1), Value(0)), false, 9999999999.0, 10, 1},
      {"past positive bound", qb::ADD(rt, lit(9999999999.5, 1), Value(0)), false, 9999999999.5, 20, 1},
      {"negative bound", qb::SUB(rt, lit(-999999999.0, 1), Value(0)), false, -999999999.0, 10, 1},
      {"past negative bound", qb::SUB(rt, lit(-999999999.5, 1), Value(0)), false, -999999999.5, 20, 1},
      {"log", qb::LOG(rt, Value(1)), false, 0, 10, 2},
      {"log of 0", qb::LOG(rt, Value(0)), false, -std::numeric_limits<double>::infinity(), 20, 2},
      {"log of a negative", qb::LOG(rt, lit(-3.5, 1)), false, -std::numeric_limits<double>::infinity(), 20, 2},
      {"val", qb::VAL(rt, Value("  -12.5abc")), false, -12.5, 5, 4},
  };
  for (const Case& c : cases) {
    // The ASSERT stops the case before number() is reached on a value that is not numeric.
    ASSERT_TRUE(c.got.isNumber()) << c.what;
    const Numeric& n = c.got.number();
    EXPECT_EQ(n.whole, c.whole) << c.what;
    EXPECT_EQ(n.asDouble(), c.value) << c.what;
    EXPECT_EQ(n.width, c.width) << c.what;
    EXPECT_EQ(n.decimals, c.decimals) << c.what;
  }
  // Whole sums stay exact beyond the double's 53 bits.
  EXPECT_EQ(qb::ADD(rt, Value(int64_t(9007199254740993)), Value(0)).number().i, 9007199254740993);
  // Division takes the Decimals setting at the time it runs.
  rt.settings.entry(qb::setting::Decimals).num = 5;
  // Once the Decimals setting is 5, the next division made reads it, and so does LOG in the next
  // line.
  EXPECT_EQ(qb::DIV(rt, Value(1), Value(3)).number().decimals, 5);
  EXPECT_EQ(qb::LOG(rt, Value(3)).number().decimals, 5);
  // logOf is given its decimals directly and leaves the value as std::log gives it, exactly.
  EXPECT_EQ(qb::logOf(Numeric::integer(8), 4).d, std::log(8.0));
}

TEST(Arithmetic, ComparesExactValues) {
  // The comparison is by value, not by form: a whole 1 equals a fractional 1.00.
  EXPECT_EQ(qb::compareNum(Numeric::integer(1), Numeric::fraction(1.0, 2)), 0);
  // As doubles, 0.1 + 0.2 is slightly above 0.3, and compareNum reports 1; the decimals are not
  // used to round the values first.
  EXPECT_EQ(qb::compareNum(qb::addNum(Numeric::fraction(0.1, 1), Numeric::fraction(0.2, 1)),
                           Numeric::fraction(0.3, 1)),
            1);
  // These two differ by 1 but share one double, so the comparison must use the 64-bit integers.
  EXPECT_EQ(qb::compareNum(Numeric::integer(INT64_MAX - 1), Numeric::integer(INT64_MAX)), -1);
  // Negative zero compares equal to whole 0.
  EXPECT_EQ(qb::compareNum(Numeric::fraction(-0.0, 0), Numeric::integer(0)), 0);
}

TEST(Arithmetic, ZeroDivisorYieldsZeroThroughTheHandler) {
  qb::Runtime rt;
  qb::ERRORSYS(rt);
  // Each divisor here is zero, whether whole, fractional or negative zero.
  for (const Value& divisor : {Value(0), lit(0.0, 1), lit(-0.0, 1)})
    for (const Value& dividend : {Value(5), Value(0), lit(2.5, 1)}) {
      // Whatever the dividend, the quotient is a whole 0 of width 10, not a fraction with decimals
      // from the setting.
      Value r = qb::DIV(rt, dividend, divisor);
      ASSERT_TRUE(r.isNumber());
      EXPECT_TRUE(r.number().whole);
      EXPECT_EQ(r.number().i, 0);
      EXPECT_EQ(r.number().width, 10);
      EXPECT_EQ(qb::STR(rt, r).text(), "         0");
    }

  Recorder rec;
  // Value(0) becomes the result, since the record below allows a substitute.
  rec.answer = Value(0);
  Value r = qb::DIV(rec.rt, Value(5), Value(0));
  ASSERT_EQ(rec.seen.size(), 1u);
  const qb::ErrorRecord& e = rec.seen[0];
  EXPECT_EQ(e.subsystem, "BASE");
  EXPECT_EQ(e.subCode, 1340);
  EXPECT_EQ(e.genCode, 5);
  EXPECT_EQ(e.description, "Zero divisor");
  EXPECT_EQ(e.operation, "/");
  EXPECT_TRUE(e.canSubstitute);
  // Both operands are carried in the record, the dividend first.
  ASSERT_EQ(e.args.size(), 2u);
  EXPECT_EQ(e.args[0].number().i, 5);
  EXPECT_EQ(e.args[1].number().i, 0);
  EXPECT_EQ(r.number().i, 0);
}

TEST(Arithmetic, TextsJoinAndWrongKindsRaise) {
  qb::Runtime rt;
  // The left operand is built from a C string and gives only "ab". The right one has an explicit
  // length of 3 and keeps its NUL, so the joined text is five bytes long.
  EXPECT_EQ(qb::ADD(rt, Value("ab\0"), Value(std::string("c\0d", 3))).text(), std::string("abc\0d", 5));

  struct Case {
    const char* op;
    int subCode;
    bool function;
    // function is true for LOG, VAL and STR, which are expected to be the innermost call level
    // when the error is raised; for the operators, no level is expected.
    std::function<void(qb::Runtime&)> call;
  } cases[] = {
      {"+", 1081, false, [](qb::Runtime& rt) { qb::ADD(rt, Value("a"), Value(1)); }},
      {"-", 1082, false, [](qb::Runtime& rt) { qb::SUB(rt, Value("a"), Value("b")); }},
      {"*", 1083, false, [](qb::Runtime& rt) { qb::MUL(rt, Value(1), Value()); }},
      {"/", 1084, false, [](qb::Runtime& rt) { qb::DIV(rt, Value(true), Value(0)); }},
      {"LOG", 1095, true, [](qb::Runtime& rt) { qb::LOG(rt, Value("1")); }},
      {"VAL", 1098, true, [](qb::Runtime& rt) { qb::VAL(rt, Value(1)); }},
      {"STR", 1099, true, [](qb::Runtime& rt) { qb::STR(rt, Value("1")); }},
      {"STR", 1099, true, [](qb::Runtime& rt) { qb::STR(rt, Value(1), Value("5")); }},
      {"STR", 1099, true, [](qb::Runtime& rt) { qb::STR(rt, Value(1), Value(5), Value("2")); }},
  };
  for (const Case& c : cases) {
    Recorder r;
    std::string level;
    // The handler notes the innermost call level at the moment of the error, then sets
    // quitRequested, so the operation throws Unwind instead of going on with the false answer.
    r.rt.errorHandler = [&](qb::Runtime& rt, qb::ErrorRecord& e) {
      r.seen.push_back(e);
      level = rt.calls.depth() ? rt.calls.level(0)->name : std::string();
      rt.quitRequested = true;
      return Value(false);
    };
    EXPECT_THROW(c.call(r.rt), qb::Unwind) << c.op;
    ASSERT_EQ(r.seen.size(), 1u) << c.op;
    const qb::ErrorRecord& e = r.seen[0];
    EXPECT_EQ(e.subsystem, "BASE");
    EXPECT_EQ(e.subCode, c.subCode) << c.op;
    EXPECT_EQ(e.genCode, 1);
    EXPECT_EQ(e.description, "Argument error");
    EXPECT_EQ(e.operation, c.op);
    // Argument errors offer no Retry, Default or substitute, so ending the run is the only way out
    // of them.
    EXPECT_FALSE(e.canRetry || e.canDefault || e.canSubstitute);
    EXPECT_EQ(level, c.function ? std::string(c.op) : std::string()) << c.op;
  }
}

}  // namespace

// A number used as a count, position or area: truncated toward zero, NaN as
// 0, out-of-range values held at the int64 limits (so a huge record number is
// still past the last record, never wrapped or taken as 0).
TEST(Numeric, TruncatedToAnInteger) {
  const int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Numeric n;
    int64_t expected;
  } cases[] = {
      {Numeric::integer(5), 5},
      {Numeric::integer(-7), -7},
      {Numeric::integer(max), max},
      {Numeric::fraction(2.9, 1), 2},
      {Numeric::fraction(-2.9, 1), -2},
      {Numeric::fraction(0.5, 1), 0},
      {Numeric::fraction(-0.5, 1), 0},
      {Numeric::fraction(1e15, 0), 1000000000000000},
      {Numeric::fraction(1e15 + 0.5, 1), 1000000000000000},
      {Numeric::fraction(9.2e18, 0), 9200000000000000000},
      {Numeric::fraction(1e19, 0), max},
      {Numeric::fraction(-1e19, 0), min},
      {Numeric::fraction(9223372036854775807.0, 0), max},  // 2^63: one past the largest
      {Numeric::fraction(-9223372036854775808.0, 0), min},
      {Numeric::fraction(inf, 0), max},
      {Numeric::fraction(-inf, 0), min},
      {Numeric::fraction(std::nan(""), 0), 0},
  };
  // The loop prints n.d on failure. 2^63 and above, and +inf, are held at max; -inf and anything
  // at or below -2^63 are held at min; NaN gives 0.
  for (const Case& c : cases) EXPECT_EQ(qb::truncToInt64(c.n), c.expected) << c.n.d;
}
