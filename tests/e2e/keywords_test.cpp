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
#include "support/long_lists.h"
#include "support/utf8_text.h"

namespace {

using namespace qbtest;
using std::map;
using std::string;
using std::vector;

string join(const vector<string>& pieces, size_t from, size_t to) {
  string s;
  for (size_t i = from; i < to; ++i) s += (i > from ? "; " : "") + pieces[i];
  return s;
}

// A list ("a; b; c") split at its "; ".
vector<string> piecesOf(const string& list) {
  vector<string> out;
  for (size_t at = 0; !list.empty() && at != string::npos;) {
    size_t semi = list.find("; ", at);
    out.push_back(list.substr(at, semi == string::npos ? string::npos : semi - at));
    at = semi == string::npos ? semi : semi + 2;
  }
  return out;
}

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
  ASSERT_EQ(join(de, 0, de.size()).size(), 568u);
  // The whole pieces within 254 bytes, which core keeps.
  const size_t kept[] = {12, 20, 12};
  const vector<string> second = {"Geography", "Marine & Freshwater Biology", "Ecology"};

  vector<string> lines = {"FN Clarivate Analytics Web of Science", "VR 1.0", "PT J", "AU Doe, J",
                          "TI Lists longer than a field", "DE " + join(de, 0, de.size())};
  for (const string& l : qbtest::wrappedField("ID", join(id, 0, id.size()))) lines.push_back(l);
  for (const string& l : qbtest::wrappedField("WC", join(wc, 0, wc.size()))) lines.push_back(l);
  for (const string& l : {string("PY 2021"), string("ER"), string(""), string("PT J"), string("AU Roe, R"),
                          string("DE Alpha; Beta"), string("ID GAMMA"), "WC " + join(second, 0, second.size()),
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
  EXPECT_EQ(core.text(0, "DE"), join(de, 0, kept[0]));
  EXPECT_EQ(core.text(0, "ID"), join(id, 0, kept[1]));
  EXPECT_EQ(core.text(0, "WC"), join(wc, 0, kept[2]));
  for (size_t i = 0; i < 3; ++i) {
    const vector<string>& list = i == 0 ? de : i == 1 ? id : wc;
    ASSERT_GT(join(list, 0, kept[i] + 1).size(), 254u) << "the next piece would fit";
  }
  EXPECT_EQ(core.text(1, "DE"), "Alpha; Beta");
  EXPECT_EQ(core.text(1, "WC"), join(second, 0, second.size()));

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
        longLists += join(pieces, 0, pieces.size()).size() > 254;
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
