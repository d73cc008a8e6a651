// Pass 2: core's fields joined from their lines, the rows of au, af and em,
// and the joining of lines that the normalization broke at block edges.
#include "import/field_assembly.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "import/import_fixture.h"
#include "import/record_walk.h"
#include "support/test_support.h"
#include "tables/structure.h"
#include "tables/work_areas.h"

namespace {

using qbtest::exportLines;
using qbtest::filled;
using qbtest::ImportRun;
using qbtest::TableFile;
using qbtest::words;
using std::string;

TEST(JoinLine, MarkerBreaksCloseUpOtherLinesJoinWithOneBlank) {
  struct Case {
    string gathered, text, want;
  };
  const std::vector<Case> cases = {
      {filled("A study of"), filled("things"), "A study of " + filled("things")},
      {"abc|||", filled("def"), "abc" + filled("def")},
      {filled("abc|||"), filled("def"), "abc" + filled("def")},
      {filled("abc |||"), "def", "abc def"},          // a blank before the break stays
      {filled("abc|||"), "  def", "abc  def"},        // so do the rest's own leading blanks
      {filled("abc|||"), filled(""), "abc" + filled("")},  // a line that ended at the break
      {filled("abc||"), "def", "abc|| def"},
      {filled("a|||b"), "c", "a|||b c"},
      {"", "x", " x"},
      {filled(""), "x", " x"},
      {"|||", "x", "x"},
  };
  for (const Case& c : cases) {
    string g = c.gathered;
    qb::joinLine(g, c.text);
    EXPECT_EQ(g, c.want) << "gathered \"" << c.gathered << "\" + \"" << c.text << "\"";
  }
}

// A list cut to its field's 254 characters keeps whole pieces only.
TEST(WholePieces, AListPastTheWidthEndsWithItsLastWholePiece) {
  const string a240(240, 'a');
  // The issue's keywords, in the "; " form of real exports: the old cut left
  // "high-density storage system" (the list has "...systems").
  const string keywords =
      "Ecosystem services; Biodiversity; Land uses; Remote sensing; Climate change adaptation; Urban green "
      "infrastructures; Habitat fragmentation; Species distribution models; Carbon sequestration; Soil organic "
      "carbon; Water quality";
  const string realList = keywords + "; high-density storage systems; Pollination";
  ASSERT_EQ(realList.substr(0, 254), keywords + "; high-density storage system");
  struct Case {
    const char* name;
    string list, want;
  };
  const std::vector<Case> cases = {
      {"shorter than the width", "Alpha; Beta", "Alpha; Beta"},
      {"shorter, blank-filled as a line's text", filled("Alpha; Beta"), filled("Alpha; Beta")},
      {"exactly the width", a240 + "; Biodiversity", a240 + "; Biodiversity"},
      {"exactly the width, then blanks", a240 + "; Biodiversity" + string(30, ' '), a240 + "; Biodiversity"},
      {"a \";\" right after the width", a240 + "; Biodiversity; Ecology", a240 + "; Biodiversity"},
      {"cut inside the last piece", a240 + "; Ecosystem services", a240},
      {"a \";\" as the width's last character", a240 + "; Biodiversit; Ecology", a240 + "; Biodiversit"},
      {"a \";\" without a blank after it", a240 + ";Ecosystem;services", a240 + ";Ecosystem"},
      {"a first piece longer than the width", string(300, 'k'), string(254, 'k')},
      {"a first piece longer than the width, then more", string(300, 'k') + "; Beta", string(254, 'k')},
      {"trailing blanks past the width on a short list", "Alpha; Beta" + string(300, ' '),
       "Alpha; Beta" + string(243, ' ')},
      {"the keywords of a real export", realList, keywords},
  };
  // As stored into a field of 254 (blank-filled), one of UTF-8 text as
  // core, which cuts a first piece longer than the field.
  qbtest::Scratch dir;
  qbtest::InDir in(dir.path());
  qb::Runtime rt;
  auto stored = [&rt](const string& list) {
    EXPECT_TRUE(qb::DBAPPEND(rt));
    qb::putFieldByName(rt, "DE", qb::Value(string(qb::wholePieces(list, 254))));
    qb::Value v;
    EXPECT_TRUE(qb::getFieldByName(rt, "DE", v));
    return v.text();
  };
  auto field = [](string s) {
    s.resize(254, ' ');
    return s;
  };
  ASSERT_TRUE(qb::DBCREATE(rt, "utf8", {{"de", "C", 254, 0}}, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stored(c.list), field(c.want));
  }
  // A first piece cut where a character stands ends before it; a piece
  // before a ";" is whole anyway.
  const string hangul = "\xEA\xB0\x80";  // U+AC00, 3 bytes
  EXPECT_EQ(stored(string(253, 'k') + hangul + "; Beta"), field(string(253, 'k')));
  EXPECT_EQ(stored(string(200, 'k') + hangul + "; " + string(60, 'b')), field(string(200, 'k') + hangul));
  ASSERT_TRUE(qb::DBCREATE(rt, "bytes", {{"de", "C", 254, 0}}, false, std::nullopt, {.text = qb::TextCut::Bytes}));
  EXPECT_EQ(stored(string(253, 'k') + hangul + "; Beta"), string(253, 'k') + "\xEA");
  qb::DBCLOSEALL(rt);
}

// A first line of 99 characters and its LF fill the first block, so the next
// line starts at the second block: a line of more than 100 characters there
// is broken after its 100th and 200th character.
const string kRecordLineFillingABlock = "PT J" + string(95, ' ');


string rtrim(string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// au.ntx: an index on the key "au" of 80 characters (over af).
void expectAuthorIndex(const ImportRun& run) {
  ASSERT_TRUE(run.dir.exists("au.ntx"));
  string ntx = run.dir.read("au.ntx");
  ASSERT_GE(ntx.size(), 1024u);
  EXPECT_EQ(ntx.substr(22, 3), string("au\0", 3));
  EXPECT_EQ(uint8_t(ntx[14]) | uint8_t(ntx[15]) << 8, 80);
}

// The core fields of the first row (character fields without trailing blanks).
string coreText(const ImportRun& run, const string& field, size_t row = 0) {
  TableFile core = run.table("core");
  EXPECT_GT(core.rows(), row);
  return core.rows() > row ? core.text(row, field) : "";
}

TEST(FieldAssembly, FieldsOfSeveralLinesJoinWithOneBlank) {
  ImportRun run;
  run.run(exportLines({"PT J", "TI A study of", "   things", "SO JOURNAL OF", "   STUDIES", "SE SERIES",
                       "   TWO", "SC Science; Engineering", "   Physics", "WC Physics, Applied;",
                       "   Physics, Nuclear", "ID KEY ONE; KEY", "   TWO", "DE key one; key", "   two",
                       "FU Fund A", "   Fund B", "FX We thank", "   everyone.", "ER"}));
  EXPECT_EQ(coreText(run, "TI"), "A study of things");
  EXPECT_EQ(coreText(run, "SO"), "JOURNAL OF STUDIES");
  EXPECT_EQ(coreText(run, "SE"), "SERIES TWO");
  EXPECT_EQ(coreText(run, "SC"), "Science; Engineering Physics");
  EXPECT_EQ(coreText(run, "WC"), "Physics, Applied; Physics, Nuclear");
  EXPECT_EQ(coreText(run, "ID"), "KEY ONE; KEY TWO");
  EXPECT_EQ(coreText(run, "DE"), "key one; key two");
  EXPECT_EQ(coreText(run, "FU"), "Fund A Fund B");
  EXPECT_EQ(coreText(run, "FU_LONG"), "Fund A Fund B");
  EXPECT_EQ(coreText(run, "FX"), "We thank everyone.");
  EXPECT_EQ(coreText(run, "FX_LONG"), "We thank everyone.");
  EXPECT_TRUE(run.errors.empty());
}

TEST(FieldAssembly, LinesBrokenAtBlockEdgesReadAsExported) {
  // Each field on a line of its own that starts a block, broken once or twice.
  struct Case {
    string tag, field, text;
    size_t width;
  };
  const std::vector<Case> cases = {
      {"TI", "TI", words(97), 254},   // a line of exactly 100 bytes
      {"TI", "TI", words(197), 254},  // and of exactly 200
      {"TI", "TI", words(150), 254},
      {"TI", "TI", words(230), 254},
      {"TI", "TI", words(400), 254},
      {"SO", "SO", words(150, "S"), 154},
      {"SE", "SE", words(230, "E"), 154},
      {"WC", "WC",
       "Computer Science, Information Systems; Information Science & Library Science; Computer Science, "
       "Interdisciplinary Applications; Engineering, Electrical & Electronic",
       254},
      {"SC", "SC", words(230, "area"), 254},
      {"ID", "ID", words(230, "KEY"), 254},
      {"DE", "DE", words(300, "kw"), 254},
      {"FU", "FU", words(230, "grant"), 254},
      {"FX", "FX", words(230, "thanks"), 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag + " of " + std::to_string(c.text.size()));
    ImportRun run;
    // The record: its block-filling record line, then the field's line.
    run.run(exportLines({kRecordLineFillingABlock, c.tag + " " + c.text, "ER"}));
    ASSERT_NE(run.dir.read("data2.txt").find("|||\r\n   "), string::npos) << "the line was broken";
    EXPECT_EQ(coreText(run, c.field), rtrim(c.text.substr(0, c.width)));
    if (c.tag == "FU" || c.tag == "FX") {
      EXPECT_EQ(coreText(run, c.tag + "_LONG"), c.text);
    }
  }
}

TEST(FieldAssembly, BrokenAndGenuineContinuationLinesTogether) {
  const string first = words(150, "a");
  ImportRun run;
  run.run(exportLines({kRecordLineFillingABlock, "AB " + first, "   second line", "   " + words(250, "c"), "ER"}));
  EXPECT_EQ(coreText(run, "AB"), first + " second line " + words(250, "c"));
  TableFile core = run.table("core");
  // Untrimmed: the last line's text keeps its blank fill.
  string ab = core.memoText(TableFile::memoBlock(core.raw(0, "AB")));
  EXPECT_EQ(ab.find("|||"), string::npos);
  EXPECT_EQ(ab.back(), ' ');
}

TEST(FieldAssembly, AbstractsFundingAndTheirMemos) {
  ImportRun run;
  run.run(exportLines({"PT J", "AB A one-line abstract.", "FU One line of funding", "FX One line of text", "ER",
                       "PT J", "AB First line", "   second line", "   third line", "FU " + words(200, "f"),
                       "   " + words(150, "g"), "ER"}));
  TableFile core = run.table("core");
  ASSERT_EQ(core.rows(), 2u);
  // One line: the text blank-filled to 210; FU and FX without a memo.
  EXPECT_EQ(core.memoText(TableFile::memoBlock(core.raw(0, "AB"))), filled("A one-line abstract."));
  EXPECT_EQ(core.text(0, "FU"), "One line of funding");
  EXPECT_EQ(core.raw(0, "FU_LONG"), string(10, ' '));
  EXPECT_EQ(core.raw(0, "FX_LONG"), string(10, ' '));
  // Three lines: the first two trimmed with one blank, the third filled.
  EXPECT_EQ(core.memoText(TableFile::memoBlock(core.raw(1, "AB"))),
            "First line second line " + filled("third line"));
  string fu = words(200, "f") + " " + words(150, "g");
  EXPECT_EQ(core.text(1, "FU"), fu.substr(0, 254));
  EXPECT_EQ(core.text(1, "FU_LONG"), fu) << "the memo keeps the whole text";
}

TEST(FieldAssembly, EachMemoIsStoredOncePerRecord) {
  ImportRun run;
  std::vector<string> lines = {"PT J", "AB " + words(120, "a")};
  for (int i = 0; i < 30; ++i) lines.push_back(string(3, ' ').append(words(120, qbtest::numbered("b", i))));
  lines.push_back("FU " + words(100, "f"));
  for (int i = 0; i < 10; ++i) lines.push_back("   " + words(100, "g"));
  lines.push_back("ER");
  string text;
  for (const string& l : lines) text += l + "\n";
  run.run(text);
  TableFile core = run.table("core");
  ASSERT_EQ(core.rows(), 1u);
  size_t ab = core.text(0, "AB").size(), fu = core.text(0, "FU_LONG").size();
  ASSERT_GT(ab, 3000u);
  // Header block, then each memo once: its text and the two end bytes in
  // whole blocks.
  auto blocks = [](size_t len) { return (len + 2 + 511) / 512; };
  size_t abStored = core.memoText(TableFile::memoBlock(core.raw(0, "AB"))).size();
  EXPECT_LE(run.dir.read("core.dbt").size(), 512 * (1 + blocks(abStored) + blocks(fu)));
}

TEST(FieldAssembly, ASecondBlockOfATagStartsOver) {
  ImportRun run;
  run.run(exportLines({"PT J", "TI First title", "TI Second", "   title", "FU Fund", "   one", "FU Fund two",
                       "AU Doe, J", "   Roe, R", "AU Poe, P", "AB First", "   abstract", "AB Second", "ER"}));
  EXPECT_EQ(coreText(run, "TI"), "Second title");
  EXPECT_EQ(coreText(run, "FU"), "Fund two");
  EXPECT_EQ(coreText(run, "FU_LONG"), "Fund one") << "the earlier block's memo stays";
  EXPECT_EQ(coreText(run, "AB"), "Second");
  TableFile au = run.table("au");
  ASSERT_EQ(au.rows(), 3u);
  EXPECT_EQ(au.number(2, "AUNR"), 1) << "the numbering starts again";
}

TEST(FieldAssembly, AuthorAndEmailRows) {
  const string longName = "Longname-" + string(90, 'q') + ", J";
  ImportRun run;
  run.run(exportLines({"FN x", "PT J", "AU Doe, J", "   Roe, R", "   " + longName, "AF Doe, John", "   Roe, Rita",
                       "EM doe@x.org; roe@y.org", "ER", "PT J", "AU Single, S", "", "TI t", "ER", "PT J", "ER"}));
  TableFile au = run.table("au"), af = run.table("af"), em = run.table("em");
  using Row = std::tuple<string, string, long long>;
  auto rows = [](const TableFile& t) {
    std::vector<Row> out;
    for (size_t i = 0; i < t.rows(); ++i) out.emplace_back(t.text(i, "NR"), t.text(i, "AU"), t.number(i, "AUNR"));
    return out;
  };
  EXPECT_EQ(rows(au), (std::vector<Row>{{"n1", "Doe, J", 1},
                                        {"n1", "Roe, R", 2},
                                        {"n1", longName.substr(0, 80), 3},
                                        {"n2", "Single, S", 1},
                                        {"n2", "", 2}}));  // the empty line after the block
  EXPECT_EQ(rows(af), (std::vector<Row>{{"n1", "Doe, John", 1}, {"n1", "Roe, Rita", 2}}));
  EXPECT_EQ(rows(em), (std::vector<Row>{{"n1", "doe@x.org; roe@y.org", 1}}));
  EXPECT_EQ(coreText(run, "TI", 1), "t");
  expectAuthorIndex(run);
}

TEST(FieldAssembly, AnAuthorLineBrokenAtABlockEdgeGivesTwoRows) {
  const string name = "Name" + string(120, 'n') + ", J";
  ImportRun run;
  run.run(exportLines({kRecordLineFillingABlock, "AU " + name, "   Next, N", "ER"}));
  TableFile au = run.table("au");
  ASSERT_EQ(au.rows(), 3u);
  EXPECT_EQ(au.text(0, "AU"), name.substr(0, 80));
  EXPECT_EQ(au.text(1, "AU"), name.substr(97));
  EXPECT_EQ(au.text(2, "AU"), "Next, N");
  EXPECT_EQ(au.number(2, "AUNR"), 3);
}

TEST(FieldAssembly, LinesOutsideTheTakenFieldsWriteNothing) {
  ImportRun run;
  run.run(exportLines({"FN x", "TI before any record", "AU Before, B", "PT J", "   after the record line",
                       "XX other tag", "   its continuation", "", "SO A SOURCE", "CR Ref, 2001", "   Ref2, 2002",
                       "ER", "PT J", "ER"}));
  TableFile core = run.table("core");
  ASSERT_EQ(core.rows(), 2u);
  EXPECT_EQ(core.text(0, "TI"), "");
  EXPECT_EQ(core.text(0, "SO"), "A SOURCE");
  for (const char* f : {"TI", "SO", "SE", "SC", "WC", "ID", "FU", "FX", "AB", "FU_LONG", "FX_LONG"})
    EXPECT_EQ(core.text(1, f), "") << "a record without the tag keeps the blank: " << f;
  EXPECT_EQ(run.table("au").rows(), 0u);
}

TEST(FieldAssembly, SourceCutToItsColumn) {
  ImportRun run;
  run.run(exportLines({"PT J", "SO " + words(90, "s"), "   " + words(90, "t"), "ER", "PT J", "SO " + words(180, "u"),
                       "ER"}));
  EXPECT_EQ(coreText(run, "SO"), rtrim((words(90, "s") + " " + words(90, "t")).substr(0, 154)));
  EXPECT_EQ(coreText(run, "SO", 1), rtrim(words(180, "u").substr(0, 154)));
}

TEST(FieldAssembly, RowsOfRecordsBeyondCoreGetABlankKey) {
  // The last record is a lone record line: no core row, so nothing of a
  // record after it could find one; the rows before keep their keys.
  ImportRun run;
  run.run(exportLines({"PT J", "AU Doe, J", "ER", "PT J"}));
  TableFile au = run.table("au");
  ASSERT_EQ(au.rows(), 1u);
  EXPECT_EQ(au.text(0, "NR"), "n1");
  EXPECT_TRUE(run.errors.empty());
}

}  // namespace
