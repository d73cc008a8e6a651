// The cited references of whole exports (the real ones from the shared test
// data, and synthetic ones from tools/gen-export), imported by the real
// program: one `cr` row per reference line of the export, keyed by its
// record, with the DOI part separated and the source, first author and year
// derived from the reference, each cut at a whole UTF-8 character - checked
// against the export's own lines read here, and read back by python3-dbfread
// and pgdbf with the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/export_reading.h"
#include "support/table_file.h"
#include "support/test_support.h"
#include "support/utf8_text.h"

namespace {

using namespace qbtest;
using std::string;

string trimBoth(const string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  return b == string::npos ? "" : rtrim(s.substr(b));
}

// The number at the start of a text (blanks, a sign, digits with one point),
// as a year is read.
double leadingNumber(const string& s) {
  size_t i = s.find_first_not_of(" \t\r\n");
  if (i == string::npos) return 0;
  double sign = 1;
  if (s[i] == '-' || s[i] == '+') sign = s[i++] == '-' ? -1 : 1;
  double v = 0, scale = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == '.' && scale == 0) {
      scale = 1;
    } else if (s[i] >= '0' && s[i] <= '9') {
      if (scale > 0) scale /= 10, v += (s[i] - '0') * scale;
      else v = v * 10 + (s[i] - '0');
    } else {
      break;
    }
  }
  return sign * v;
}

// Blanks, then digits only, not all of them 0.
bool isWholeNumber(const string& s) {
  static const std::regex number(" *[0-9]+");
  return std::regex_match(s, number) && s.find_first_of("123456789") != string::npos;
}

// The item of a reference after its first ", " (the byte after the comma
// skipped, whatever it is); empty when there is no comma.
bool nextItem(const string& s, string& rest) {
  size_t c = s.find(',');
  if (c == string::npos) return false;
  rest = c + 2 <= s.size() ? s.substr(c + 2) : "";
  return true;
}

// A row of cr as the user expects it from one reference.
string expectedRow(const string& key, const string& reference) {
  // The DOI part: from the first ", DOI" that a blank follows or that ends
  // the reference ("DOING RES" is a source).
  string text = reference, doi;
  for (size_t d = reference.find(", DOI"); d != string::npos; d = reference.find(", DOI", d + 1)) {
    if (d + 5 < reference.size() && reference[d + 5] != ' ') continue;
    text = reference.substr(0, d), doi = reference.substr(d + 2);
    break;
  }
  // The source: the third item, or the second of a reference that starts
  // with its year; a trailing number goes, a number alone is a patent.
  string second, third, source;
  if (nextItem(text, second)) {
    if (nextItem(second, third)) source = third.substr(0, third.find(','));
    string yearSource = second.substr(0, second.find(','));
    bool yearFirst = text.rfind("19", 0) == 0 || text.rfind("20", 0) == 0;
    if (yearFirst && !yearSource.empty() && (unsigned char)yearSource[0] > 0x20) source = yearSource;
  }
  // A number only as a whole: a patent's number is all of the source; a
  // year after a proceedings' name is its last word, of one to four digits
  // after blanks that, with it, make up at least the last four characters of
  // a longer source.
  source = rtrim(source);
  static const std::regex lastWord("(.*?)( +)([0-9]{1,4})");
  std::smatch m;
  if (isWholeNumber(source))
    source = "PATENT";
  else if (source.size() > 4 && std::regex_match(source, m, lastWord) && isWholeNumber(m[3].str()) &&
           m[2].length() + m[3].length() >= 4)
    source = m[1].str();
  string journal = wholeUtf8Prefix(source, 40);
  journal.resize(40, ' ');
  journal = rtrim(journal.substr(0, journal.find("   ")));

  string cr = wholeUtf8Prefix(text, 90);
  string crStored = cr;
  crStored.resize(254, ' ');
  string rau;
  long long rpy = 0;
  if (size_t c = crStored.find(','); c != string::npos) {
    rau = rtrim(crStored.substr(0, c));
    double year = leadingNumber(crStored.substr(c + 2, 4));
    if (year > 0) rpy = std::llround(year);
  }
  return key + "|" + rtrim(cr) + "|" + rtrim(wholeUtf8Prefix(doi, 90)) + "|" + journal + "|" + rau + "|" +
         std::to_string(rpy);
}

// Every row the export's cited references give, in order.
std::vector<string> expectedRows(const string& exportBytes, size_t& references) {
  std::vector<string> lines = exportLinesOf(exportBytes);
  std::vector<std::vector<string>> records = recordsOf(lines);
  std::vector<string> rows;
  references = 0;
  for (size_t k = 0; k < records.size(); ++k) {
    const std::vector<string>& rec = records[k];
    const string key = numbered("n", long(k) + 1);
    for (size_t i = 0; i < rec.size(); ++i) {
      if (tagOf(rec[i]) != "CR ") continue;
      // The tag line and each continuation line below it: a reference each;
      // one that ends with ", DOI" has its DOI on the next line.
      for (size_t j = i; j < rec.size() && (j == i || tagOf(rec[j]) == "   "); ++j) {
        string reference = rtrim(textOf(rec[j]));
        if (reference.ends_with(", DOI") && j + 1 < rec.size() && tagOf(rec[j + 1]) == "   ")
          reference.append(" ").append(trimBoth(textOf(rec[++j])));
        ++references;
        string kept = rtrim(reference.substr(0, 90));
        if (kept.empty() || (unsigned char)kept[0] < 0x20) continue;
        rows.push_back(expectedRow(key, reference));
      }
    }
  }
  return rows;
}

void checkReferences(const string& exportBytes) {
  Scratch dir;
  runOnExport(dir, exportBytes);
  if (::testing::Test::HasFatalFailure()) return;
  size_t references = 0;
  std::vector<string> want = expectedRows(exportBytes, references);
  ASSERT_GT(references, 0u);

  TableFile cr = TableFile::load(dir.file("cr"));
  std::vector<string> got;
  for (size_t i = 0; i < cr.rows(); ++i) {
    EXPECT_FALSE(cr.deleted(i));
    if (cr.number(i, "RPY") == 0) {
      EXPECT_EQ(cr.raw(i, "RPY"), "     ") << "row " << i;
    }
    got.push_back(cr.text(i, "NR") + "|" + cr.text(i, "CR") + "|" + cr.text(i, "DOI") + "|" +
                  cr.text(i, "JOURNALCR") + "|" + cr.text(i, "RAU") + "|" + std::to_string(cr.number(i, "RPY")));
  }
  ASSERT_EQ(got.size(), want.size());
  size_t differing = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i] && ++differing <= 5) ADD_FAILURE() << "row " << i << "\n got  " << got[i] << "\n want " << want[i];
  EXPECT_EQ(differing, 0u);

  // No reference keeps the normalization's block marker.
  for (size_t i = 0; i < cr.rows(); ++i)
    for (const char* f : {"CR", "DOI", "JOURNALCR", "RAU"}) EXPECT_EQ(cr.text(i, f).find("|||"), string::npos) << i;

  expectOutsideReadersAgree(dir, {"cr"});
}

TEST(ReferencesEndToEnd, RealExports) {
  for (const char* file : {"export-8-current.txt", "export-50.txt", "export-500.txt"}) {
    SCOPED_TRACE(file);
    QB_NEED_REAL_EXPORT(kWos + file);
    checkReferences(qbtest::readFile(kWos + file));
  }
}

// Sources that hold numbers, as real exports cite them (standards,
// conference names with a number in front or inside, report numbers, a
// patent's number), in an export of their own: each source stays whole
// unless it is a number as a whole, or its last four characters are one
// that stands as a word of its own.
TEST(ReferencesEndToEnd, SourcesThatHoldNumbers) {
  const struct {
    const char* reference;
    const char* journal;
  } cases[] = {
      {"Gomez F, 2015, 8 C INT SIST AGR 3 C", "8 C INT SIST AGR 3 C"},
      {"[Anonymous], 2005, 1963 EN", "1963 EN"},
      {"Smith A, 2007, AUSTR SCHOL C 2007 M", "AUSTR SCHOL C 2007 M"},
      {"Doe J, 2001, GOV PLANS 2001 02 20", "GOV PLANS 2001 02 20"},
      {"Doe J, 2002, LIFE TIME COVERS 30S", "LIFE TIME COVERS 30S"},
      {"Doe J, 2003, 2 INT C GEOP 99 1999", "2 INT C GEOP 99"},
      {"Roe R, 2010, P INT C 2010, V2, P3", "P INT C"},
      {"Doe J, 2001, 987", "PATENT"},
      {"Doe J, 2004, GAO05898", "GAO05898"},
      {"Doe J, 2005, EGU2011133227", "EGU2011133227"},
      {"Doe J, 2006, NASATP2286", "NASATP2286"},
      {"Doe J, 2007, IEEE1516-2000", "IEEE1516-2000"},
      {"Doe J, 2008, WORLD DEV REPORT 201", "WORLD DEV REPORT"},
  };
  string exportBytes = "FN Clarivate Analytics Web of Science\nVR 1.0\nPT J\nAU Doe, J\nTI Numbers\nSO J EXAMPLE\n";
  for (size_t i = 0; i < std::size(cases); ++i)
    exportBytes += string(i == 0 ? "CR " : "   ") + cases[i].reference + "\n";
  exportBytes += "PY 2001\nWC Surgery\nUT WOS:1\nER\n\nEF\n";
  checkReferences(exportBytes);

  Scratch dir;
  runOnExport(dir, exportBytes);
  TableFile cr = TableFile::load(dir.file("cr"));
  ASSERT_EQ(cr.rows(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cr.text(i, "JOURNALCR"), cases[i].journal) << i;
}

TEST(ReferencesEndToEnd, GeneratedExports) {
  for (const char* options : {"", " --crlf", " --bom", " --crlf --bom"}) {
    SCOPED_TRACE(options);
    string exportBytes = generatedExport(string("--records 120 --seed 11") + options);
    if (exportBytes.empty()) GTEST_SKIP() << "python3 missing";
    checkReferences(exportBytes);
  }
}

}  // namespace
