#include "import/splits.h"

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "import/import_fixture.h"
#include "support/dbf_file.h"
#include "support/stage_fixture.h"

namespace {

using qbtest::Cell;
using qbtest::DbfField;
using std::string;
using std::vector;

const vector<DbfField> kAuFields = {{"NR", 'C', 8, 0}, {"AU", 'C', 80, 0}, {"AUNR", 'N', 4, 0}};
// The part of `core` the splits read.
const vector<DbfField> kCoreFields = {
    {"NR", 'C', 8, 0}, {"TI", 'C', 20, 0}, {"DE", 'C', 254, 0}, {"WC", 'C', 254, 0}, {"ID", 'C', 254, 0}};

class Splits : public qbtest::StageTest {
 protected:
  Splits() { qbtest::writeDbf(dir.file("au.dbf"), kAuFields, {{"n1", "SMITH J", 1}}); }

  // `core` with one row per value, the same value in DE, WC and ID.
  void writeCore(const vector<string>& values) {
    vector<vector<Cell>> rows;
    for (size_t i = 0; i < values.size(); ++i)
      rows.push_back({"n" + std::to_string(i + 1), "t", values[i], values[i], values[i]});
    qbtest::writeDbf(dir.file("core.dbf"), kCoreFields, rows);
  }
  void run() {
    qb::Procedure isi(rt, "ISI", "import");
    qb::splitsStage(rt);
  }
  // The rows of a split table as "key position piece".
  vector<string> rowsOf(const string& name, const char* piece, const char* position) {
    qbtest::DbfFile t = table(name);
    vector<string> out;
    for (size_t r = 0; r < t.records.size(); ++r)
      out.push_back(t.text(r, "NR") + " " + t.trimmed(r, position) + " '" + t.text(r, piece) + "'");
    return out;
  }
};

TEST_F(Splits, PiecesAndPositionsOfEachList) {
  struct Case {
    string value;
    vector<string> pieces;
  };
  const vector<Case> cases = {
      {"Alpha; Beta; Gamma", {"Alpha", "Beta", "Gamma"}},
      {"Alpha", {"Alpha"}},
      {"Alpha;Beta; Gamma", {"Alpha", "eta", "Gamma"}},
      {"a;b; c", {"a", "", "c"}},
      {"Alpha; ; Gamma", {"Alpha", "", "Gamma"}},
      {"Alpha;  Beta", {"Alpha"}},
      {"Alpha;; Beta", {"Alpha"}},
      {"Alpha;  Beta; Gamma", {"Alpha", " Beta", "Gamma"}},
      {"Alpha;", {"Alpha"}},
      {"; Alpha", {"", "Alpha"}},
      {";", {""}},
      {" Alpha; Beta", {}},
      {"\tAlpha", {}},
      {"", {}},
      {"Artificial Intelli||| gence; Ecology", {"Artificial Intelli||| gence", "Ecology"}},
  };
  vector<string> values;
  for (const Case& c : cases) values.push_back(c.value);
  writeCore(values);
  run();
  EXPECT_TRUE(errors.empty()) << errorCodes()[0];
  EXPECT_EQ(aliasIn(1), "WC");
  EXPECT_EQ(aliasIn(2), "CORE");
  qb::DBCLOSEALL(rt);

  vector<string> expected;
  for (size_t i = 0; i < cases.size(); ++i)
    for (size_t k = 0; k < cases[i].pieces.size(); ++k)
      expected.push_back(qbtest::numbered("n", long(i + 1)) + " " + std::to_string(k + 1) + " '" +
                         cases[i].pieces[k] + "'");
  EXPECT_EQ(rowsOf("de", "AU", "AUNR"), expected);
  EXPECT_EQ(rowsOf("id", "AU", "AUNR"), expected);
  EXPECT_EQ(rowsOf("wc", "WC", "WCNR"), expected);
}

// `de` and `id` copy `au`'s structure as it is; `wc` takes it with WC C 60
// and WCNR widened to six digits (it ends up holding category counts),
// while `au` itself is left untouched.
TEST_F(Splits, TableStructuresAndTheStructureTableLeftBehind) {
  const string auBefore = file("au.dbf");
  writeCore({"Ecology"});
  run();
  qb::DBCLOSEALL(rt);
  auto layout = [&](const string& name) {
    string s;
    for (const DbfField& f : table(name).fields)
      s += f.name + " " + f.type + std::to_string(f.length) + "." + std::to_string(f.decimals) + "; ";
    return s;
  };
  EXPECT_EQ(layout("de"), "NR C8.0; AU C80.0; AUNR N4.0; ");
  EXPECT_EQ(layout("id"), "NR C8.0; AU C80.0; AUNR N4.0; ");
  EXPECT_EQ(layout("wc"), "NR C8.0; WC C60.0; WCNR N6.0; ");
  EXPECT_EQ(table("wc").recordLength, 75);
  EXPECT_EQ(layout("au"), "NR C8.0; AU C80.0; AUNR N4.0; ");
  EXPECT_TRUE(file("au.dbf") == auBefore) << "au.dbf changed";
  qbtest::DbfFile temp = table("temp");
  ASSERT_EQ(temp.records.size(), 3u);
  const vector<string> rows = {"NR C 8", "WC C 60", "WCNR N 6"};
  for (size_t r = 0; r < rows.size(); ++r) {
    string row = temp.text(r, "FIELD_NAME");
    row += " " + temp.text(r, "FIELD_TYPE");
    row += " " + temp.trimmed(r, "FIELD_LEN");
    EXPECT_EQ(row, rows[r]);
  }
}

TEST_F(Splits, LongPiecesAreCutByTheirField) {
  const string longName(100, 'x');
  writeCore({longName + "; Beta", "Alpha; " + longName});
  run();
  qb::DBCLOSEALL(rt);
  qbtest::DbfFile de = table("de"), wc = table("wc");
  ASSERT_EQ(de.records.size(), 4u);
  ASSERT_EQ(wc.records.size(), 4u);
  EXPECT_EQ(de.raw(0, "AU"), longName.substr(0, 80));
  EXPECT_EQ(de.raw(3, "AU"), longName.substr(0, 80));
  EXPECT_EQ(wc.raw(0, "WC"), longName.substr(0, 60));
  EXPECT_EQ(wc.raw(3, "WC"), longName.substr(0, 60));
}

TEST_F(Splits, EarlierTablesAreReplacedAndScIsErased) {
  qbtest::writeDbf(dir.file("de.dbf"), kAuFields, {{"n9", "old", 1}});
  qbtest::writeDbf(dir.file("wc.dbf"), kAuFields, {{"n9", "old", 1}});
  dir.write("sc.dbf", "stale");
  writeCore({"New"});
  run();
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(rowsOf("de", "AU", "AUNR"), vector<string>{"n1 1 'New'"});
  EXPECT_EQ(rowsOf("wc", "WC", "WCNR"), vector<string>{"n1 1 'New'"});
  EXPECT_FALSE(dir.exists("sc.dbf"));
}

TEST_F(Splits, AMissingAuthorTableIsAnOpenError) {
  ::unlink(dir.file("au.dbf").c_str());
  writeCore({"Ecology"});
  answers = "Q";
  EXPECT_THROW(run(), qb::Unwind);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].subCode, 1001);
  EXPECT_EQ(errors[0].fileName, "au.dbf");
}

// Through the passes: lists that run past core's 254 characters (DE on one
// long line, which the normalization breaks at block edges; ID and WC over
// several lines, as exports wrap them) end with their last whole piece, so
// de, id and wc get the whole keywords and categories that fit, numbered
// from 1, and no piece cut mid-word. A short list is split as it stands.
TEST(SplitsThroughThePasses, ListsPastTheFieldGiveWholePiecesOnly) {
  const vector<string> de = {"Ecosystem services", "Biodiversity", "Land uses", "Remote sensing",
                             "Climate change adaptation", "Urban green infrastructures", "Habitat fragmentation",
                             "Species distribution models", "Carbon sequestration", "Soil organic carbon",
                             "Water quality", "high-density storage systems", "Pollination"};
  const vector<string> id = {"ECOSYSTEM SERVICES", "LAND-USE", "BIODIVERSITY", "CONSERVATION", "MANAGEMENT",
                             "VALUATION", "PATTERNS", "DYNAMICS", "CLIMATE-CHANGE", "FRAGMENTATION",
                             "DIVERSITY", "PRODUCTIVITY", "FORESTS", "SOILS", "NITROGEN", "RESPONSES",
                             "LANDSCAPE", "EXPRESSION", "INFLAMMATION", "HISTONE ACETYLATION", "SARS-COV-2",
                             "OUTCOMES"};
  const vector<string> wc = {"Environmental Sciences", "Ecology", "Biodiversity Conservation",
                             "Geography, Physical", "Remote Sensing", "Imaging Science & Photographic Technology",
                             "Water Resources", "Soil Science", "Agriculture, Multidisciplinary", "Forestry",
                             "Plant Sciences", "Toxicology", "Ecosystem services", "Geography"};
  // Pieces [from, to) in the export's "; " form.
  auto join = [](const vector<string>& pieces, size_t from, size_t to) {
    string s;
    for (size_t i = from; i < to; ++i) s += (i > from ? "; " : "") + pieces[i];
    return s;
  };
  // The old cut at 254 ended inside a piece: "...storage system", "...; SA", "...; Ecosystem ser".
  ASSERT_EQ(join(de, 0, de.size()).substr(0, 254), join(de, 0, 11) + "; high-density storage system");
  ASSERT_EQ(join(id, 0, id.size()).substr(0, 254), join(id, 0, 20) + "; SA");
  ASSERT_EQ(join(wc, 0, wc.size()).substr(0, 254), join(wc, 0, 12) + "; Ecosystem ser");
  const size_t kept[] = {11, 20, 12};  // whole pieces within 254: de, id, wc

  for (const string eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : "CR LF");
    qbtest::ImportRun run;
    run.run(qbtest::exportLines({"PT J", "DE " + join(de, 0, de.size()), "ID " + join(id, 0, 8) + ";",
                                 "   " + join(id, 8, 16) + ";", "   " + join(id, 16, id.size()),
                                 "WC " + join(wc, 0, 7) + ";", "   " + join(wc, 7, wc.size()), "ER", "PT J",
                                 "DE Alpha; Beta", "ID GAMMA", "WC Ecology", "ER"},
                                eol),
            qb::ImportStage::Splits);
    ASSERT_TRUE(run.errors.empty());
    qb::DBCLOSEALL(run.rt);  // the stage leaves wc open
    qbtest::TableFile core = run.table("core");
    ASSERT_EQ(core.rows(), 2u);
    EXPECT_EQ(core.text(0, "DE"), join(de, 0, kept[0]));
    EXPECT_EQ(core.text(0, "ID"), join(id, 0, kept[1]));
    EXPECT_EQ(core.text(0, "WC"), join(wc, 0, kept[2]));

    struct Split {
      const char *table, *piece, *position;
      const vector<string>& pieces;
      size_t kept;
      string shortList;
    };
    for (const Split& t : {Split{"de", "AU", "AUNR", de, kept[0], "Alpha|Beta"},
                           Split{"id", "AU", "AUNR", id, kept[1], "GAMMA"},
                           Split{"wc", "WC", "WCNR", wc, kept[2], "Ecology"}}) {
      SCOPED_TRACE(t.table);
      vector<string> want;
      for (size_t i = 0; i < t.kept; ++i) want.push_back("n1 " + std::to_string(i + 1) + " " + t.pieces[i]);
      size_t n = 0;
      for (size_t at = 0; at != string::npos; ++n) {
        size_t bar = t.shortList.find('|', at);
        want.push_back("n2 " + std::to_string(n + 1) + " " + t.shortList.substr(at, bar - at));
        at = bar == string::npos ? bar : bar + 1;
      }
      qbtest::TableFile rows = run.table(t.table);
      vector<string> got;
      for (size_t r = 0; r < rows.rows(); ++r)
        got.push_back(rows.text(r, "NR") + " " + std::to_string(rows.number(r, t.position)) + " " +
                      rows.text(r, t.piece));
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
