// Text operations and comparison: edge behaviour on bytes, and the argument
// errors of the value forms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console/runtime.h"
#include "console/text.h"
#include "support/test_support.h"
#include "support/utf8_text.h"

namespace {

using qb::Value;
using namespace std::string_literals;

// A runtime whose handler records each error and chooses "Quit".
struct Recorder {
  // Each Recorder owns its runtime, so a case sees only its own errors and call levels.
  qb::Runtime rt;
  std::vector<qb::ErrorRecord> seen;
  std::vector<std::string> level;  // innermost call level while handling
  Recorder() {
    rt.errorHandler = [this](qb::Runtime& r, qb::ErrorRecord& e) {
      seen.push_back(e);
      // Takes the name of the innermost call level at the moment of the error, or an empty text
      // when no level is open. This lets a test check whether the raising form pushed a level of
      // its own.
      level.push_back(r.calls.depth() ? r.calls.level(0)->name : std::string());
      // Choosing Quit makes the raising call throw Unwind out to the test.
      r.quitRequested = true;
      return Value(false);
    };
  }
};

TEST(Text, TrimRemovesOnlyItsOwnBlanks) {
  // Each case gives the input, the expected TRIM and the expected LTRIM. TRIM drops only trailing
  // spaces, so a trailing tab or a NUL stays. LTRIM drops leading spaces, tabs, CRs and LFs.
  struct Case {
    std::string in, trim, ltrim;
  } cases[] = {
      {"ab  ", "ab", "ab  "},
      {"ab\t", "ab\t", "ab\t"},
      {"\t\nab", "\t\nab", "ab"},
      {" \r\n\t x ", " \r\n\t x", "x "},
      {"   ", "", ""},
      {"", "", ""},
      {"a\0 "s, "a\0"s, "a\0 "s},
      {"\x1a \xff  ", "\x1a \xff", "\x1a \xff  "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qb::TRIM(c.in), c.trim) << qbtest::hex(c.in);
    EXPECT_EQ(qb::LTRIM(c.in), c.ltrim) << c.in;
    // The view forms must agree byte for byte with the copying forms on every case.
    EXPECT_EQ(qb::trimView(c.in), c.trim);
    EXPECT_EQ(qb::ltrimView(c.in), c.ltrim);
  }
}

TEST(Text, Substr) {
  // Start is 1-based and 0 acts as 1. A negative start counts from the end and is clamped to the
  // first byte when it reaches past it, so -5 on "abc" gives "abc". A start past the end, or a
  // zero or negative length, gives an empty text. The INT64 extremes check that the start and
  // length arithmetic does not overflow.
  struct Case {
    std::string s;
    int64_t start;
    int64_t len;  // -999: absent
    std::string want;
  } cases[] = {
      {"abcdef", 0, -999, "abcdef"},   {"abcdef", 1, -999, "abcdef"},  {"abcdef", 3, 2, "cd"},
      {"abcdef", -2, -999, "ef"},      {"abcdef", -4, 2, "cd"},        {"abc", -5, -999, "abc"},
      {"abc", -3, -999, "abc"},        {"abc", 4, -999, ""},           {"abc", 2, 0, ""},
      {"abc", 2, -1, ""},              {"abc", 3, 100, "c"},           {"abc", 0, 2, "ab"},
      {"", 1, -999, ""},               {"", -1, 5, ""},                {"a\0b"s, 2, 1, "\0"s},
      {"abc", INT64_MIN, -999, "abc"}, {"abc", INT64_MAX, 1, ""},      {"abc", 1, INT64_MAX, "abc"},
  };
  for (const Case& c : cases) {
    // The -999 marker selects the two-argument form, which runs to the end of the text.
    std::string got = c.len == -999 ? qb::SUBSTR(c.s, c.start) : qb::SUBSTR(c.s, c.start, c.len);
    EXPECT_EQ(got, c.want) << c.s << " from " << c.start << " for " << c.len;
  }
}

TEST(Text, AtAndRat) {
  // AT gives the 1-based position of the first occurrence and RAT that of the last, with 0 when
  // absent. An empty target is never found, and RAT also finds overlapping matches, so "aa" in
  // "aaaa" is last found at 3.
  struct Case {
    std::string t, s;
    int64_t at, rat;
  } cases[] = {
      {"bc", "abcbc", 2, 4}, {"x", "abc", 0, 0},  {"", "abc", 0, 0},       {"", "", 0, 0},
      {"abcd", "abc", 0, 0}, {"a", "", 0, 0},     {"abc", "abc", 1, 1},    {"\0"s, "a\0b\0"s, 2, 4},
      {"\xe9", "caf\xe9", 4, 4}, {"aa", "aaaa", 1, 3}, {"\x1a", "\x1a\x1a", 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qb::AT(c.t, c.s), c.at) << c.t << " in " << c.s;
    EXPECT_EQ(qb::RAT(c.t, c.s), c.rat) << c.t << " in " << c.s;
  }
}

// The idioms the procedures build on AT and RAT with SUBSTR.
TEST(Text, CutsAroundAtAndRat) {
  const std::string s = "Smith J";
  // absent is 0 when there is no comma. The first SUBSTR then asks for length -1 and yields an
  // empty text, and the second starts at 1 and yields the whole text.
  int64_t absent = qb::AT(",", s);
  EXPECT_EQ(qb::SUBSTR(s, 1, absent - 1), "");
  EXPECT_EQ(qb::SUBSTR(s, absent + 1), s);
  const std::string t = "a,b,";
  // The last comma is at 4, the final byte, so the text after it starts at 5 and is empty. The
  // first comma is at 2, so one byte comes before it.
  EXPECT_EQ(qb::SUBSTR(t, qb::RAT(",", t) + 1), "");
  EXPECT_EQ(qb::SUBSTR(t, 1, qb::AT(",", t) - 1), "a");
}

// A cut at n bytes ends at a whole UTF-8 character: a valid sequence that
// the cut would split is left out whole, wherever the cut falls in it.
TEST(Utf8Cut, AValidSequenceIsNeverSplit) {
  const char* characters[] = {
      "\xC2\x80",          // U+0080, the first of two bytes
      "\xC3\xA9",          // e acute
      "\xDF\xBF",          // U+07FF
      "\xE0\xA0\x80",      // U+0800, the first of three bytes
      "\xE4\xB8\xAD",      // a Chinese character
      "\xEA\xB0\x80",      // a Hangul syllable
      "\xED\x9F\xBF",      // U+D7FF, below the surrogates
      "\xEE\x80\x80",      // U+E000, above them
      "\xEF\xBF\xBF",      // U+FFFF
      "\xF0\x90\x80\x80",  // U+10000, the first of four bytes
      "\xF0\x9F\x98\x80",  // an emoji
      "\xF4\x8F\xBF\xBF",  // U+10FFFF, the last
  };
  // Copying each character into a std::string gives its byte length for the bounds below.
  for (const std::string c : characters) {
    const std::string s = "ab" + c + "yz";
    // n runs one past the text's size, so a cut longer than the text is also checked; substr then
    // returns the whole text.
    for (size_t n = 0; n <= s.size() + 1; ++n) {
      // A cut falls inside the character when it keeps its lead byte but not all of its bytes. For
      // a three-byte character at offset 2, cuts at 3 and 4 are inside and must stop at "ab",
      // while cuts at 2 and 5 fall on its edges.
      const bool inside = n > 2 && n < 2 + c.size();
      EXPECT_EQ(qb::utf8Cut(s, n), inside ? "ab" : s.substr(0, n)) << qbtest::hex(c) << " cut at " << n;
    }
  }
}

// Bytes that are not valid UTF-8 are cut as bytes.
TEST(Utf8Cut, InvalidBytesAreCutAsBytes) {
  // Each case holds a description printed on failure, the text, the cut and the expected prefix. A
  // byte that does not start a valid complete sequence counts as one character of its own, so the
  // cut may stop right after it.
  struct Case {
    const char* what;
    std::string s;
    size_t n;
    std::string want;
  } cases[] = {
      {"ASCII", "abcdef", 3, "abc"},
      {"shorter than the cut, an incomplete character at its end", "ab\xE4\xB8", 9, "ab\xE4\xB8"},
      {"exactly the cut", "ab\xE4\xB8", 4, "ab\xE4\xB8"},
      {"a character cut off by the text's end", "ab\xE4\xB8", 3, "ab\xE4"},
      {"a character interrupted by ASCII", "ab\xE4\xB8z", 3, "ab\xE4"},
      {"continuation bytes without a lead", "ab\x80\x80\x80\x80z", 4, "ab\x80\x80"},
      {"more continuation bytes than a character has", "\xE4\xB8\xAD\xAD\xAD", 4, "\xE4\xB8\xAD\xAD"},
      {"a whole character, then a stray continuation byte", "\xC3\xA9\x80z", 2, "\xC3\xA9"},
      {"overlong two bytes", "ab\xC0\x80", 3, "ab\xC0"},
      {"overlong two bytes, C1", "ab\xC1\xBF", 3, "ab\xC1"},
      {"overlong three bytes", "ab\xE0\x9F\xBF", 4, "ab\xE0\x9F"},
      {"a surrogate", "ab\xED\xA0\x80", 3, "ab\xED"},
      {"overlong four bytes", "ab\xF0\x8F\xBF\xBF", 5, "ab\xF0\x8F\xBF"},
      {"above U+10FFFF", "ab\xF4\x90\x80\x80", 3, "ab\xF4"},
      {"F5 leads nothing", "ab\xF5\x80\x80\x80", 4, "ab\xF5\x80"},
      {"FE and FF", "\xFE\xFF\x80", 2, "\xFE\xFF"},
      {"code page 437 box drawing is cut as UTF-8 when it reads as UTF-8", "a\xC3\xA9", 2, "a"},
      {"a cut at 0 before a continuation byte", "\xA9", 0, ""},
      {"a cut at 0 inside nothing", "", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(qb::utf8Cut(c.s, c.n), c.want) << c.what;
}

// The cut against the tests' own reading of the text from its start.
TEST(Utf8Cut, AgreesWithAReadingFromTheStart) {
  // Whole valid characters mixed with byte runs of the invalid kinds the previous test lists, so
  // random joins give both valid and broken sequences, including at the joins.
  const std::string pieces[] = {"a", " ", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\x80", "\xBF", "\xC3",
                                "\xE4\xB8", "\xF0\x9F", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xFF"};
  // A fixed seed makes the 2000 rounds build the same texts on every run, so a failure can be
  // reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    // From 0 to 11 pieces per text, so the empty text is covered too.
    for (size_t k = rng() % 12; k > 0; --k) s += pieces[rng() % std::size(pieces)];
    // Every cut from 0 to the full length is compared with the reference prefix. ASSERT stops at
    // the first disagreement, so one bad text does not flood the output.
    for (size_t n = 0; n <= s.size(); ++n)
      ASSERT_EQ(qb::utf8Cut(s, n), qbtest::wholeUtf8Prefix(s, n)) << qbtest::hex(s) << " at " << n;
  }
}

TEST(Text, StrtranMakesOnePassWithoutOverlap) {
  // Matches are replaced left to right without overlap, and the result is not scanned again. "aaa"
  // has one match at its start, giving "a" plus the leftover "a", and replacing "ab" with "abab"
  // does not loop. An empty search text leaves the input unchanged.
  struct Case {
    std::string s, t, r, want;
  } cases[] = {
      {"aaaa", "aa", "a", "aa"},
      {"aaa", "aa", "a", "aa"},
      {"a,,b", ",", "", "ab"},
      {"ab", "abc", "x", "ab"},
      {"abc", "", "x", "abc"},
      {",,,", ",", "", ""},
      {"abab", "ab", "abab", "abababab"},
      {"x\0y\0"s, "\0"s, "-", "x-y-"},
      {"no match", "zz", "y", "no match"},
      {"aXbXc", "X", "<>", "a<>b<>c"},
  };
  for (const Case& c : cases) EXPECT_EQ(qb::STRTRAN(c.s, c.t, c.r), c.want) << c.s;
  // Collapsing blanks by halves: a run of n blanks becomes ceil(n/2).
  for (int n = 1; n <= 9; ++n)
    EXPECT_EQ(qb::STRTRAN("a" + std::string(n, ' ') + "b", "  ", " "), "a" + std::string((n + 1) / 2, ' ') + "b")
        << n;
}

TEST(Text, CaseChangesOnlyAsciiLetters) {
  std::string all;
  // All 256 byte values in order, so index b holds byte b.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string up = qb::UPPER(all), low = qb::LOWER(all);
  ASSERT_EQ(up.size(), 256u);
  ASSERT_EQ(low.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    unsigned char u = static_cast<unsigned char>(up[b]), l = static_cast<unsigned char>(low[b]);
    // Only a to z and A to Z move, by 32. Every byte outside those ranges, including those from
    // 128 up, must come back unchanged.
    EXPECT_EQ(u, (b >= 'a' && b <= 'z') ? b - 32 : b) << b;
    EXPECT_EQ(l, (b >= 'A' && b <= 'Z') ? b + 32 : b) << b;
  }
}

TEST(Text, SpaceAndContains) {
  EXPECT_EQ(qb::SPACE(3), "   ");
  EXPECT_EQ(qb::SPACE(0), "");
  // A negative count gives an empty text, not an error.
  EXPECT_EQ(qb::SPACE(-5), "");
  // CONTAINS(t, s) asks whether t occurs in s. An empty t is never contained, even in an empty s,
  // and a NUL byte is matched like any other byte.
  struct Case {
    std::string t, s;
    bool want;
  } cases[] = {
      {"", "abc", false},  {"", "", false},           {"|||", "a|||b", true}, {"|||", "||", false},
      {"|||", "|| |", false}, {"abcd", "abc", false}, {"\0"s, "a\0"s, true},  {"b", "abc", true},
  };
  for (const Case& c : cases) EXPECT_EQ(qb::CONTAINS(c.t, c.s), c.want) << c.t << " $ " << c.s;
}

TEST(Text, ComparisonPrefixRule) {
  // compareText looks only at as many bytes as the right text has. When the right text is a prefix
  // of the left they compare equal ("PT J" against "PT" is 0), but a shorter left text is less.
  // Bytes compare unsigned, so 0x80 sorts above "z", and NUL is an ordinary byte.
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"PT J", "PT", 0},   {"PT", "PT J", -1}, {"abc", "", 0},   {"", "abc", -1}, {"", "", 0},
      {"abc", "abd", -1},  {"abd", "abc", 1},  {"b", "abc", 1},  {"ab", "ab", 0},
      {" x", " ", 0},      {"\x1f", " ", -1},  {"\x80", "z", 1}, {"\xff", "\x01", 1},
      {"a\0"s, "a"s, 0},   {"a"s, "a\0"s, -1}, {"\0"s, ""s, 0},  {"A", "a", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(qb::compareText(c.a, c.b), c.want) << c.a << " vs " << c.b;
  // textEq keeps the same prefix rule, while textExact needs equal lengths and bytes, so a
  // trailing blank makes "ab " differ from "ab".
  EXPECT_TRUE(qb::textEq("PT J", "PT"));
  EXPECT_FALSE(qb::textExact("PT J", "PT"));
  EXPECT_TRUE(qb::textExact("a\0b"s, "a\0b"s));
  EXPECT_FALSE(qb::textExact("ab ", "ab"));
}

// TRIM(x) < " " holds exactly for an empty text or one starting below 32,
// TRIM(x) > " " exactly for one starting above 32.
TEST(Text, HasTextTestAgainstOneBlank) {
  for (int b = 0; b < 256; ++b) {
    // The tails are empty, a letter, trailing blanks, or a blank then a letter. TRIM strips only
    // the trailing blanks, so a space followed by blanks trims to an empty text.
    for (const std::string& tail : {""s, "x"s, "  "s, " y"s}) {
      std::string x = std::string(1, static_cast<char>(b)) + tail;
      std::string t = qb::TRIM(x);
      unsigned char first = t.empty() ? 0 : static_cast<unsigned char>(t[0]);
      // Under the prefix rule, comparing against one blank depends only on the trimmed text's
      // first byte. An empty text is less, 32 compares equal, a lower byte is less and a higher
      // one is greater.
      EXPECT_EQ(qb::compareText(t, " ") < 0, t.empty() || first < 32) << b;
      EXPECT_EQ(qb::compareText(t, " ") > 0, !t.empty() && first > 32) << b;
    }
  }
}

TEST(TextValues, FormsReturnTheirResults) {
  qb::Runtime rt;
  EXPECT_EQ(qb::TRIM(rt, Value("ab  ")).text(), "ab");
  EXPECT_EQ(qb::LTRIM(rt, Value("\tab")).text(), "ab");
  EXPECT_EQ(qb::SUBSTR(rt, Value("abcdef"), Value(3), Value(2)).text(), "cd");
  EXPECT_EQ(qb::SUBSTR(rt, Value("abcdef"), Value(-2)).text(), "ef");
  // A fractional start of 2.9 truncates to 2, giving "bcdef".
  EXPECT_EQ(qb::SUBSTR(rt, Value("abcdef"), Value(qb::Numeric::fraction(2.9, 1))).text(), "bcdef");
  EXPECT_EQ(qb::AT(rt, Value("c"), Value("abc")).number().i, 3);
  EXPECT_EQ(qb::RAT(rt, Value("b"), Value("abcb")).number().i, 4);
  // RAT with a non-text target answers 0 without raising, whereas AT raises for the same mismatch
  // in the next test.
  EXPECT_EQ(qb::RAT(rt, Value(1), Value("abc")).number().i, 0);  // no error
  EXPECT_EQ(qb::RAT(rt, Value("a"), Value()).number().i, 0);
  EXPECT_EQ(qb::STRTRAN(rt, Value("a,b"), Value(","), Value(";")).text(), "a;b");
  EXPECT_EQ(qb::UPPER(rt, Value("ab\xe9")).text(), "AB\xe9");
  EXPECT_EQ(qb::LOWER(rt, Value("AB\xc9")).text(), "ab\xc9");
  EXPECT_EQ(qb::SPACE(rt, Value(2)).text(), "  ");
  // LEN counts bytes, the embedded NUL included, and returns a whole number whose width field is
  // 10.
  Value len = qb::LEN(rt, Value("a\0b"s));
  EXPECT_TRUE(len.number().whole);
  EXPECT_EQ(len.number().i, 3);
  EXPECT_EQ(len.number().width, 10);
  EXPECT_TRUE(qb::CONTAINS(rt, Value("|||"), Value("x|||")).logical());
  EXPECT_FALSE(qb::CONTAINS(rt, Value(""), Value("x")).logical());
}

TEST(TextValues, WrongKindsRaiseArgumentErrors) {
  struct Case {
    const char* name;
    int subCode;
    bool level;  // functions show as a call level, operators do not
    std::function<void(qb::Runtime&)> call;
  } cases[] = {
      {"TRIM", 1100, true, [](qb::Runtime& rt) { qb::TRIM(rt, Value(1)); }},
      {"LTRIM", 1101, true, [](qb::Runtime& rt) { qb::LTRIM(rt, Value()); }},
      {"SUBSTR", 1110, true, [](qb::Runtime& rt) { qb::SUBSTR(rt, Value(1), Value(1)); }},
      {"SUBSTR", 1110, true, [](qb::Runtime& rt) { qb::SUBSTR(rt, Value("a"), Value("1")); }},
      {"SUBSTR", 1110, true, [](qb::Runtime& rt) { qb::SUBSTR(rt, Value("a"), Value(1), Value("2")); }},
      {"AT", 1108, true, [](qb::Runtime& rt) { qb::AT(rt, Value(1), Value("a")); }},
      {"STRTRAN", 1126, true, [](qb::Runtime& rt) { qb::STRTRAN(rt, Value("a"), Value(1), Value("")); }},
      {"UPPER", 1102, true, [](qb::Runtime& rt) { qb::UPPER(rt, Value(true)); }},
      {"LOWER", 1103, true, [](qb::Runtime& rt) { qb::LOWER(rt, Value(1)); }},
      {"SPACE", 1105, true, [](qb::Runtime& rt) { qb::SPACE(rt, Value("3")); }},
      {"LEN", 1111, true, [](qb::Runtime& rt) { qb::LEN(rt, Value(3)); }},
      {"$", 1109, false, [](qb::Runtime& rt) { qb::CONTAINS(rt, Value("a"), Value(1)); }},
      {"=", 1071, false, [](qb::Runtime& rt) { qb::EQ(rt, Value("a"), Value(1)); }},
      {"==", 1070, false, [](qb::Runtime& rt) { qb::EXACTEQ(rt, Value(1), Value("a")); }},
      {"<", 1073, false, [](qb::Runtime& rt) { qb::LT(rt, Value("a"), Value(true)); }},
      {">=", 1076, false, [](qb::Runtime& rt) { qb::GE(rt, Value(), Value(1)); }},
  };
  // A fresh Recorder for each case, so each call sees exactly one error and starts with no call
  // levels.
  for (const Case& c : cases) {
    Recorder r;
    // The handler's Quit turns each argument error into an Unwind out of the call.
    EXPECT_THROW(c.call(r.rt), qb::Unwind) << c.name;
    ASSERT_EQ(r.seen.size(), 1u) << c.name;
    const qb::ErrorRecord& e = r.seen[0];
    EXPECT_EQ(e.subsystem, "BASE");
    EXPECT_EQ(e.subCode, c.subCode) << c.name;
    EXPECT_EQ(e.genCode, 1);
    EXPECT_EQ(e.description, "Argument error");
    EXPECT_EQ(e.operation, c.name);
    EXPECT_FALSE(e.canRetry);
    EXPECT_FALSE(e.canDefault);
    // Every record carries at least one of the arguments that caused the error.
    EXPECT_FALSE(e.args.empty());
    EXPECT_EQ(r.level[0], c.level ? std::string(c.name) : std::string()) << c.name;
    EXPECT_EQ(r.rt.calls.depth(), 0u);  // the level is gone after the unwind
  }
}

TEST(TextValues, ComparisonsByKind) {
  qb::Runtime rt;
  // Texts: "=" with the prefix rule, "==" whole texts.
  EXPECT_TRUE(qb::EQ(rt, Value("PT J"), Value("PT")));
  EXPECT_FALSE(qb::EQ(rt, Value("PT"), Value("PT J")));
  EXPECT_FALSE(qb::EXACTEQ(rt, Value("PT J"), Value("PT")));
  EXPECT_FALSE(qb::NE(rt, Value("abc"), Value("")));
  EXPECT_TRUE(qb::LT(rt, Value(""), Value("a")));
  EXPECT_FALSE(qb::GT(rt, Value(" x"), Value(" ")));
  // Under the prefix rule "ab" against "a" compares equal, so ab <= a holds.
  EXPECT_TRUE(qb::LE(rt, Value("ab"), Value("a")));
  // 0xE9 sorts above "z" because bytes compare unsigned.
  EXPECT_TRUE(qb::GE(rt, Value("\xe9"), Value("z")));
  // Numbers compare their exact values, whole against fractional as doubles.
  EXPECT_TRUE(qb::EQ(rt, Value(2), Value(qb::Numeric::fraction(2.0, 2))));
  EXPECT_TRUE(qb::LT(rt, Value(2), Value(qb::Numeric::fraction(2.0000000001, 2))));
  // 0.30000000000000004 and 0.3 are different doubles, so they compare unequal even though both
  // carry one decimal.
  EXPECT_TRUE(qb::GT(rt, Value(qb::Numeric::fraction(0.30000000000000004, 1)), Value(qb::Numeric::fraction(0.3, 1))));
  Value nan(qb::Numeric::fraction(std::nan(""), 0));
  // NaN is unequal to everything, itself included, and is neither less nor greater than 0.
  EXPECT_FALSE(qb::EQ(rt, nan, nan));
  EXPECT_TRUE(qb::NE(rt, nan, Value(0)));
  EXPECT_FALSE(qb::LT(rt, nan, Value(0)));
  EXPECT_FALSE(qb::GT(rt, nan, Value(0)));
  // Logicals, dates and NIL.
  EXPECT_TRUE(qb::LT(rt, Value(false), Value(true)));
  EXPECT_TRUE(qb::EQ(rt, Value(true), Value(true)));
  // Dates order by year first, so 31 December sorts before the following 1 January.
  EXPECT_TRUE(qb::LT(rt, Value(qb::Date{2020, 12, 31}), Value(qb::Date{2021, 1, 1})));
  EXPECT_TRUE(qb::EQ(rt, Value(), Value()));
  // EQ and NE accept NIL against another kind and answer unequal without raising, while the
  // earlier test shows GE raising for NIL against a number.
  EXPECT_FALSE(qb::EQ(rt, Value("a"), Value()));
  EXPECT_TRUE(qb::NE(rt, Value(), Value(1)));
}

}  // namespace
