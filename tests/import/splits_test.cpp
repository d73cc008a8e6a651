#include "import/splits.h"

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "import/import_fixture.h"
#include "support/dbf_file.h"
#include "support/list_pieces.h"
#include "support/long_lists.h"
#include "support/stage_fixture.h"
#include "support/test_support.h"
#include "support/utf8_text.h"

namespace {

using qbtest::Cell;
using qbtest::DbfField;
using qbtest::joinPieces;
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
    qb::splitsStage(rt, lists);
  }
  qb::WholeLists lists;  // what pass 2 would have left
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

// A row with a whole list is split from it, the others from core's field;
// each list kind and row takes its own.
TEST_F(Splits, AWholeListTakesThePlaceOfCoresField) {
  writeCore({"Alpha; Beta", "Short", "One; Two", "Last"});
  lists.note(qb::WholeLists::DE, 1, "Alpha; Beta; Gamma; Delta", 10);
  lists.note(qb::WholeLists::WC, 1, "Alpha; Beta; Ecology" + string(200, ' '), 10);
  lists.note(qb::WholeLists::ID, 3, "One; Two; Three", 10);
  lists.note(qb::WholeLists::DE, 4, "Last", 10);  // fits: none kept
  run();
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(rowsOf("de", "AU", "AUNR"),
            (vector<string>{"n1 1 'Alpha'", "n1 2 'Beta'", "n1 3 'Gamma'", "n1 4 'Delta'", "n2 1 'Short'",
                            "n3 1 'One'", "n3 2 'Two'", "n4 1 'Last'"}));
  EXPECT_EQ(rowsOf("id", "AU", "AUNR"), (vector<string>{"n1 1 'Alpha'", "n1 2 'Beta'", "n2 1 'Short'", "n3 1 'One'",
                                                        "n3 2 'Two'", "n3 3 'Three'", "n4 1 'Last'"}));
  EXPECT_EQ(rowsOf("wc", "WC", "WCNR"), (vector<string>{"n1 1 'Alpha'", "n1 2 'Beta'", "n1 3 'Ecology'",
                                                        "n2 1 'Short'", "n3 1 'One'", "n3 2 'Two'", "n4 1 'Last'"}));
}

// A whole list may hold more pieces than de's and id's four-digit position
// counts: the 10,000th raises the data width error, as a number too wide for
// its field does; with Default the field holds "****" and the split goes on.
TEST_F(Splits, APositionPastItsFieldIsADataWidthError) {
  string list;
  for (int i = 1; i <= 10001; ++i) list += (i > 1 ? "; k" : "k") + std::to_string(i);
  writeCore({"k1; k2"});
  lists.note(qb::WholeLists::DE, 1, list, 254);
  run();
  qb::DBCLOSEALL(rt);
  ASSERT_EQ(errors.size(), 2u);
  for (const qb::ErrorRecord& e : errors) EXPECT_EQ(e.genCode, qb::gen::DataWidth);
  qbtest::DbfFile de = table("de");
  ASSERT_EQ(de.records.size(), 10001u);
  EXPECT_EQ(de.text(9998, "AU") + " " + de.raw(9998, "AUNR"), "k9999 9999");
  EXPECT_EQ(de.text(9999, "AU") + " " + de.raw(9999, "AUNR"), "k10000 ****");
  EXPECT_EQ(de.text(10000, "AU") + " " + de.raw(10000, "AUNR"), "k10001 ****");
  EXPECT_EQ(table("wc").records.size(), 2u);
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

// Through the passes: every piece of a record's whole list gets its row in
// de, id and wc, numbered on past what core's 254 bytes hold, however the
// export lays the list out (one long line, which the normalization breaks
// at 100-byte blocks, or continuation lines); core keeps the whole pieces
// that fit, as it did. A piece longer than its field is cut there, at a
// whole character. A second block of a tag in a record replaces the first
// in the rows as it does in core, whether each of them is longer than core
// holds or not.
TEST(SplitsThroughThePasses, EveryPieceOfTheWholeListHasItsRow) {
  const vector<string>& keywords30 = qbtest::kThirtyKeywords;
  const vector<string>& index22 = qbtest::kTwentyTwoKeywords;
  const vector<string> categories14 = {
      "Environmental Sciences", "Ecology", "Biodiversity Conservation", "Geography, Physical", "Remote Sensing",
      "Imaging Science & Photographic Technology", "Water Resources", "Soil Science",
      "Agriculture, Multidisciplinary", "Forestry", "Plant Sciences", "Toxicology", "Ecosystem services",
      "Geography"};
  vector<string> numbered15;
  for (int i = 1; i <= 15; ++i) numbered15.push_back(qbtest::numbered("Keyword ", 100 + i));
  // 101 bytes of two-byte characters after an "x": the cut at 80 and at 60
  // falls inside a character.
  string lambdas = "x";
  for (int i = 0; i < 50; ++i) lambdas += "λ";
  vector<string> withLongPiece = numbered15;
  withLongPiece.push_back(lambdas);
  withLongPiece.push_back("Omega");

  ASSERT_EQ(joinPieces(keywords30).size(), 568u);

  // How a list stands in the record.
  enum Layout {
    OneLine,             // the tag line alone
    Wrapped,             // at blanks, lines of at most 75 characters
    AfterALongerBlock,   // a block of the tag with a list past 254 first
    AfterAShorterBlock,  // a block of the tag with one piece first
  };
  auto fieldLines = [&](const string& tag, const string& list, Layout layout) {
    vector<string> lines;
    if (layout == AfterALongerBlock) lines.push_back(tag + " " + joinPieces(keywords30));
    if (layout == AfterAShorterBlock) lines.push_back(tag + " Earlier");
    if (layout == Wrapped) {
      for (const string& l : qbtest::wrappedField(tag, list)) lines.push_back(l);
    } else {
      lines.push_back(tag + " " + list);
    }
    return lines;
  };

  struct Case {
    const char* name;
    vector<string> pieces;
    Layout layout;
    size_t kept;  // the whole pieces core holds; 0: the first piece, cut at 254
  };
  const vector<Case> cases = {
      {"30 keywords, 568 bytes on one line", keywords30, OneLine, 12},
      {"22 keywords over continuation lines", index22, Wrapped, 20},
      {"14 categories over continuation lines", categories14, Wrapped, 12},
      {"a piece across byte 254", {string(240, 'a'), "Ecosystem services", "Beta"}, OneLine, 1},
      {"a first piece longer than 254", {string(300, 'k'), "Beta"}, OneLine, 0},
      {"a piece past 254 cut at a whole character", withLongPiece, OneLine, 15},
      {"exactly 254 bytes", {string(240, 'a'), "Biodiversity"}, OneLine, 2},
      {"exactly 255 bytes: one past the field", {string(240, 'a'), "Biodiversity!"}, OneLine, 1},
      {"a short list after a longer block", {"Alpha", "Beta"}, AfterALongerBlock, 2},
      {"a long list after a shorter block", keywords30, AfterAShorterBlock, 12},
      {"a long list after a longer block", index22, AfterALongerBlock, 20},
      {"a long list in the record after", categories14, OneLine, 12},
      {"a short list after the long ones", {"Tail", "End"}, Wrapped, 2},
  };

  vector<string> lines = {"FN Clarivate Analytics Web of Science", "VR 1.0"};
  for (const Case& c : cases) {
    const string list = joinPieces(c.pieces);
    // The case's own check: `kept` is what fits.
    if (c.kept > 0) {
      ASSERT_LE(joinPieces(c.pieces, 0, c.kept).size(), 254u) << c.name;
    }
    if (c.kept < c.pieces.size()) {
      ASSERT_GT(joinPieces(c.pieces, 0, c.kept + 1).size(), 254u) << c.name;
    }
    lines.push_back("PT J");
    for (const char* tag : {"DE", "ID", "WC"})
      for (const string& l : fieldLines(tag, list, c.layout)) lines.push_back(l);
    lines.push_back("ER");
  }
  lines.push_back("EF");

  for (const string eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : "CR LF");
    string exportBytes;
    for (const string& l : lines) exportBytes += l + eol;
    qbtest::ImportRun run;
    run.run(exportBytes, qb::ImportStage::Splits);
    ASSERT_TRUE(run.errors.empty());
    qb::DBCLOSEALL(run.rt);  // the stage leaves wc open
    qbtest::TableFile core = run.table("core");
    ASSERT_EQ(core.rows(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const string kept = c.kept ? joinPieces(c.pieces, 0, c.kept) : c.pieces[0].substr(0, 254);
      for (const char* field : {"DE", "ID", "WC"}) EXPECT_EQ(core.text(i, field), kept) << c.name << ", " << field;
    }

    struct Split {
      const char *table, *piece, *position;
      size_t width;
    };
    for (const Split& t : {Split{"de", "AU", "AUNR", 80}, Split{"id", "AU", "AUNR", 80},
                           Split{"wc", "WC", "WCNR", 60}}) {
      SCOPED_TRACE(t.table);
      vector<string> want, got;
      for (size_t i = 0; i < cases.size(); ++i)
        for (size_t k = 0; k < cases[i].pieces.size(); ++k)
          want.push_back(qbtest::numbered("n", long(i + 1)) + " " + std::to_string(k + 1) + " " +
                         qbtest::wholeUtf8Prefix(cases[i].pieces[k], t.width));
      qbtest::TableFile rows = run.table(t.table);
      for (size_t r = 0; r < rows.rows(); ++r)
        got.push_back(rows.text(r, "NR") + " " + std::to_string(rows.number(r, t.position)) + " " +
                      rows.text(r, t.piece));
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
