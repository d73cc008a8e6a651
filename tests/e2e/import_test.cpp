// The record import run by the real program on whole exports (real ones from
// the shared test data, and synthetic ones from tools/gen-export), with the
// keys fed through standard input. What it leaves is checked against the
// export itself: "data2.txt", one data row per line of it, one core row per
// record with its key and fields (joined fields as the export has them, with
// no block marker; one-line fields from the export's own line, whole, cut by
// the field at a whole UTF-8 character; the lists DE, ID and WC whole or
// ending with a whole piece),
// au/af/em rows per author line, de/id/wc rows for every piece of the
// export's lists; every table read back by
// python3-dbfread and pgdbf with the same values; and the same core for an
// export whatever its line ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/export_reading.h"
#include "import/normalize.h"
#include "support/list_pieces.h"
#include "support/table_file.h"
#include "support/test_support.h"
#include "support/utf8_text.h"

namespace {

using namespace qbtest;
using std::string;

// Intro key, the notes' key.
const char* kKeys = "xx";

// The export with CR LF line ends.
string withCrLf(const string& lf) {
  string out;
  out.reserve(lf.size() + lf.size() / 32);
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A text as a field of `width` bytes holds it: cut at a whole UTF-8
// character, without trailing blanks.
string cut(const string& s, size_t width) { return rtrim(wholeUtf8Prefix(s, width)); }

// A list field of 254 characters (DE, ID, WC): the export's whole list when
// it fits; otherwise a beginning of it that a ";" follows (so it ends with a
// whole piece), the longest that fits; only a first piece longer than the
// field is cut inside.
void expectWholePieces(const string& stored, const string& list, const string& tag) {
  if (list.size() <= 254) {
    EXPECT_EQ(stored, list) << tag;
    return;
  }
  ASSERT_LE(stored.size(), 254u) << tag;
  ASSERT_EQ(list.compare(0, stored.size(), stored), 0) << tag << ": not a beginning of the export's list";
  if (list.find(';') > 254) {
    EXPECT_EQ(stored, cut(list, 254)) << tag << ": a first piece longer than the field";
    return;
  }
  size_t semi = list.find_first_not_of(' ', stored.size());
  ASSERT_NE(semi, string::npos) << tag;
  EXPECT_EQ(list[semi], ';') << tag << ": ends inside a piece";
  EXPECT_GT(list.find(';', semi + 1), 254u) << tag << ": a whole piece more fits";
}

// Runs the program on `exportBytes` and checks everything the import's
// first stages leave against the export (the lists DE, ID and WC stored
// with whole pieces, and split into de, id and wc, a row for every piece
// of the export's lists); `coreRows` gets core's rows as
// values without trailing blanks (canonicalOf).
void checkImport(const string& exportBytes, size_t wantRecords, string* coreRows = nullptr) {
  Scratch dir;
  runOnExport(dir, exportBytes);
  if (::testing::Test::HasFatalFailure()) return;

  // "data2.txt" and one data row per line of it.
  string data2 = dir.read("data2.txt");
  ASSERT_EQ(data2, qb::normalizeExport(exportBytes));
  std::vector<string> lines2 = crlfLines(data2);
  TableFile data = TableFile::load(dir.file("data"));
  ASSERT_EQ(data.rows(), lines2.size());
  for (size_t i = 0; i < lines2.size(); ++i) {
    ASSERT_EQ(data.raw(i, "FIELDN"), tagOf(lines2[i])) << "row " << i;
    string rest = textOf(lines2[i]);
    rest.resize(210, ' ');
    ASSERT_EQ(data.raw(i, "DATA"), rest) << "row " << i;
  }

  // One core row per record, as many as "ER" lines.
  std::vector<string> lines = exportLinesOf(exportBytes);
  auto records = recordsOf(lines);
  auto records2 = recordsOf(lines2);
  size_t erLines = 0;
  for (const string& l : lines) erLines += tagOf(l) == "ER ";
  TableFile core = TableFile::load(dir.file("core"));
  ASSERT_EQ(core.rows(), wantRecords);
  ASSERT_EQ(core.rows(), erLines);
  ASSERT_EQ(records.size(), core.rows());
  ASSERT_EQ(records2.size(), core.rows());

  size_t memoBytes = 0;
  std::map<string, std::vector<string>> authorRows;  // table -> "NR|AU|AUNR" lines
  std::map<string, std::vector<string>> pieceRows;   // de, id, wc -> "NR|piece|position" lines
  for (size_t k = 0; k < core.rows(); ++k) {
    SCOPED_TRACE("record " + std::to_string(k + 1));
    const string key = "n" + std::to_string(k + 1);
    EXPECT_EQ(core.text(k, "NR"), key);

    // Joined fields: as the export has them, never with the block marker.
    for (auto [tag, width] : std::vector<std::pair<string, size_t>>{
             {"TI", 254}, {"SC", 254}, {"FU", 254}, {"FX", 254}, {"SO", 154}, {"SE", 154}}) {
      Joined j = joinedField(records[k], tag);
      EXPECT_EQ(core.text(k, tag), cut(j.text, width)) << tag;
      EXPECT_EQ(core.text(k, tag).find("|||"), string::npos) << tag;
    }
    // Lists: core keeps whole pieces only; every piece of the export's list
    // is a row of its table (the first 80 or 60 characters), numbered from
    // 1 in the export's order, past what core keeps too.
    for (auto [tag, table, width] : std::vector<std::tuple<string, string, size_t>>{
             {"DE", "de", 80}, {"ID", "id", 80}, {"WC", "wc", 60}}) {
      const string list = rtrim(joinedField(records[k], tag).text);
      const string stored = core.text(k, tag);
      EXPECT_EQ(stored.find("|||"), string::npos) << tag;
      expectWholePieces(stored, list, tag);
      const std::vector<string> all = piecesOf(list), kept = piecesOf(stored);
      ASSERT_LE(kept.size(), all.size()) << tag;
      for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], all[i]) << tag << " piece " << i + 1 << " is not whole";
      for (size_t i = 0; i < all.size(); ++i)
        pieceRows[table].push_back(key + "|" + cut(all[i], width) + "|" + std::to_string(i + 1));
    }

    Joined ab = joinedField(records[k], "AB");
    EXPECT_EQ(core.text(k, "AB"), rtrim(ab.text));
    memoBytes += core.text(k, "AB").size();
    for (const char* tag : {"FU", "FX"}) {
      Joined j = joinedField(records[k], tag);
      string memo = core.text(k, string(tag) + "_LONG");
      // Written for a field of several lines (a line broken at a block edge
      // is one as well), with the whole text.
      if (j.lines > 1) {
        EXPECT_EQ(memo, rtrim(j.text)) << tag;
      }
      if (!memo.empty()) {
        EXPECT_EQ(memo, rtrim(j.text)) << tag;
      }
      if (j.lines == 1 && j.text.size() < 97) {
        EXPECT_EQ(memo, "") << tag;
      }
      memoBytes += memo.size();
    }

    // One-line fields: the record's last line of the tag as the export has
    // it, however long (never cut where the normalization broke it).
    std::map<string, string> last;
    for (const string& l : records[k]) last[tagOf(l)] = textOf(l);
    auto tagText = [&](const string& tag) { return last.count(tag + " ") ? last[tag + " "] : string(); };
    for (auto [tag, field, width] : std::vector<std::tuple<string, string, size_t>>{
             {"LA", "LA", 10}, {"DT", "DT", 50}, {"PY", "PY", 10}, {"SN", "SN", 15}, {"PU", "PU", 50},
             {"BP", "BP", 10}, {"EP", "EP", 10}, {"PG", "PG", 3}, {"J9", "J9", 40}, {"PD", "PD", 10},
             {"VL", "VL", 10}, {"IS", "IS", 5}, {"UT", "UT", 30}, {"PM", "PMID", 10}, {"GA", "GA", 10},
             {"DI", "DOI", 90}}) {
      EXPECT_EQ(core.text(k, field), cut(rtrim(tagText(tag)), width)) << field;
    }
    EXPECT_EQ(core.text(k, "RP"), cut(tagText("RP"), 254)) << "RP";
    for (auto [tag, field] : std::vector<std::pair<string, string>>{
             {"TC", "TC"}, {"NR", "NREF"}, {"Z9", "Z9"}, {"U1", "U1"}, {"U2", "U2"}})
      EXPECT_EQ(core.number(k, field), valOf(tagText(tag))) << field;

    // au, af, em: a row per line of each block.
    for (auto [tag, table] : std::vector<std::pair<string, string>>{{"AU", "au"}, {"AF", "af"}, {"EM", "em"}}) {
      std::vector<string> block;
      const auto& rec = records2[k];
      for (size_t i = 0; i < rec.size(); ++i) {
        if (tagOf(rec[i]) != tag + " ") continue;
        int n = 1;
        block.push_back(key + "|" + cut(rtrim(textOf(rec[i])), 80) + "|" + std::to_string(n));
        for (size_t j = i + 1; j < rec.size() && tagOf(rec[j]) == "   "; ++j)
          block.push_back(key + "|" + cut(rtrim(textOf(rec[j])), 80) + "|" + std::to_string(++n));
      }
      authorRows[table].insert(authorRows[table].end(), block.begin(), block.end());
    }
  }
  for (const char* table : {"au", "af", "em"}) {
    TableFile t = TableFile::load(dir.file(table));
    std::vector<string> rows;
    for (size_t i = 0; i < t.rows(); ++i)
      rows.push_back(t.text(i, "NR") + "|" + t.text(i, "AU") + "|" + std::to_string(t.number(i, "AUNR")));
    EXPECT_EQ(rows, authorRows[table]) << table;
  }

  for (const char* table : {"de", "id"}) {
    TableFile t = TableFile::load(dir.file(table));
    std::vector<string> rows;
    for (size_t i = 0; i < t.rows(); ++i)
      rows.push_back(t.text(i, "NR") + "|" + t.text(i, "AU") + "|" + std::to_string(t.number(i, "AUNR")));
    EXPECT_EQ(rows, pieceRows[table]) << table;
  }
  // wc, which the category count has reduced to one row per category with
  // its count: each row a piece of its record's list, every piece counted.
  {
    std::set<string> pieces, categories;
    for (const string& row : pieceRows["wc"]) pieces.insert(row.substr(0, row.rfind('|')));
    long long counted = 0;
    TableFile wc = TableFile::load(dir.file("wc"));
    for (size_t i = 0; i < wc.rows(); ++i) {
      EXPECT_TRUE(pieces.count(wc.text(i, "NR") + "|" + wc.text(i, "WC"))) << "wc row " << i + 1 << ": "
                                                                            << wc.text(i, "WC");
      categories.insert(wc.text(i, "WC"));
      counted += wc.number(i, "WCNR");
    }
    std::set<string> listed;
    for (const string& p : pieces) listed.insert(p.substr(p.find('|') + 1));
    EXPECT_EQ(categories, listed);
    EXPECT_EQ(counted, static_cast<long long>(pieceRows["wc"].size()));
  }

  // Each memo stored once: the memo file holds little more than the texts.
  EXPECT_LE(core.memo.size(), 512 + memoBytes + 512 * 3 * core.rows());

  expectOutsideReadersAgree(dir, {"data", "core", "au", "af", "em"});
  if (coreRows) *coreRows = canonicalOf(core);
}

// The same records give the same core whatever the line ends and the
// byte-order mark. The values are compared without trailing blanks: the
// abstract's memo keeps its last line's blank fill, whose length depends on
// where the block edges fall.
void expectSameCore(const string& a, const string& b, const string& what) {
  if (a == b) return;
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  size_t row = size_t(std::count(a.begin(), a.begin() + long(at), '\n'));
  ADD_FAILURE() << what << ": core differs from row " << row + 1 << " on";
}


TEST(ImportEndToEnd, RealExports) {
  struct Case {
    const char* file;
    size_t records;
  };
  for (const Case& c : {Case{"export-8-current.txt", 8}, Case{"export-50.txt", 50}, Case{"export-500.txt", 500}}) {
    SCOPED_TRACE(c.file);
    QB_NEED_REAL_EXPORT(kWos + c.file);
    const string lf = qbtest::readFile(kWos + c.file);
    ASSERT_EQ(lf.find('\r'), string::npos) << "an export with LF line ends";
    string lfCore, crlfCore;
    checkImport(lf, c.records, &lfCore);
    {
      SCOPED_TRACE("CR LF");
      checkImport(withCrLf(lf), c.records, &crlfCore);
    }
    expectSameCore(lfCore, crlfCore, "CR LF");
  }
}

TEST(ImportEndToEnd, GeneratedExports) {
  string lfCore;
  for (const char* options : {"", " --crlf", " --bom", " --crlf --bom"}) {
    SCOPED_TRACE(options);
    string exportBytes = generatedExport(string("--records 120 --seed 11") + options);
    if (exportBytes.empty()) GTEST_SKIP() << "python3 missing";
    string core;
    checkImport(exportBytes, 120, &core);
    if (!*options) lfCore = core;
    else expectSameCore(lfCore, core, options);
  }
}

TEST(ImportEndToEnd, WithoutTheExportTheRetryGivesUp) {
  Scratch dir;
  // "y" asks again while data.txt is missing; "n" gives up: the run ends,
  // as a failure that says why, and nothing is made.
  qbtest::RunResult r = qbtest::runProgram(dir.path(), "xxyYn", {}, 60);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\r\nThere is no file data.txt");
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    ADD_FAILURE() << "file made: " << e.path().filename();

  // With no answer at all the prompt waits; the end of the input there
  // fails the run.
  r = qbtest::runProgram(dir.path(), "xxy", {}, 60);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Input ended at:"), string::npos) << r.err;
  EXPECT_NE(r.err.find("ISI ("), string::npos) << r.err;
  EXPECT_NE(r.out.find(" There is no file data.txt"), string::npos) << r.out;
  EXPECT_NE(r.out.find(" Retry? (Y/N)  y"), string::npos) << r.out;
}

}  // namespace

namespace {

// A "data2.txt" of another export that cannot be replaced: the create error
// box; "d" ends the run as giving up does, with nothing imported from the old
// text and the report that "q" writes; "q" ends the run with the report.
TEST(ImportEndToEnd, AnUnwritableNormalizedTextIsAnErrorNotStaleInput) {
  Scratch dir;
  dir.write("data.txt", "PT J\nTI New\nER\n");
  dir.write("data2.txt", "PT J\r\nTI Old\r\nER\r\n");
  ::chmod(dir.file("data2.txt").c_str(), 0444);
  qbtest::RunResult given = qbtest::runProgram(dir.path(), string(kKeys) + "d", {}, 60);
  EXPECT_EQ(given.exitCode, 1);
  EXPECT_EQ(dir.read("data2.txt"), "PT J\r\nTI Old\r\nER\r\n");
  EXPECT_FALSE(dir.exists("core.dbf") || dir.exists("analyze.txt"));

  qbtest::RunResult quit = qbtest::runProgram(dir.path(), string(kKeys) + "q", {}, 60);
  EXPECT_EQ(quit.exitCode, 1);
  EXPECT_NE(quit.err.find("Error SDF/1004  Create error: data2.txt (DOS Error 5)"), string::npos) << quit.err;
  EXPECT_FALSE(dir.exists("core.dbf"));
  EXPECT_EQ(given.err, quit.err);
}

}  // namespace
