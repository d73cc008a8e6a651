// Pass 4: one `cr` row per cited-reference line, with the DOI part, the
// source, the first author and the year; lines broken at block edges read as
// exported; a reference never takes the next tag line; rows without text are
// not kept - and the rows, worked out as they are appended, are the rows that
// setting RAU, RPY and the source cut over the table afterwards, then deleting
// and packing, would leave.
#include "import/reference_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/numeric.h"
#include "console/text.h"
#include "import/import_fixture.h"
#include "import/normalize.h"
#include "tables/work_areas.h"

namespace {

using qbtest::ImportRun;
using qbtest::TableFile;
using qbtest::words;
using std::string;

// An export put together line by line (LF line ends), with lines placed at
// a chosen offset in the normalization's 100-byte blocks.
struct ExportText {
  string bytes;
  void line(const string& l) { bytes += l + "\n"; }
  // The next line starts at an offset that leaves `offset` modulo 100: a
  // filler line of a tag no pass reads ends the block part before it. A
  // line of more than 100 bytes from there is broken after its first
  // 100 - offset bytes when offset is 0, else after 200 - offset.
  void startAt(size_t offset) {
    for (;;) {
      size_t fill = (offset + 199 - bytes.size() % 100) % 100;  // bytes before the filler's LF
      if (fill >= 2) {
        line("ZZ" + string(fill - 2, ' '));
        return;
      }
      line("ZZ");
    }
  }
};

// The reference text (after "CR ") whose line, placed by startAt(offset), is
// broken before its character `at` (0-based): the offset that does it.
size_t offsetBreakingAt(size_t at) { return at == 97 ? 0 : 197 - at; }

struct Row {
  string nr, cr, doi, journal, rau;
  long long rpy;  // 0: blank
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Row& r) {
  return o << "{" << r.nr << " | " << r.cr << " | " << r.doi << " | " << r.journal << " | " << r.rau << " | "
           << r.rpy << "}";
}

std::vector<Row> rowsOf(const TableFile& cr) {
  std::vector<Row> rows;
  for (size_t i = 0; i < cr.rows(); ++i) {
    EXPECT_FALSE(cr.deleted(i));
    string rpy = cr.raw(i, "RPY");
    if (cr.number(i, "RPY") == 0) {
      EXPECT_EQ(rpy, "     ") << "RPY of row " << i << " is blank, not 0";
    }
    rows.push_back({cr.text(i, "NR"), cr.text(i, "CR"), cr.text(i, "DOI"), cr.text(i, "JOURNALCR"),
                    cr.text(i, "RAU"), cr.number(i, "RPY")});
  }
  return rows;
}

// The export's records, each with its lines after "PT J", and the rows they
// give (keyed by the record's place).
struct Case {
  string what;
  std::vector<string> lines;  // "@<n>": the next line starts at block offset n
  std::vector<Row> rows;      // NR filled in from the record's place
};

void expectRows(const std::vector<Case>& cases, const string& header = "FN x\nVR 1.0\n") {
  ExportText e;
  e.bytes = header;
  for (const Case& c : cases) {
    e.line("PT J");
    for (const string& l : c.lines) {
      if (l.starts_with("@")) e.startAt(std::stoul(l.substr(1)));
      else e.line(l);
    }
  }
  e.line("EF");
  ImportRun run;
  run.run(e.bytes, qb::ImportStage::Pass4);
  EXPECT_TRUE(run.errors.empty());
  std::vector<Row> got = rowsOf(run.table("cr"));
  size_t at = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].what);
    for (Row want : cases[k].rows) {
      want.nr = qbtest::numbered("n", long(k) + 1);
      ASSERT_LT(at, got.size()) << "missing row " << want;
      EXPECT_EQ(got[at], want);
      ++at;
    }
  }
  EXPECT_EQ(at, got.size()) << "more rows than expected";
}

string rtrimmed(string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}


TEST(ReferencePass, EachReferenceLineGivesItsRow) {
  const string longRef = "Doe J, 2001, J EXAMPLE, V1, P2, " + words(70, "page");
  const string lateComma = string(91, 'A') + ", 2001";
  const string longDoi = "DOI 10.1/" + string(100, 'd');
  expectRows({
      {"author, year, source, volume, page and DOI",
       {"CR Doe J, 2001, J EXAMPLE, V1, P2, DOI 10.1/x"},
       {{"", "Doe J, 2001, J EXAMPLE, V1, P2", "DOI 10.1/x", "J EXAMPLE", "Doe J", 2001}}},
      {"no author: the source is the second item, no year",
       {"CR 2001, J EXAMPLE, V1, P2"},
       {{"", "2001, J EXAMPLE, V1, P2", "", "J EXAMPLE", "2001", 0}}},
      {"author and year only",
       {"CR Doe J, 2001"},
       {{"", "Doe J, 2001", "", "", "Doe J", 2001}}},
      {"no comma, after a reference with a source in the same block",
       {"CR Doe J, 2001, J EXAMPLE", "   Anonymous"},
       {{"", "Doe J, 2001, J EXAMPLE", "", "J EXAMPLE", "Doe J", 2001}, {"", "Anonymous", "", "", "", 0}}},
      {"a year after the source's name goes",
       {"CR Doe J, 2001, P CONF EXAMPLE 2001, P3"},
       {{"", "Doe J, 2001, P CONF EXAMPLE 2001, P3", "", "P CONF EXAMPLE", "Doe J", 2001}}},
      {"a source that is a number, and one that ends in a longer number",
       {"CR Doe J, 2001, 987", "   Roe R, 1999, US 5123456"},
       {{"", "Doe J, 2001, 987", "", "PATENT", "Doe J", 2001},
        {"", "Roe R, 1999, US 5123456", "", "US 5123456", "Roe R", 1999}}},
      {"a year-first reference whose second item is a proceedings with its year",
       {"CR 1999, PROC CONF 1999"},
       {{"", "1999, PROC CONF 1999", "", "PROC CONF", "1999", 0}}},
      {"two DOIs: from the first on",
       {"CR Doe J, 2001, J EXAMPLE, DOI 10.1/a, DOI 10.1/b"},
       {{"", "Doe J, 2001, J EXAMPLE", "DOI 10.1/a, DOI 10.1/b", "J EXAMPLE", "Doe J", 2001}}},
      {"the DOI on the next line",
       {"CR Doe J, 2001, J EXAMPLE, V1, P2, DOI", "      10.1/x  ", "   Roe R, 2002, J OTHER"},
       {{"", "Doe J, 2001, J EXAMPLE, V1, P2", "DOI 10.1/x", "J EXAMPLE", "Doe J", 2001},
        {"", "Roe R, 2002, J OTHER", "", "J OTHER", "Roe R", 2002}}},
      {"a final DOI before a tag line takes nothing",
       {"CR Doe J, 2001, J EXAMPLE, DOI", "NR 1", "   10.1/not-a-reference"},
       {{"", "Doe J, 2001, J EXAMPLE", "DOI", "J EXAMPLE", "Doe J", 2001}}},
      {"a final DOI before the next record",
       {"CR Doe J, 2001, J EXAMPLE, DOI"},
       {{"", "Doe J, 2001, J EXAMPLE", "DOI", "J EXAMPLE", "Doe J", 2001}}},
      {"... whose references keep their own key",
       {"CR Roe R, 2002, J OTHER", "ER"},
       {{"", "Roe R, 2002, J OTHER", "", "J OTHER", "Roe R", 2002}}},
      {"more than 90 characters: author and year from what is stored",
       {"CR " + longRef, "   " + lateComma, "   Doe J, 2001, J EXAMPLE, " + longDoi},
       {{"", longRef.substr(0, 90), "", "J EXAMPLE", "Doe J", 2001},
        {"", lateComma.substr(0, 90), "", "", "", 0},
        {"", "Doe J, 2001, J EXAMPLE", longDoi.substr(0, 90), "J EXAMPLE", "Doe J", 2001}}},
      {"a source with three blanks inside, and one of more than 40 characters",
       {"CR Doe J, 2001, J   EXAMPLE, V1", "   Doe J, 2001, " + string(45, 'S')},
       {{"", "Doe J, 2001, J   EXAMPLE, V1", "", "J", "Doe J", 2001},
        {"", "Doe J, 2001, " + string(45, 'S'), "", string(40, 'S'), "Doe J", 2001}}},
      {"year readings: a fraction rounds, a sign is not above 0",
       {"CR Doe J, 19.6", "   Doe J, -200", "   Doe J,  7"},
       {{"", "Doe J, 19.6", "", "", "Doe J", 20}, {"", "Doe J, -200", "", "", "Doe J", 0},
        {"", "Doe J,  7", "", "", "Doe J", 7}}},
      {"rows without text: an empty tag line, an empty line, a tab first; a blank first is kept",
       {"CR", "   ", "   \tDoe J, 2001", "    Doe J, 2001", "   , 2001"},
       {{"", " Doe J, 2001", "", "", " Doe J", 2001}, {"", ", 2001", "", "", "", 2001}}},
      {"continuation lines of other tags are no references",
       {"TI Doe J, 2001, J EXAMPLE", "   Roe R, 2002", "CR Poe P, 2003", "   Moe M, 2004", "NR 2", "   x, 2005"},
       {{"", "Poe P, 2003", "", "", "Poe P", 2003}, {"", "Moe M, 2004", "", "", "Moe M", 2004}}},
  });
}

// Characters read as a number only when they are one as a whole (blanks,
// then digits only, above 0): a whole source that is one is a patent's
// number, last four characters that are one are a year after the source's
// name. A source that begins with a number, or whose last four characters
// begin with a digit, stays whole.
TEST(ReferencePass, ASourceReadsAsANumberOnlyWhenItIsOneAsAWhole) {
  struct SourceCase {
    string reference, journal;
    long long year;  // RPY
  };
  const SourceCase cases[] = {
      {"Gomez F, 2015, 8 C INT SIST AGR 3 C", "8 C INT SIST AGR 3 C", 2015},
      {"[Anonymous], 2005, 1963 EN", "1963 EN", 2005},
      {"Smith A, 2007, AUSTR SCHOL C 2007 M", "AUSTR SCHOL C 2007 M", 2007},
      {"Doe J, 2001, GOV PLANS 2001 02 20", "GOV PLANS 2001 02 20", 2001},
      {"Doe J, 2001, LIFE TIME COVERS 30S", "LIFE TIME COVERS 30S", 2001},
      {"Doe J, 2001, 2 INT C GEOP 99 1999", "2 INT C GEOP 99", 2001},
      {"Roe R, 2010, P INT C 2010, V2, P3", "P INT C", 2010},
      {"Doe J, 2001, P CONF EXAMPLE 2001, P3", "P CONF EXAMPLE", 2001},
      {"Doe J, 2001, J EXAMPLE 999", "J EXAMPLE", 2001},
      {"Doe J, 2001, J EXAMPLE  999", "J EXAMPLE", 2001},
      {"Doe J, 2001, 987", "PATENT", 2001},
      {"Doe J, 2001, 10000", "PATENT", 2001},
      {"Doe J, 2001, 0007", "PATENT", 2001},
      {"Doe J, 2001,   5123456", "PATENT", 2001},
      {"Doe J, 2001, 0000", "0000", 2001},
      {"Doe J, 2001, 0", "0", 2001},
      {"Doe J, 2001, J EXAMPLE 0000", "J EXAMPLE 0000", 2001},
      {"Doe J, 2001, 12 34", "12 34", 2001},
      {"Doe J, 2001, 1999.5", "1999.5", 2001},
      {"Doe J, 2001, J EXAMPLE -999", "J EXAMPLE -999", 2001},
      {"Doe J, 2001, J EXAMPLE +999", "J EXAMPLE +999", 2001},
      {"Doe J, 2001, US 5123456X", "US 5123456X", 2001},
      // The last four digits go only as a word of their own, a blank before
      // their first digit; at five characters, one byte decides.
      {"Doe J, 2001, X2003", "X2003", 2001},
      {"Doe J, 2001, X 2003", "X", 2001},
      {"Doe J, 2001, WORLD DEV REPORT 201", "WORLD DEV REPORT", 2001},
      {"Doe J, 2001, SPECIAL PAPER 276", "SPECIAL PAPER", 2001},
      {"Doe J, 2001, GAO05898", "GAO05898", 2001},
      {"Doe J, 2001, EGU2011133227", "EGU2011133227", 2001},
      {"Doe J, 2001, Patent No. 6501780", "Patent No. 6501780", 2001},
      {"Doe J, 2001, NASATP2286", "NASATP2286", 2001},
      {"Doe J, 2001, P2622", "P2622", 2001},
      {"Doe J, 2001, IEEE1516-2000", "IEEE1516-2000", 2001},
      {"Doe J, 2001, ISO/IEC 9126/2001", "ISO/IEC 9126/2001", 2001},
      {"2005, 1963 EN", "1963 EN", 1963},
      {"1999, 1999", "PATENT", 1999},
  };
  std::vector<Case> records;
  for (const SourceCase& c : cases) {
    const string rau = c.reference.substr(0, c.reference.find(','));
    records.push_back({c.reference, {"CR " + c.reference}, {{"", c.reference, "", c.journal, rau, c.year}}});
  }
  expectRows(records);
}

// The DOI part begins at the first ", DOI" that a blank follows or that ends
// the reference: a source that begins with "DOI" is a source.
TEST(ReferencePass, ADoiPartBeginsWhereABlankOrTheEndFollowsTheDoi) {
  expectRows({
      {"a source that begins with DOI",
       {"CR Oliver M., 1997, DOING DISABILITY RES, P15"},
       {{"", "Oliver M., 1997, DOING DISABILITY RES, P15", "", "DOING DISABILITY RES", "Oliver M.", 1997}}},
      {"... followed by a DOI",
       {"CR Doe J, 2001, DOING RES, P15, DOI 10.1/x"},
       {{"", "Doe J, 2001, DOING RES, P15", "DOI 10.1/x", "DOING RES", "Doe J", 2001}}},
      {"a DOI in the middle takes the rest",
       {"CR Doe J, 2001, J EXAMPLE, DOI 10.1/x, V1, P2"},
       {{"", "Doe J, 2001, J EXAMPLE", "DOI 10.1/x, V1, P2", "J EXAMPLE", "Doe J", 2001}}},
      {"DOIX, DOI followed by a comma or a tab: no DOI",
       {"CR Doe J, 2001, DOIX", "   Doe J, 2001, DOI, P3", "   Doe J, 2001, J EX, DOI\t10.1/x"},
       {{"", "Doe J, 2001, DOIX", "", "DOIX", "Doe J", 2001},
        {"", "Doe J, 2001, DOI, P3", "", "DOI", "Doe J", 2001},
        {"", "Doe J, 2001, J EX, DOI\t10.1/x", "", "J EX", "Doe J", 2001}}},
      {"several: from the first that a blank follows",
       {"CR Doe J, 2001, DOING RES, DOIX, DOI 10.1/a, DOI 10.1/b"},
       {{"", "Doe J, 2001, DOING RES, DOIX", "DOI 10.1/a, DOI 10.1/b", "DOING RES", "Doe J", 2001}}},
      {"a line ending with DOING takes no DOI from the next",
       {"CR Doe J, 2001, J EXAMPLE, DOING", "   Roe R, 2002, J OTHER"},
       {{"", "Doe J, 2001, J EXAMPLE, DOING", "", "J EXAMPLE", "Doe J", 2001},
        {"", "Roe R, 2002, J OTHER", "", "J OTHER", "Roe R", 2002}}},
      {"a final DOI after a DOING source takes the next line",
       {"CR Doe J, 2001, DOING RES, DOI", "   10.1/x"},
       {{"", "Doe J, 2001, DOING RES", "DOI 10.1/x", "DOING RES", "Doe J", 2001}}},
  });
}

// CR, DOI and JOURNALCR end at a whole UTF-8 character: a character that
// their cut (90, 90, 40) would split is left out; other bytes are cut as
// bytes.
TEST(ReferencePass, TheCutsEndAtAWholeCharacter) {
  const string han = "\xE4\xB8\xAD", hangul = "\xEA\xB0\x80", eAcute = "\xC3\xA9";
  const string before = "Doe J, 2001, J EXAMPLE, ";  // 24 bytes
  const string crText = before + string(64, 'x') + han + "yz";               // the character at 88..90
  const string source = string(38, 'S') + hangul + " TAIL";                  // at 38..40
  const string doi = "DOI 10.1/" + string(80, 'd') + eAcute + "e";           // at 89..90
  const string garbage = before + string(65, 'x') + "\x80\x80\x80";          // not UTF-8: cut at 90
  expectRows({
      {"CR cut inside a Chinese character",
       {"CR " + crText},
       {{"", before + string(64, 'x'), "", "J EXAMPLE", "Doe J", 2001}}},
      {"JOURNALCR cut inside a Hangul syllable",
       {"CR Doe J, 2001, " + source + ", V1"},
       {{"", "Doe J, 2001, " + source + ", V1", "", string(38, 'S'), "Doe J", 2001}}},
      {"DOI cut inside a two-byte character",
       {"CR Doe J, 2001, J EXAMPLE, " + doi},
       {{"", "Doe J, 2001, J EXAMPLE", doi.substr(0, 89), "J EXAMPLE", "Doe J", 2001}}},
      {"bytes that are no character",
       {"CR " + garbage},
       {{"", garbage.substr(0, 90), "", "J EXAMPLE", "Doe J", 2001}}},
  });
}

// Lines broken at block edges join back as the export had them.
TEST(ReferencePass, LinesBrokenAtBlockEdgesReadAsExported) {
  // A corporate author long enough that the source lies past the first break.
  const string author = "Intergovernmental Panel on Climate Change Working Group Two Assessment Report Contributors";
  const string ref = author + ", 2014, J EXAMPLE, V1, P2";
  const size_t beforeBlank = ref.find(" EXAMPLE");
  // A DOI list broken twice: once before a blank, once inside a DOI.
  const string source = "J EXAMPLE OF A RATHER LONG SOURCE NAME THAT RUNS ON";
  const string dois = "DOI [10.29329/ijpe.2019.189.4, 10.29329/ijpe.2019.189.4, DOI 10.29329/IJPE.2019.189.4, " +
                      words(120, "10.1/more");
  const string twice = "Doe J, 2001, " + source + ", V1, P2, " + dois;
  const size_t first = twice.find(" 10.29329/ijpe.2019.189.4, DOI");
  ASSERT_GE(first, 98u);
  ASSERT_GT(twice.size(), first + 100) << "a second break";
  const string atDoi = "Doe J, 2001, J EXAMPLE, V1, P2, " + string(110, 'P') + ", DOI 10.1/x";
  const string exact = "Doe J, 2001, J EXAMPLE, V1, " + string(97 - 28, 'P');
  ASSERT_EQ(exact.size(), 97u);
  expectRows({
      {"broken once, just before a blank",
       {"@" + std::to_string(offsetBreakingAt(beforeBlank)), "CR " + ref, "   Roe R, 2002, J OTHER"},
       {{"", ref.substr(0, 90), "", "J EXAMPLE", "", 0}, {"", "Roe R, 2002, J OTHER", "", "J OTHER", "Roe R", 2002}}},
      {"broken twice",
       {"@" + std::to_string(offsetBreakingAt(first)), "CR " + twice},
       {{"", "Doe J, 2001, " + source + ", V1, P2", dois.substr(0, 90), rtrimmed(source.substr(0, 40)),
         "Doe J", 2001}}},
      {"broken right after the DOI's comma part",
       {"@" + std::to_string(offsetBreakingAt(atDoi.find(" 10.1/x"))), "CR " + atDoi},
       {{"", atDoi.substr(0, 90), "DOI 10.1/x", "J EXAMPLE", "Doe J", 2001}}},
      {"a line that ends at the block edge",
       {"@0", "CR " + exact, "   Roe R, 2002"},
       {{"", exact.substr(0, 90), "", "J EXAMPLE", "Doe J", 2001}, {"", "Roe R, 2002", "", "", "Roe R", 2002}}},
  });
}

TEST(ReferencePass, ALastLineWithoutItsLineEndLosesTheMarkerOfTheLastBlock) {
  // The last block holds no line end, so the normalization marks it; the
  // reference is the line's text.
  ExportText e;
  e.line("PT J");
  // The tag line's trailing blanks end the block, so the last line fills the
  // last block alone.
  string first = "CR Roe R, 2002";
  e.line(first + string(99 - e.bytes.size() - first.size(), ' '));
  ASSERT_EQ(e.bytes.size(), 100u);
  const string last = "   Doe J, 2001, 987";
  e.bytes += last;
  ImportRun run;
  run.run(e.bytes, qb::ImportStage::Pass4);
  ASSERT_NE(run.dir.read("data2.txt").find(last + string(100 - last.size(), ' ') + "|||\r\n"), string::npos);
  // The source is a number only without the marker.
  EXPECT_EQ(rowsOf(run.table("cr")), (std::vector<Row>{{"n1", "Roe R, 2002", "", "", "Roe R", 2002},
                                                       {"n1", "Doe J, 2001, 987", "", "PATENT", "Doe J", 2001}}));
}

TEST(ReferencePass, TheBreaksAreWhereTheTestPutsThem) {
  // The fixture's own check: a line placed by startAt breaks where
  // offsetBreakingAt says.
  for (size_t at : {97u, 98u, 120u, 150u, 196u}) {
    SCOPED_TRACE(at);
    ExportText e;
    e.line("PT J");
    e.startAt(offsetBreakingAt(at));
    const string text = words(at + 50, "w");
    e.line("CR " + text);
    EXPECT_NE(qb::normalizeExport(e.bytes).find("CR " + text.substr(0, at) + "|||\r\n   " + text.substr(at) + "\r\n"), string::npos);
  }
}

TEST(ReferencePass, TheFirstRecordIsFoundAsEveryPassFindsIt) {
  // A byte left before the first "PT": still record 1, paired with core's
  // first row.
  ImportRun run;
  run.run("\xEFPT J\nCR Doe J, 2001\nER\nPT J\nCR Roe R, 2002\nER\n", qb::ImportStage::Pass4);
  std::vector<Row> rows = rowsOf(run.table("cr"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].nr + " " + rows[0].cr, "n1 Doe J, 2001");
  EXPECT_EQ(rows[1].nr + " " + rows[1].cr, "n2 Roe R, 2002");
  EXPECT_EQ(run.table("core").rows(), 2u);
}

// ---------------------------------------------------------------------------
// The rows worked out as they are appended, against the table that appending
// the walk's rows, then the sweep that sets the source cut, RAU and RPY over
// every row, then deleting the rows without text and packing leaves - run
// here with the table services, step by step.

// References of many shapes, each short enough to stay on one line.
std::vector<string> referenceShapes(unsigned seed, size_t n) {
  std::mt19937 rng(seed);
  auto pick = [&](std::initializer_list<string> xs) { return *(xs.begin() + rng() % xs.size()); };
  auto num = [&](int lo, int hi) { return std::to_string(lo + int(rng() % unsigned(hi - lo + 1))); };
  std::vector<string> out;
  while (out.size() < n) {
    string r;
    switch (rng() % 12) {
      case 0: r = pick({"Doe J", "Roe R", "[Anonymous]", "de Vries H"}) + ", " + num(1900, 2030) + ", " +
                  pick({"J EXAMPLE", "P CONF EXAMPLE " + num(1990, 2020), "US " + num(1000, 9999999), num(1, 999),
                        "J   SPACED", "LONG " + string(45, 'L'), string(37, 'S') + "   T"}) +
                  ", V" + num(1, 99) + ", P" + num(1, 999);
        break;
      case 1: r = num(1900, 2030) + ", " + pick({"J EXAMPLE", "PROC 1999", "", "123"}) + pick({"", ", V1", ", P2"}); break;
      case 2: r = pick({"", " ", "\t", "\x01", "\x1F", "   "}) + pick({"Doe J, 2001", "x", ""}); break;
      case 3: r = pick({"Doe J", ""}) + pick({", ", ",", ", x"}) + pick({"", "2", "20", "-12", "+7", "1.5", "0.4", " 99"}); break;
      case 4: r = string(80 + rng() % 14, 'A') + pick({", 2001, J", ",2001", ""}); break;
      case 5: r = "Doe J, " + num(1900, 2030) + ", J EXAMPLE, DOI 10." + num(1000, 9999) + "/" + string(rng() % 70, 'x') +
                  pick({"", ", DOI 10.1/b"});
        break;
      case 6: r = "Doe J, 2001" + pick({", DOI x", ", DOIx", ",DOI x"}); break;
      case 7: r = pick({"19", "20", "1", "2"}) + pick({"99, J EXAMPLE", "x, A, B", ""}); break;
      case 8: r = "Doe J, " + num(1900, 2030) + ", " + string(rng() % 60, 'J') + "   " + pick({"X", ""}); break;
      case 9: r = "Doe J, 2001, " + pick({"987", "0", "00.5", "12 34", "A 1234", "AB1234"}); break;
      case 10: r = pick({"Doe J", "Roe, R"}) + ", " + pick({"2001", "20x1", "x"}) + ", " + pick({"J, K", "J,K", ""}); break;
      default: r = "Aria M, 2017, J INFORMETR, V11, P959, DOI 10.1016/j.joi.2017.08.007"; break;
    }
    if (r.size() > 95) r.resize(95);
    // The line's text as the pass reads it: without trailing blanks, and
    // not ending with ", DOI" (which would take the next line).
    while (!r.empty() && r.back() == ' ') r.pop_back();
    if (r.ends_with(", DOI")) r += "x";
    out.push_back(r);
  }
  return out;
}

TEST(ReferencePass, RowsWorkedOutAsAppendedEqualTheSweepDeleteAndPack) {
  // Records of references; each line's text is the reference.
  std::vector<std::vector<string>> records;
  for (unsigned s = 0; s < 12; ++s) records.push_back(referenceShapes(s + 1, 40));
  records.push_back({""});  // a record whose only reference has no text
  string exportText = "FN x\n";
  for (const auto& refs : records) {
    exportText += "PT J\n";
    for (size_t i = 0; i < refs.size(); ++i) exportText += (i ? "   " : "CR ") + refs[i] + "\n";
    exportText += "ER\n";
  }

  ImportRun pass;
  pass.run(exportText, qb::ImportStage::Pass4);
  ASSERT_TRUE(pass.errors.empty());
  const string passed = pass.dir.read("cr.dbf");
  ASSERT_EQ(pass.dir.read("data2.txt").find("|||"), string::npos) << "no line is broken";

  // The same references appended as the walk leaves them, in a fresh cr.
  ImportRun steps;
  steps.run(exportText, qb::ImportStage::Generate);
  qb::Runtime& rt = steps.rt;
  auto field = [&](const char* name) {
    qb::Value v;
    qb::getFieldByName(rt, name, v);
    return v;
  };
  qb::DBUSEAREA(rt, false, "cr");
  for (size_t k = 0; k < records.size(); ++k) {
    const qb::Value key("n" + std::to_string(k + 1));
    for (const string& ref : records[k]) {
      qb::ReferenceParts parts = qb::splitReference(ref);
      qb::DBAPPEND(rt);
      qb::putFieldByName(rt, "CR", qb::Value(qb::SUBSTR(parts.text, 1, 90)));
      qb::putFieldByName(rt, "JOURNALCR", qb::Value(qb::SUBSTR(parts.source, 1, 40)));
      qb::putFieldByName(rt, "NR", key);
      qb::putFieldByName(rt, "DOI", qb::Value(qb::SUBSTR(parts.doi.empty() ? std::string_view(" ") : parts.doi, 1, 90)));
    }
  }
  qb::DBCLOSEALL(rt);
  qb::DBUSEAREA(rt, false, "cr");
  qb::DBGOTOP(rt);
  size_t swept = 0;
  while (!qb::EOF_(rt)) {
    ++swept;
    qb::Value journal = field("JOURNALCR");
    if (qb::CONTAINS(rt, qb::Value("   "), journal).logical())
      qb::putFieldByName(rt, "JOURNALCR", qb::SUBSTR(rt, journal, qb::Value(1), qb::AT(rt, qb::Value("   "), journal)));
    qb::Value cr = field("CR");
    if (qb::CONTAINS(rt, qb::Value(","), cr).logical()) {
      qb::Value comma = qb::AT(rt, qb::Value(","), cr);
      qb::putFieldByName(rt, "RAU", qb::SUBSTR(rt, cr, qb::Value(1), qb::SUB(rt, comma, qb::Value(1))));
      qb::Value year = qb::VAL(rt, qb::SUBSTR(rt, cr, qb::ADD(rt, comma, qb::Value(2)), qb::Value(4)));
      if (qb::GT(rt, year, qb::Value(0))) qb::putFieldByName(rt, "RPY", year);
    }
    qb::DBSKIP(rt, 1);
  }
  qb::DBGOTOP(rt);
  qb::DBEVAL(rt, [&] { qb::DBDELETE(rt); }, [&] { return qb::LT(rt, qb::TRIM(rt, field("CR")), qb::Value(" ")); });
  qb::__DBPACK(rt);
  qb::DBCLOSEALL(rt);
  ASSERT_TRUE(steps.errors.empty());
  string stepped = steps.dir.read("cr.dbf");

  size_t all = 0;
  for (const auto& refs : records) all += refs.size();
  ASSERT_EQ(swept, all);
  const size_t kept = TableFile::load(pass.dir.file("cr")).rows();
  EXPECT_LT(kept, all) << "some rows had no text";
  EXPECT_GT(kept, all / 2);
  // Byte for byte, but for the date of the last change (bytes 1 to 3).
  ASSERT_EQ(passed.size(), stepped.size());
  for (size_t i = 1; i <= 3; ++i) stepped[i] = passed[i];
  EXPECT_TRUE(passed == stepped) << "the tables differ";
  if (passed != stepped) {
    TableFile a = TableFile::load(pass.dir.file("cr")), b = TableFile::load(steps.dir.file("cr"));
    std::vector<Row> ra = rowsOf(a), rb = rowsOf(b);
    for (size_t i = 0; i < std::min(ra.size(), rb.size()); ++i)
      if (!(ra[i] == rb[i])) {
        ADD_FAILURE() << "row " << i << ": " << ra[i] << " against " << rb[i];
        break;
      }
  }
}

}  // namespace
