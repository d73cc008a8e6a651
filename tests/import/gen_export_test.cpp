// The synthetic export generator (tools/gen-export) and the normalization of
// what it writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "import/normalize.h"
#include "support/list_pieces.h"
#include "support/test_support.h"

namespace {

using std::string;

// Splits on eol; a trailing eol gives a final empty element, so "a\nb\n" becomes {"a", "b", ""}.
std::vector<string> lines(const string& s, const string& eol) {
  std::vector<string> out;
  size_t start = 0;
  for (size_t i; (i = s.find(eol, start)) != string::npos; start = i + eol.size()) out.push_back(s.substr(start, i - start));
  out.push_back(s.substr(start));
  return out;
}

// UTF-8 characters: bytes that are not continuation bytes.
size_t characters(const string& s) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx only continue a character, so "é" (C3 A9) counts as 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// A fixed record count and seed make the output repeatable; output is discarded, and true means
// only that the exit status was 0.
bool generate(const string& out, const string& options) {
  string cmd = "python3 " + string(QB_SOURCE_DIR) + "/tools/gen-export --records 300 --seed 9 --out " + out + " " +
               options + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(GenExport, DeterministicRealisticAndNormalizable) {
  // The generator is a Python script, so without python3 the test is skipped.
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  qbtest::Scratch dir;
  ASSERT_TRUE(generate(dir.file("a.txt"), "--crlf --bom"));
  ASSERT_TRUE(generate(dir.file("b.txt"), "--crlf --bom"));
  ASSERT_TRUE(generate(dir.file("lf.txt"), ""));
  const string crlf = dir.read("a.txt");
  EXPECT_EQ(crlf, dir.read("b.txt")) << "same seed, same bytes";
  const string lf = dir.read("lf.txt");
  // rfind(…, 0) == 0 tests for a prefix; the CRLF file must begin with the byte-order mark EF BB
  // BF.
  ASSERT_EQ(crlf.rfind("\xEF\xBB\xBF" "FN Clarivate Analytics Web of Science\r\nVR 1.0\r\nPT J\r\n", 0), 0u);
  ASSERT_EQ(lf.rfind("FN Clarivate Analytics Web of Science\nVR 1.0\nPT J\n", 0), 0u);
  string lfAsCrlf;
  for (char c : lf) lfAsCrlf += c == '\n' ? string("\r\n") : string(1, c);
  // substr(3) drops the three mark bytes; apart from them, the two files differ only in LF versus
  // CR LF.
  EXPECT_EQ(crlf.substr(3), lfAsCrlf) << "the options change only the line ends and the mark";

  std::set<string> known;
  {
    std::istringstream cats(qbtest::readFile(string(QB_SOURCE_DIR) + "/tools/categories.txt"));
    for (string c; std::getline(cats, c);)
      if (!c.empty()) known.insert(c);
  }
  ASSERT_GE(known.size(), 60u);

  // Records: PT J ... ER, an empty line; fields wrapped at 75 characters on
  // continuation lines; categories from the list; long abstracts and
  // reference lists; EF at the end.
  std::vector<string> ls = lines(lf, "\n");
  // The file ends "EF\n", so the split yields an empty last element.
  ASSERT_EQ(ls.back(), "");
  ASSERT_EQ(ls[ls.size() - 2], "EF");
  int records = 0, ends = 0, longLines = 0, references = 0;
  string field, wc;
  auto closeField = [&] {
    if (field == "WC") {
      const std::vector<string> pieces = qbtest::piecesOf(wc);
      EXPECT_FALSE(pieces.empty()) << "an empty category list";
      for (const string& piece : pieces) EXPECT_TRUE(known.count(piece)) << wc;
    }
  };
  for (const string& l : ls) {
    if (l.size() > 100) ++longLines;
    // Continuation lines start with three blanks; WC continuations are joined with one blank so
    // that the whole category list is checked at once.
    if (l.rfind("   ", 0) == 0) {
      if (field == "WC") wc.append(" ").append(l, 3);
      if (field == "TI" || field == "WC" || field == "DE" || field == "ID") {
        EXPECT_LE(characters(l), 75u) << l;
      }
      if (field == "CR") ++references;
      continue;
    }
    // A line that starts a new field ends the previous one, and only then are the WC pieces
    // checked against the known list.
    closeField();
    field = l.substr(0, 2);
    if (field == "WC") wc = l.substr(3);
    if (field == "CR") ++references;
    if (l == "PT J") ++records;
    if (l == "ER") ++ends;
  }
  EXPECT_EQ(records, 300);
  EXPECT_EQ(ends, 300);
  // Over 300 lines longer than 100 bytes, and on average more than 20 reference lines per record.
  EXPECT_GT(longLines, 300);
  EXPECT_GT(references, 300 * 20);

  // Normalized, in either form: CR LF lines of at most 202 characters that
  // join back to the generated lines.
  for (const string* in : {&crlf, &lf}) {
    std::vector<string> joined;
    for (const string& l : lines(qb::normalizeExport(*in), "\r\n")) {
      ASSERT_LE(l.size(), 202u);
      // A normalized line ending in "|||" followed by a line starting with three blanks is one
      // split line. Joining removes both markers, so "AB xxx|||" plus "   yyy" becomes "AB
      // xxxyyy".
      if (!joined.empty() && l.rfind("   ", 0) == 0 && joined.back().size() >= 3 &&
          joined.back().compare(joined.back().size() - 3, 3, "|||") == 0)
        joined.back() = joined.back().substr(0, joined.back().size() - 3) + l.substr(3);
      else
        joined.push_back(l);
    }
    // Both inputs must rebuild exactly the LF lines, including the empty last element.
    EXPECT_EQ(joined, ls);
  }
}

}  // namespace
