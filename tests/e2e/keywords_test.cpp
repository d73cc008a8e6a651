// The keyword and category tables de, id and wc, written by the real
// program: a row for every piece of each record's lists DE, ID and WC,
// however long the list, while core's fields keep the whole pieces that fit
// in 254 bytes; the categories past those 254 bytes are counted and mapped
// as the others are.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/export_reading.h"
#include "support/dbf_file.h"
#include "support/list_pieces.h"
#include "support/long_lists.h"
#include "support/utf8_text.h"

namespace {

using namespace qbtest;
using std::map;
using std::string;
using std::vector;

// The rows of de or id (NR, AU, AUNR) as "key|piece|position" lines.
vector<string> pieceRows(const TableFile& t) {
  vector<string> rows;
  for (size_t r = 0; r < t.rows(); ++r)
    rows.push_back(t.text(r, "NR") + "|" + t.text(r, "AU") + "|" + std::to_string(t.number(r, "AUNR")));
  return rows;
}

// A record of 30 author keywords (568 bytes on one line, which the
// normalization breaks at 100-byte blocks), 22 keywords and 14 categories
// over continuation lines; then a record with short lists whose categories
// the first record names past its 254th byte.
TEST(KeywordRows, EveryPieceOfALongListHasItsRowAndCoreIsAsBefore) {
  const vector<string>& de = qbtest::kThirtyKeywords;
  const vector<string>& id = qbtest::kTwentyTwoKeywords;
  const vector<string> wc = {"Environmental Sciences", "Ecology", "Biodiversity Conservation", "Geography, Physical",
                             "Remote Sensing", "Imaging Science & Photographic Technology", "Water Resources",
                             "Soil Science", "Agriculture, Multidisciplinary", "Forestry", "Plant Sciences",
                             "Toxicology", "Marine & Freshwater Biology", "Geography"};
  ASSERT_EQ(joinPieces(de).size(), 568u);
  // The whole pieces within 254 bytes, which core keeps.
  const size_t kept[] = {12, 20, 12};
  const vector<string> second = {"Geography", "Marine & Freshwater Biology", "Ecology"};

  vector<string> lines = {"FN Clarivate Analytics Web of Science", "VR 1.0", "PT J", "AU Doe, J",
                          "TI Lists longer than a field", "DE " + joinPieces(de)};
  for (const string& l : qbtest::wrappedField("ID", joinPieces(id))) lines.push_back(l);
  for (const string& l : qbtest::wrappedField("WC", joinPieces(wc))) lines.push_back(l);
  for (const string& l : {string("PY 2021"), string("ER"), string(""), string("PT J"), string("AU Roe, R"),
                          string("DE Alpha; Beta"), string("ID GAMMA"), "WC " + joinPieces(second),
                          string("ER"), string(""), string("EF")})
    lines.push_back(l);
  string exportBytes;
  for (const string& l : lines) exportBytes += l + "\n";

  Scratch dir;
  runOnExport(dir, exportBytes);
  if (::testing::Test::HasFatalFailure()) return;

  // core as before: the whole pieces that fit.
  TableFile core = TableFile::load(dir.file("core"));
  ASSERT_EQ(core.rows(), 2u);
  EXPECT_EQ(core.text(0, "DE"), joinPieces(de, 0, kept[0]));
  EXPECT_EQ(core.text(0, "ID"), joinPieces(id, 0, kept[1]));
  EXPECT_EQ(core.text(0, "WC"), joinPieces(wc, 0, kept[2]));
  for (size_t i = 0; i < 3; ++i) {
    const vector<string>& list = i == 0 ? de : i == 1 ? id : wc;
    ASSERT_GT(joinPieces(list, 0, kept[i] + 1).size(), 254u) << "the next piece would fit";
  }
  EXPECT_EQ(core.text(1, "DE"), "Alpha; Beta");
  EXPECT_EQ(core.text(1, "WC"), joinPieces(second));

  // de and id: every piece, numbered on.
  vector<string> wantDe, wantId;
  for (size_t i = 0; i < de.size(); ++i) wantDe.push_back("n1|" + de[i] + "|" + std::to_string(i + 1));
  for (size_t i = 0; i < id.size(); ++i) wantId.push_back("n1|" + id[i] + "|" + std::to_string(i + 1));
  wantDe.insert(wantDe.end(), {"n2|Alpha|1", "n2|Beta|2"});
  wantId.push_back("n2|GAMMA|1");
  EXPECT_EQ(pieceRows(TableFile::load(dir.file("de"))), wantDe);
  EXPECT_EQ(pieceRows(TableFile::load(dir.file("id"))), wantId);

  // wc after the run: one row per category with its papers, the categories
  // past core's 254 bytes among them; so too "analyze.txt" and the map.
  map<string, long long> papers;
  for (const string& c : wc) ++papers[c];
  for (const string& c : second) ++papers[c];
  ASSERT_EQ(papers["Geography"], 2);
  map<string, long long> counted;
  TableFile wcTable = TableFile::load(dir.file("wc"));
  for (size_t r = 0; r < wcTable.rows(); ++r) counted[wcTable.text(r, "WC")] = wcTable.number(r, "WCNR");
  EXPECT_EQ(counted, papers);
  map<string, long long> listed;  // "analyze.txt": a line "category<TAB>papers" each
  for (const string& line : crlfLines(dir.read("analyze.txt")))
    if (size_t tab = line.rfind('\t'); tab != string::npos) listed[line.substr(0, tab)] = valOf(line.substr(tab + 1));
  EXPECT_EQ(listed, papers);
  DbfFile wc19 = readDbf(dir.file("wc19.dbf"));
  map<string, string> mapped;
  for (size_t r = 0; r < wc19.records.size(); ++r) mapped[wc19.text(r, "SC")] = wc19.trimmed(r, "NUMBER");
  EXPECT_EQ(mapped["GEOGRAPHY"], "2");
  EXPECT_EQ(mapped["MARINE FRESHWATER BIOLOGY"], "2");
  EXPECT_EQ(mapped["TOXICOLOGY"], "1");

  expectOutsideReadersAgree(dir, {"core", "de", "id", "wc"});
}

// Lists past core's 254 bytes where a record holds a second long block of
// the tag (the later block replaces the earlier one), and in the record
// after one; and a list of 255 bytes, one past the field. Every piece of the
// lists that stand has its row, and the categories are counted from them
// alone: none of a replaced block, none missing.
TEST(KeywordRows, ALaterLongBlockReplacesTheEarlierAndEveryPieceIsCounted) {
  const vector<string> earlier = {"Environmental Sciences", "Ecology", "Biodiversity Conservation",
                                  "Geography, Physical", "Remote Sensing", "Imaging Science & Photographic Technology",
                                  "Water Resources", "Soil Science", "Agriculture, Multidisciplinary", "Forestry",
                                  "Plant Sciences", "Toxicology", "Entomology", "Horticulture"};
  const vector<string> later = {"Oceanography", "Limnology", "Fisheries", "Marine & Freshwater Biology",
                                "Geosciences, Multidisciplinary", "Meteorology & Atmospheric Sciences",
                                "Environmental Studies", "Engineering, Ocean", "Engineering, Civil",
                                "Geography", "Mathematics, Applied", "Engineering, Environmental", "Thermodynamics"};
  const vector<string> next = {"Computer Science, Artificial Intelligence", "Computer Science, Information Systems",
                               "Computer Science, Interdisciplinary Applications",
                               "Information Science & Library Science", "Statistics & Probability",
                               "Mathematics, Interdisciplinary Applications", "Operations Research & Management Science",
                               "Ecology"};
  // 255 bytes: its last piece lies past core's field.
  const vector<string> edge = [] {
    vector<string> e = {"Physics, Applied", "Physics, Condensed Matter", "Materials Science, Multidisciplinary",
                        "Chemistry, Physical", "Nanoscience & Nanotechnology", "Optics", "Crystallography",
                        "Electrochemistry", "Zoology"};
    e.insert(e.end() - 1, "Microscopy " + string(255 - joinPieces(e).size() - 13, 'x'));
    return e;
  }();
  ASSERT_EQ(joinPieces(edge).size(), 255u);
  for (const vector<string>* list : {&earlier, &later, &next})
    ASSERT_GT(joinPieces(*list).size(), 254u);

  const vector<string> lines = {"FN Clarivate Analytics Web of Science", "VR 1.0",
                                "PT J", "AU Doe, J", "DE " + joinPieces(qbtest::kThirtyKeywords),
                                "WC " + joinPieces(earlier), "DE " + joinPieces(qbtest::kTwentyTwoKeywords),
                                "WC " + joinPieces(later), "ER", "",
                                "PT J", "AU Roe, R", "WC " + joinPieces(next), "ER", "",
                                "PT J", "AU Poe, P", "WC " + joinPieces(edge), "ER", "", "EF"};
  string exportBytes;
  for (const string& l : lines) exportBytes += l + "\n";
  Scratch dir;
  runOnExport(dir, exportBytes);
  if (::testing::Test::HasFatalFailure()) return;

  vector<string> wantDe;
  for (size_t i = 0; i < qbtest::kTwentyTwoKeywords.size(); ++i)
    wantDe.push_back("n1|" + qbtest::kTwentyTwoKeywords[i] + "|" + std::to_string(i + 1));
  EXPECT_EQ(pieceRows(TableFile::load(dir.file("de"))), wantDe);

  map<string, long long> papers;
  for (const vector<string>* list : {&later, &next, &edge})
    for (const string& c : *list) ++papers[rtrim(wholeUtf8Prefix(c, 60))];
  map<string, long long> counted;
  TableFile wcTable = TableFile::load(dir.file("wc"));
  for (size_t r = 0; r < wcTable.rows(); ++r) counted[wcTable.text(r, "WC")] = wcTable.number(r, "WCNR");
  EXPECT_EQ(counted, papers);
  map<string, long long> listed;
  for (const string& line : crlfLines(dir.read("analyze.txt")))
    if (size_t tab = line.rfind('\t'); tab != string::npos) listed[line.substr(0, tab)] = valOf(line.substr(tab + 1));
  EXPECT_EQ(listed, papers);
}

// The real exports: every keyword of every record's DE and ID lines has its
// row in de or id, in order, counted here from the export itself; some of
// their lists are longer than core holds.
TEST(KeywordRows, RealExportsGiveEveryKeywordItsRow) {
  for (const char* file : {"export-8-current.txt", "export-50.txt", "export-500.txt"}) {
    SCOPED_TRACE(file);
    QB_NEED_REAL_EXPORT(kWos + file);
    const string exportBytes = readFile(kWos + file);
    Scratch dir;
    runOnExport(dir, exportBytes);
    if (::testing::Test::HasFatalFailure()) return;

    const auto records = recordsOf(exportLinesOf(exportBytes));
    size_t longLists = 0;
    for (auto [tag, table] : vector<std::pair<string, string>>{{"DE", "de"}, {"ID", "id"}}) {
      vector<string> want;
      for (size_t k = 0; k < records.size(); ++k) {
        const vector<string> pieces = piecesOf(rtrim(joinedField(records[k], tag).text));
        longLists += joinPieces(pieces).size() > 254;
        for (size_t i = 0; i < pieces.size(); ++i)
          want.push_back(numbered("n", long(k + 1)) + "|" + rtrim(wholeUtf8Prefix(pieces[i], 80)) + "|" +
                         std::to_string(i + 1));
      }
      EXPECT_EQ(pieceRows(TableFile::load(dir.file(table))), want) << table;
    }
    if (string(file) == "export-500.txt") {
      EXPECT_GT(longLists, 0u) << "no list longer than core holds";
    }
    expectOutsideReadersAgree(dir, {"de", "id"});
  }
}

}  // namespace
