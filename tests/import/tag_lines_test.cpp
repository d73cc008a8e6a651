// The text import into `data` with the tag split, and pass 1: one `core` row
// per record with its key and its one-line fields.
#include "import/tag_lines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/calls.h"
#include "import/generate.h"
#include "import/import_fixture.h"
#include "support/console_fixture.h"
#include "support/faulty_files.h"

namespace {

using qbtest::exportLines;
using qbtest::filled;
using qbtest::ImportRun;
using qbtest::TableFile;
using qbtest::words;
using std::string;

// The CR LF lines of a text; a last line without CR LF counts as well.
std::vector<string> crlfLines(const string& text) {
  std::vector<string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find("\r\n", at);
    if (e == string::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, e - at));
    at = e + 2;
  }
  return out;
}

// Every row of data is one line of data2.txt: its first three characters in
// FIELDN, the rest blank-filled in DATA.
void expectDataIsTheLines(const ImportRun& run) {
  std::vector<string> lines = crlfLines(run.dir.read("data2.txt"));
  TableFile data = run.table("data");
  ASSERT_EQ(data.rows(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    string line = lines[i] + string(3, ' ');
    EXPECT_EQ(data.raw(i, "FIELDN"), line.substr(0, 3)) << "row " << i;
    EXPECT_EQ(data.raw(i, "DATA"), filled(lines[i].size() > 3 ? lines[i].substr(3) : "")) << "row " << i;
    EXPECT_FALSE(data.deleted(i));
  }
}

TEST(DataLines, OneRowPerLineWithTheTagSplitOff) {
  const string body = exportLines({"FN Clarivate Analytics Web of Science", "VR 1.0", "PT J", "AU Doe, J",
                                   "   Roe, R", "", "TI " + string(250, 't'), "ER", "", "EF"});
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(eol[0] == '\n' ? "LF" : eol[1] ? "CR LF" : "CR");
    ImportRun run;
    string text = body;
    if (string(eol) != "\n") {
      text.clear();
      for (char c : body) text += c == '\n' ? string(eol) : string(1, c);
    }
    run.run(text);
    expectDataIsTheLines(run);
    TableFile data = run.table("data");
    // The short lines, the empty ones and the long one broken in three.
    EXPECT_EQ(data.rows(), 12u);
    EXPECT_EQ(data.raw(3, "FIELDN"), "AU ");
    EXPECT_EQ(data.raw(4, "FIELDN"), "   ");
    EXPECT_EQ(data.raw(5, "FIELDN"), "   ") << "an empty line reads as a continuation line";
    EXPECT_EQ(data.raw(5, "DATA"), string(210, ' '));
    EXPECT_EQ(data.raw(6, "FIELDN"), "TI ");
    EXPECT_EQ(data.raw(7, "FIELDN"), "   ");
    EXPECT_EQ(data.raw(9, "FIELDN"), "ER ") << "a line of two letters gets a blank";
    EXPECT_TRUE(run.errors.empty());
  }
}

TEST(DataLines, EmptyExportAndALonePtLine) {
  {
    ImportRun run;
    run.run("");
    expectDataIsTheLines(run);
    TableFile data = run.table("data");
    ASSERT_EQ(data.rows(), 1u);  // the normalization's empty last block
    EXPECT_EQ(data.raw(0, "DATA"), filled(string(97, ' ') + "|||"));
    EXPECT_EQ(run.table("core").rows(), 0u);
  }
  {
    ImportRun run;
    run.run("PT J");
    expectDataIsTheLines(run);
    ASSERT_EQ(run.table("data").rows(), 1u);
    EXPECT_EQ(run.table("core").rows(), 0u) << "a record line that is the last row makes no core row";
    EXPECT_TRUE(run.errors.empty());
  }
}

// Inputs at the edges of the normalization's blocks reach data and core
// intact: every row a line of "data2.txt", every record with its title.
TEST(DataLines, BlockEdgesOfTheNormalizationReachTheTables) {
  auto padTo = [](string s, size_t n) {
    s.resize(n, 'p');
    return s;
  };
  struct Case {
    const char* name;
    string text;
    std::vector<string> titles;
  };
  const string title250 = string(240, 't') + " end title";
  std::vector<Case> cases = {
      {"size a multiple of 100", padTo("PT J\nTI Title\nXX ", 99) + "\n" + padTo("ER ", 99) + "\n", {"Title"}},
      {"no line end at the end", "PT J\nTI Title\nER", {"Title"}},
      {"byte-order mark", "\xEF\xBB\xBF" "FN x\nPT J\nTI T1\nER\n", {"T1"}},
      {"byte-order mark before the record line", "\xEF\xBB\xBF" "PT J\nTI T1\nER\n", {"T1"}},
      {"a stray byte before the record line", "\xEFPT J\nTI a\nER\nPT J\nTI b\nER\n", {"a", "b"}},
      {"bytes FF FE ED BB BF inside a line", "PT J\nTI a\xFF\xFE\xED\xBB\xBFz\nER\n", {"a\xFF\xFE\xED\xBB\xBFz"}},
      {"a long line after a line end at byte 99", padTo("PT J ", 98) + "\nTI " + title250 + "\nER\n", {title250}},
      {"CR LF cut by the block edge", padTo("PT J ", 98) + "\r\nTI " + padTo("x", 96) + "\r\nER\r\n",
       {padTo("x", 96)}},
      {"CR line ends, one at byte 100", padTo("PT J ", 99) + "\rTI " + title250 + "\rER\r", {title250}},
      {"CR LF line ends and a lone CR", "PT J\r\nTI a\rb\r\nER\r\n", {"a\rb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRun run;
    run.run(c.text);
    expectDataIsTheLines(run);
    TableFile core = run.table("core");
    ASSERT_EQ(core.rows(), c.titles.size());
    for (size_t r = 0; r < c.titles.size(); ++r) {
      EXPECT_EQ(core.text(r, "NR"), qbtest::numbered("n", long(r) + 1));
      EXPECT_EQ(core.text(r, "TI"), c.titles[r]);
    }
    EXPECT_TRUE(run.errors.empty());
  }
}

TEST(DataLines, MissingNormalizedFileRaisesTheOpenError) {
  ImportRun run;
  qb::GENERATE(run.rt);
  qb::Procedure p(run.rt, "ISI", "import");
  // Default: nothing appended.
  qb::importDataLines(run.rt, p);
  qb::clearAll(run.rt);
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].subsystem, "SDF");
  EXPECT_EQ(run.errors[0].subCode, 1001);
  EXPECT_EQ(run.errors[0].genCode, qb::gen::Open);
  EXPECT_EQ(run.errors[0].fileName, "data2.txt");
  EXPECT_EQ(run.errors[0].osCode, 2);
  EXPECT_TRUE(run.errors[0].canRetry);
  EXPECT_EQ(run.table("data").rows(), 0u);

  // Retry after the file has turned up: its lines are imported.
  run.rt.errorHandler = [&](qb::Runtime&, qb::ErrorRecord& e) -> qb::Value {
    run.errors.push_back(e);
    run.dir.write("data2.txt", "PT J\r\nTI t\r\n");
    return qb::Value(true);
  };
  qb::importDataLines(run.rt, p);
  qb::clearAll(run.rt);
  EXPECT_EQ(run.errors.size(), 2u);
  TableFile data = run.table("data");
  ASSERT_EQ(data.rows(), 2u);
  EXPECT_EQ(data.raw(1, "FIELDN"), "TI ");
  EXPECT_EQ(data.raw(1, "DATA"), filled("t"));
}

// A core row's expected fields: name and value (a character field without
// its trailing blanks, a number as written without its leading blanks).
using Fields = std::vector<std::pair<string, string>>;

string fieldValue(const TableFile& t, size_t row, const string& name) {
  const auto& f = t.fields[size_t(t.fieldIndex(name))];
  if (f.type != 'N') return t.text(row, name);
  string v = t.raw(row, name);
  return v.substr(std::min(v.size(), v.find_first_not_of(' ')));
}

struct Pass1Case {
  const char* name;
  string text;
  std::vector<Fields> rows;
};

TEST(RecordTable, OneRowPerRecordWithItsKeyAndFields) {
  std::vector<Pass1Case> cases = {
      {"no record", exportLines({"FN x", "VR 1.0", "TI t", "ER"}), {}},
      {"a record line as the last row", exportLines({"PT J", "LA English", "ER", "PT J"}),
       {{{"NR", "n1"}, {"LA", "English"}}}},
      {"two record lines in a row", exportLines({"PT J", "PT J", "LA German", "TC 5"}),
       {{{"NR", "n1"}, {"LA", ""}, {"TC", "0"}, {"NREF", "0"}, {"Z9", "0"}, {"U1", "0"}, {"U2", "0"}},
        {{"NR", "n2"}, {"LA", "German"}, {"TC", "5"}}}},
      {"the last line of a tag wins", exportLines({"PT J", "LA English", "LA German", "ER"}),
       {{{"LA", "German"}}}},
      {"counts", exportLines({"PT J", "TC 12", "NR  31 ", "Z9 40", "U1 3", "U2 17", "ER", "PT J", "ER"}),
       {{{"TC", "12"}, {"NREF", "31"}, {"Z9", "40"}, {"U1", "3"}, {"U2", "17"}},
        {{"TC", "0"}, {"NREF", "0"}, {"Z9", "0"}, {"U1", "0"}, {"U2", "0"}}}},
      {"a stray byte before the first record line",
       exportLines({"FN x", "xPT J", "LA a", "ER", "PT J", "LA b", "ER"}),
       {{{"NR", "n1"}, {"LA", "a"}}, {{"NR", "n2"}, {"LA", "b"}}}},
      {"each field cut to its column",
       exportLines({"PT J", "LA " + string(12, 'l'), "DT Article; Review", "PY 2019", "SN 1234-5678 extra",
                    "PU " + string(60, 'p'), "BP 123456789012", "EP 13", "PG 1234", "J9 " + string(45, 'j'),
                    "PD JAN 2019", "VL 42", "IS 123456", "UT WOS:" + string(30, '0'), "PM 123456789012",
                    "DI 10.1000/" + string(85, 'd') + "   ", "GA ABCDEFGHIJKL", "ER"}),
       {{{"LA", string(10, 'l')},
         {"DT", "Article; Review"},
         {"PY", "2019"},
         {"SN", "1234-5678 extra"},
         {"PU", string(50, 'p')},
         {"BP", "1234567890"},
         {"EP", "13"},
         {"PG", "123"},
         {"J9", string(40, 'j')},
         {"PD", "JAN 2019"},
         {"VL", "42"},
         {"IS", "12345"},
         {"UT", "WOS:" + string(26, '0')},
         {"PMID", "1234567890"},
         {"DOI", ("10.1000/" + string(85, 'd')).substr(0, 90)},
         {"GA", "ABCDEFGHIJ"}}}},
      {"keys count the records", exportLines({"PT J", "PT J", "PT J", "PT J", "PT J", "PT J", "PT J", "PT J",
                                              "PT J", "PT J", "PT J", "ER"}),
       {{{"NR", "n1"}}, {{"NR", "n2"}}, {{"NR", "n3"}}, {{"NR", "n4"}}, {{"NR", "n5"}}, {{"NR", "n6"}},
        {{"NR", "n7"}}, {{"NR", "n8"}}, {{"NR", "n9"}}, {{"NR", "n10"}}, {{"NR", "n11"}}}},
      {"the other fields stay blank", exportLines({"PT J", "TI A title", "AU Doe, J", "ER"}),
       {{{"NR", "n1"}, {"RP", ""}, {"CR", ""}, {"SO", ""}, {"AB", ""}}}},
  };
  for (const Pass1Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRun run;
    run.run(c.text, qb::ImportStage::Pass1);  // later stages fill CR
    TableFile core = run.table("core");
    ASSERT_EQ(core.rows(), c.rows.size());
    for (size_t r = 0; r < c.rows.size(); ++r)
      for (const auto& [field, want] : c.rows[r]) EXPECT_EQ(fieldValue(core, r, field), want) << field << " row " << r;
    EXPECT_TRUE(run.errors.empty());
  }
}

// An export with no record, as an export in another format gives it: the
// import ends after pass 1 as a failure (error level 1; the three lines on
// the screen at rows 10 to 12 and, joined by CR LF after a first one, on
// standard error), before any later stage: their tables stay as GENERATE
// made them, their indexes are not made, the files of an earlier run stay.
// The header line of a tab-delimited export starts a record as the first
// record line does (pass 1 makes its row), but no "PT " line begins one.
TEST(RecordTable, AnExportWithoutARecordEndsTheImportAfterThePass) {
  const std::vector<string>& lines = qbtest::kNoRecordLines;
  struct Case {
    const char* name;
    string text;
    size_t coreRows;
  } cases[] = {
      {"an empty export", "", 0},
      {"header lines only", exportLines({"FN x", "VR 1.0", "EF"}), 0},
      {"tags without a record line", exportLines({"FN x", "VR 1.0", "AU Doe, J", "TI t", "CR Doe J, 2001", "EF"}), 0},
      {"a lone record line as the last line", "PT J", 0},
      {"a tab-delimited export",
       exportLines({"PT\tAU\tTI\tWC", "J\tDoe, J\tA title\tEcology", "J\tRoe, R\tAnother\tOptics"}, "\r\n"), 1},
  };
  const std::vector<string> earlier = {"abstract.txt", "batch.txt", "wc10.vec", "temp.txt"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRun run;
    for (const string& f : earlier) run.dir.write(f, "an earlier run's " + f);
    run.dir.write("data.txt", c.text);
    EXPECT_FALSE(run.runStages());
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(run.rt.errorLevel, 1);
    EXPECT_EQ(run.err.text(), qbtest::noRecordReport());
    for (int r = 0; r < run.rt.screen.rows(); ++r) {
      string text = r >= 10 && r <= 12 ? " " + lines[r - 10] : "";
      EXPECT_EQ(run.rt.screen.rowText(r), text + string(size_t(80) - text.size(), ' ')) << "row " << r;
    }

    qb::clearAll(run.rt);  // as ISI does after the import ended
    expectDataIsTheLines(run);
    EXPECT_EQ(run.table("core").rows(), c.coreRows);
    for (const char* t : {"au", "af", "em", "cs", "csau", "cr"}) EXPECT_EQ(run.table(t).rows(), 0u) << t;
    for (const char* f : {"au.ntx", "au8.ntx", "au9.ntx", "nr.ntx", "rp.dbf", "de.dbf", "id.dbf", "wc.dbf", "wc10.dbf"})
      EXPECT_FALSE(run.dir.exists(f)) << f;
    for (const string& f : earlier) EXPECT_EQ(run.dir.read(f), "an earlier run's " + f);
  }
}

// A first line of 99 characters and its LF fill the first block, so with LF
// line ends the next line starts the second block: a line of more than 97
// characters after its tag is broken there after every 100 bytes.
const string kRecordLineFillingABlock = "PT J" + string(95, ' ');


// A reprint address of n characters.
string address(size_t n) {
  string s = "Doe, J (corresponding author), Univ Calgary, " + words(n, "Trail");
  s.resize(n - 1);
  return s + ".";
}

struct WholeLineCase {
  const char* name;
  std::vector<string> lines;
  std::vector<Fields> rows;
  int breaks;               // block markers in "data2.txt" of the LF export
  bool lastLineEnded = true;
};

// A tag line that the normalization broke at block edges is taken whole, as
// the export has it, and cut by its field: the same core row whatever the
// line ends and wherever the block edges fall.
TEST(RecordTable, TagLinesBrokenAtBlockEdgesAreTakenWhole) {
  const string blankLastInBlock = words(96, "Trail") + " Calgary, AB T2N 1N4, Canada.";
  const string blankFirstAfterBlock = words(97, "Trail") + " NW, Calgary, AB T2N 1N4, Canada.";
  const string rp150 = address(150), rp250 = address(250), rp330 = address(330);
  const string next = "Roe, R (reprint author), Univ B, Land.";
  const string keywords =
      "Ecosystem services; Biodiversity; Land uses; Remote sensing; Climate change adaptation; Urban green "
      "infrastructures; Habitat fragmentation; Species distribution models; Carbon sequestration; Soil organic "
      "carbon; Water quality";
  const std::vector<WholeLineCase> cases = {
      {"an address under one block", {kRecordLineFillingABlock, "RP " + next, "ER"}, {{{"RP", next}}}, 0},
      {"across one block marker", {kRecordLineFillingABlock, "RP " + rp150, "ER"}, {{{"RP", rp150}}}, 1},
      {"across two block markers", {kRecordLineFillingABlock, "RP " + rp250, "ER"}, {{{"RP", rp250}}}, 2},
      {"a blank last in its block",
       {kRecordLineFillingABlock, "RP " + blankLastInBlock, "ER"}, {{{"RP", blankLastInBlock}}}, 1},
      {"a blank first after the block",
       {kRecordLineFillingABlock, "RP " + blankFirstAfterBlock, "ER"}, {{{"RP", blankFirstAfterBlock}}}, 1},
      {"longer than the field: cut at 254",
       {kRecordLineFillingABlock, "RP " + rp330, "ER"}, {{{"RP", rp330.substr(0, 254)}}}, 3},
      {"followed directly by another tag line",
       {kRecordLineFillingABlock, "RP " + rp250, "LA English", "ER"}, {{{"RP", rp250}, {"LA", "English"}}}, 2},
      {"followed directly by the next record",
       {kRecordLineFillingABlock, "RP " + rp250, "PT J", "RP " + next, "ER"},
       {{{"RP", rp250}}, {{"RP", next}}}, 2},
      {"the export's last line, without a line end",  // the last block's marker goes too
       {kRecordLineFillingABlock, "RP " + rp150}, {{{"RP", rp150}}}, 2, false},
      {"bars of the address's own before a tag line",
       {kRecordLineFillingABlock, "RP Doe, J, Univ A|||", "ER"}, {{{"RP", "Doe, J, Univ A|||"}}}, 0},
      {"a long DE line", {kRecordLineFillingABlock, "DE " + words(300, "kw"), "ER"},
       {{{"DE", words(300, "kw").substr(0, 254)}}}, 3},
      {"a DE list past the field: its whole pieces",  // not "...; high-density storage system"
       {kRecordLineFillingABlock, "DE " + keywords + "; high-density storage systems; Pollination", "ER"},
       {{{"DE", keywords}}}, 2},
  };
  for (const WholeLineCase& c : cases) {
    for (bool bom : {false, true}) {
      for (const string eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(string(c.name) + (bom ? ", byte-order mark" : "") + (eol == "\n" ? ", LF" : ", CR LF"));
        string text = bom ? "\xEF\xBB\xBF" : "";
        for (size_t i = 0; i < c.lines.size(); ++i)
          text += c.lines[i] + (i + 1 < c.lines.size() || c.lastLineEnded ? eol : "");
        ImportRun run;
        run.run(text, qb::ImportStage::Pass1);  // pass 2 writes DE again
        if (!bom && eol == "\n") {
          string data2 = run.dir.read("data2.txt");
          int breaks = data2.ends_with("|||\r\n");
          for (size_t at = 0; (at = data2.find("|||\r\n   ", at)) != string::npos; ++at) ++breaks;
          EXPECT_EQ(breaks, c.breaks) << "the lines broken as the case means";
        }
        TableFile core = run.table("core");
        ASSERT_EQ(core.rows(), c.rows.size());
        for (size_t r = 0; r < c.rows.size(); ++r)
          for (const auto& [field, want] : c.rows[r]) EXPECT_EQ(fieldValue(core, r, field), want) << field << " row " << r;
        EXPECT_TRUE(run.errors.empty());
      }
    }
  }
}

TEST(RecordTable, NumberTooWideForItsFieldReportsAndGoesOn) {
  ImportRun run;
  run.run(exportLines({"PT J", "TC 1234567", "NR 123456", "ER", "PT J", "TC 7", "ER"}));
  ASSERT_EQ(run.errors.size(), 2u);
  for (const auto& e : run.errors) {
    EXPECT_EQ(e.subsystem, "DBFNTX");
    EXPECT_EQ(e.subCode, 1021);
    EXPECT_EQ(e.genCode, qb::gen::DataWidth);
  }
  EXPECT_EQ(run.errors[0].operation, "TC");
  EXPECT_EQ(run.errors[1].operation, "NREF");
  TableFile core = run.table("core");
  ASSERT_EQ(core.rows(), 2u);
  EXPECT_EQ(core.raw(0, "TC"), "******");
  EXPECT_EQ(core.raw(0, "NREF"), "*****");
  EXPECT_EQ(core.raw(1, "TC"), "     7");
  EXPECT_EQ(core.text(1, "NR"), "n2");
}

}  // namespace

// A read of "data2.txt" that fails part way, answered "Default" at its box:
// the import goes on with the lines before the failure, so the set is only
// part of the export, and the run's results row must not stand for it.
TEST(DataLines, AReadThatFailsPartWayLeavesNoResultsRow) {
  qbtest::Console c({'d'});
  qb::Runtime& rt = *c.rt;
  qbtest::Scratch dir;
  qbtest::InDir in{dir.path()};
  qbtest::StderrCapture err;
  rt.stderrFd = err.fd();
  auto files = std::make_shared<qbtest::FaultyFiles>();
  rt.fileSystem = files;
  // Two copies of the example: "data2.txt" takes more than one read.
  const string example = qbtest::readFile(string(QB_SOURCE_DIR) + "/examples/data.txt");
  dir.write("data.txt", example + example);
  files->fail({qbtest::FaultyFiles::Read, "data2.txt", 2, EIO});
  {
    qb::Procedure isi(rt, "ISI", "import");
    ASSERT_TRUE(qb::runImportStages(rt, isi));
  }
  const string readError = "Error SDF/1010  Read error: data2.txt (DOS Error 30)";
  EXPECT_EQ(rt.passedOver, std::vector<string>{readError});
  EXPECT_EQ(rt.resultsInputFailed, readError);
  size_t records = 0;
  for (size_t at = example.find("\nPT "); at != string::npos; at = example.find("\nPT ", at + 1)) ++records;
  const size_t rows = TableFile::load(dir.file("core")).rows();
  EXPECT_GT(rows, 0u);
  EXPECT_LT(rows, 2 * records) << "the read did not fail part way";
  EXPECT_TRUE(c.term->keys.empty());
}
