/*
 * Checks the console runtime's settings through the SET service. Each test builds a fresh Runtime,
 * changes a setting with SET and reads it back, either from SET's own return value or from the
 * typed accessors on rt.settings. Switch settings accept texts by their leading letters. Numeric
 * settings return the old value and are clamped or rejected, and text settings fall back to
 * defaults. Where an errorHandler is installed it records each raised error, and choosing Quit
 * makes the failing SET throw Unwind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "console/default_error.h"
#include "console/runtime.h"
#include "console/settings.h"

using namespace qb;

namespace {

// One switch case: the value passed to SET, the switch state stored before the call, and the state
// expected after it. The start state matters because a value that is neither on nor off leaves the
// switch as it was.
struct SwitchCase {
  Value value;
  bool start;
  bool expected;
};

TEST(Settings, SwitchValues) {
  // Texts count when they start with "on" or "off" in any case, so "oNwards" turns the switch on
  // and "oFfice" turns it off; "o" and "of" match neither and keep the start state. Logicals set
  // the switch directly, and a number or NIL changes nothing.
  const SwitchCase cases[] = {
      {Value("on"), false, true},     {Value("ON"), false, true},    {Value("oNwards"), false, true},
      {Value(true), false, true},     {Value("o"), false, false},    {Value("yes"), false, false},
      {Value(1), false, false},       {Value(), false, false},       {Value("off"), true, false},
      {Value("OFF"), true, false},    {Value("oFfice"), true, false}, {Value("of"), true, true},
      {Value(false), true, false},
  };
  for (const auto& c : cases) {
    // A fresh Runtime for each case, so no switch state carries over from one case to the next.
    Runtime rt;
    // Stores the switch directly, without going through SET, so the start state is known before
    // the call under test.
    rt.settings.entry(setting::Alternate).sw = c.start;
    SET(rt, setting::Alternate, c.value);
    EXPECT_EQ(rt.settings.alternate(), c.expected);
  }
}

TEST(Settings, Defaults) {
  Runtime rt;
  EXPECT_FALSE(SET(rt, setting::Exact).logical());
  EXPECT_EQ(SET(rt, setting::Decimals).number().i, 2);
  EXPECT_TRUE(SET(rt, setting::Exclusive).logical());
  EXPECT_TRUE(SET(rt, setting::Cancel).logical());
  EXPECT_TRUE(SET(rt, setting::Console).logical());
  EXPECT_EQ(SET(rt, setting::PrintFile).text(), "LPT1");
  EXPECT_EQ(SET(rt, setting::AltFile).text(), "");
  EXPECT_EQ(SET(rt, setting::QvOutLog).text(), "qv_out.log");
  EXPECT_EQ(SET(rt, setting::Color).text(), "W/N,N/W,N/N,N/N,N/W");
  // Setting numbers outside the known ones, zero as well as high numbers, read as NIL instead of
  // raising.
  EXPECT_TRUE(SET(rt, 0).isNil());
  EXPECT_TRUE(SET(rt, 99).isNil());
  EXPECT_TRUE(SET(rt, 118).isNil());
}

TEST(Settings, NumbersReturnOldValueAndRejectNegatives) {
  Runtime rt;
  std::vector<ErrorRecord> seen;
  // The handler records the error and chooses Quit by setting quitRequested and returning false,
  // which makes SET unwind instead of going on.
  rt.errorHandler = [&](Runtime& r, ErrorRecord& e) {
    seen.push_back(e);
    r.quitRequested = true;
    return Value(false);
  };
  // SET returns the value held before the change: 2, the default checked in Defaults, comes back,
  // and 4 is stored.
  EXPECT_EQ(SET(rt, setting::Decimals, Value(4)).number().i, 2);
  EXPECT_EQ(rt.settings.decimals(), 4);
  // A negative number raises an argument error that allows neither retry nor default. The
  // handler's Quit turns it into Unwind, and the stored value stays 4.
  EXPECT_THROW(SET(rt, setting::Decimals, Value(-1)), Unwind);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].subsystem, "BASE");
  EXPECT_EQ(seen[0].subCode, 2020);
  EXPECT_EQ(seen[0].description, "Argument error");
  EXPECT_EQ(seen[0].operation, "SET");
  EXPECT_FALSE(seen[0].canRetry || seen[0].canDefault);
  EXPECT_EQ(rt.settings.decimals(), 4);
}

// A fractional value out of the integer range (or not a number) must not
// turn into a negative setting.
TEST(Settings, NumbersFromOddFractions) {
  Runtime rt;
  int raised = 0;
  // Counts raises without asking for Quit, so the final check shows that none of the conversions
  // below raised.
  rt.errorHandler = [&](Runtime&, ErrorRecord&) {
    ++raised;
    return Value(false);
  };
  // A fraction of 1e30 is beyond the int64 range and is clamped to its maximum instead of wrapping
  // negative. A NaN becomes 0, and 3.9 truncates to 3.
  SET(rt, setting::Margin, Value(Numeric::fraction(1e30, 0)));
  EXPECT_EQ(rt.settings.num(setting::Margin), std::numeric_limits<int64_t>::max());
  SET(rt, setting::Margin, Value(Numeric::fraction(std::nan(""), 0)));
  EXPECT_EQ(rt.settings.num(setting::Margin), 0);
  SET(rt, setting::Decimals, Value(Numeric::fraction(3.9, 1)));
  EXPECT_EQ(rt.settings.decimals(), 3);
  EXPECT_EQ(raised, 0);
}

TEST(Settings, TypeAheadBounds) {
  Runtime rt;
  // Type-ahead sizes are clamped into 16 to 4096, except 0, which is kept: 5 becomes 16 and 5000
  // becomes 4096.
  SET(rt, setting::TypeAhead, Value(5));
  EXPECT_EQ(rt.settings.num(setting::TypeAhead), 16);
  SET(rt, setting::TypeAhead, Value(5000));
  EXPECT_EQ(rt.settings.num(setting::TypeAhead), 4096);
  SET(rt, setting::TypeAhead, Value(0));
  EXPECT_EQ(rt.settings.num(setting::TypeAhead), 0);
}

TEST(Settings, TextsAndDevice) {
  Runtime rt;
  // "printer" selects the printer and "SCREEN" deselects it. A NIL path is stored as an empty
  // text, and the unknown language "XX" falls back to "EN".
  SET(rt, setting::Device, Value("printer"));
  EXPECT_TRUE(rt.settings.deviceIsPrinter());
  SET(rt, setting::Device, Value("SCREEN"));
  EXPECT_FALSE(rt.settings.deviceIsPrinter());
  SET(rt, setting::Path, Value());
  EXPECT_EQ(rt.settings.text(setting::Path), "");
  SET(rt, setting::Language, Value("XX"));
  EXPECT_EQ(rt.settings.text(setting::Language), "EN");
}

}  // namespace
