// The real program on hand-made exports: a cited source that begins with
// "DOI" is a source, and every field that the import or the map stages cut
// at its width ends at a whole UTF-8 character, so python3-dbfread reads the
// tables with encoding='utf-8' as the README advises. `data` keeps the
// normalized lines as bytes, and the run's name typed into the results
// table stays a byte cut of its code page 437 text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/export_reading.h"
#include "import/normalize.h"
#include "support/dbf_file.h"
#include "support/table_file.h"
#include "support/test_support.h"

namespace {

using namespace qbtest;
using std::string;

const string kHan = "\xE4\xB8\xAD";     // a Chinese character, 3 bytes
const string kHangul = "\xEA\xB0\x80";  // a Hangul syllable, 3 bytes

string times(const string& s, size_t n) {
  string out;
  while (n--) out += s;
  return out;
}

// python3-dbfread reads every row of `tables` in `dir` with encoding='utf-8'
// and strict decoding; its lines: per table, "<name>: <rows> rows" or the
// error. Empty when dbfread is missing (the test is skipped, or fails
// under CI).
const char* kStrictUtf8 = R"PY(
import sys, dbfread
for name in sys.argv[1:]:
    try:
        rows = list(dbfread.DBF(name + '.dbf', encoding='utf-8', char_decode_errors='strict'))
        print('%s: %d rows' % (name, len(rows)))
    except Exception as e:
        print('%s: %s' % (name, e))
)PY";

bool readAsUtf8(const Scratch& dir, const std::vector<string>& tables, string& out) {
  if (!have("/usr/bin/python3 -c 'import dbfread'")) return false;
  dir.write("utf8.py", kStrictUtf8);
  string cmd = "cd '" + dir.path() + "' && /usr/bin/python3 utf8.py";
  for (const string& t : tables) cmd += " " + t;
  EXPECT_TRUE(runCommand(cmd + " 2>&1", out)) << out;
  return true;
}

#define QB_NEED_DBFREAD()                                                       \
  do {                                                                          \
    if (realExportsRequired()) FAIL() << "python3-dbfread missing";              \
    GTEST_SKIP() << "python3-dbfread missing";                                  \
  } while (0)

// The lines of "<name>: <n> rows" that the tables' own reader expects.
string rowCounts(const Scratch& dir, const std::vector<string>& tables) {
  string out;
  for (const string& t : tables) out += t + ": " + std::to_string(TableFile::load(dir.file(t)).rows()) + " rows\n";
  return out;
}

TEST(WholeCharacters, ReferencesAndTitleOfAHandMadeExport) {
  const std::vector<string> refs = {
      "Oliver M., 1997, DOING DISABILITY RES, P15",
      "Doe J, 2001, DOING YOUR LIT REV T, V1, P2, DOI 10.1/x",
      "Li W, 2014, J ROCK MECH, " + times(kHan, 30),               // CR's cut at 90 inside a character
      "Kim J, 2019, " + times(kHangul, 20) + ", V1",                // JOURNALCR's cut at 40
      "Doe J, 2001, J EXAMPLE, DOI 10.12/" + times(kHan, 30),     // the DOI's cut at 90
  };
  string exportText = "FN Clarivate Analytics Web of Science\nVR 1.0\nPT J\nAU Doe, J\n";
  exportText += "TI " + string(252, 'T') + kHan + " and the rest of the title\n";
  for (size_t i = 0; i < refs.size(); ++i) exportText += (i ? "   " : "CR ") + refs[i] + "\n";
  exportText += "ER\nEF\n";

  Scratch dir;
  runOnExport(dir, exportText);
  if (::testing::Test::HasFatalFailure()) return;

  // The title: 252 bytes, the character that the width splits left out.
  TableFile core = TableFile::load(dir.file("core"));
  ASSERT_EQ(core.rows(), 1u);
  EXPECT_EQ(core.raw(0, "TI"), string(252, 'T') + "  ");

  struct Row {
    string cr, doi, journal, rau;
    long long rpy;
  };
  const std::vector<Row> want = {
      {"Oliver M., 1997, DOING DISABILITY RES, P15", "", "DOING DISABILITY RES", "Oliver M.", 1997},
      {"Doe J, 2001, DOING YOUR LIT REV T, V1, P2", "DOI 10.1/x", "DOING YOUR LIT REV T", "Doe J", 2001},
      {"Li W, 2014, J ROCK MECH, " + times(kHan, 21), "", "J ROCK MECH", "Li W", 2014},
      {"Kim J, 2019, " + times(kHangul, 20) + ", V1", "", times(kHangul, 13), "Kim J", 2019},
      {"Doe J, 2001, J EXAMPLE", "DOI 10.12/" + times(kHan, 26), "J EXAMPLE", "Doe J", 2001},
  };
  TableFile cr = TableFile::load(dir.file("cr"));
  ASSERT_EQ(cr.rows(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(refs[i]);
    EXPECT_EQ(cr.text(i, "NR"), "n1");
    EXPECT_EQ(cr.text(i, "CR"), want[i].cr);
    EXPECT_EQ(cr.text(i, "DOI"), want[i].doi);
    EXPECT_EQ(cr.text(i, "JOURNALCR"), want[i].journal);
    EXPECT_EQ(cr.text(i, "RAU"), want[i].rau);
    EXPECT_EQ(cr.number(i, "RPY"), want[i].rpy);
  }

  // data: the normalized lines byte for byte, characters split at the
  // block edges included.
  std::vector<string> lines = crlfLines(dir.read("data2.txt"));
  ASSERT_EQ(dir.read("data2.txt"), qb::normalizeExport(exportText));
  TableFile data = TableFile::load(dir.file("data"));
  ASSERT_EQ(data.rows(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    string rest = textOf(lines[i]);
    rest.resize(210, ' ');
    EXPECT_EQ(data.raw(i, "FIELDN"), tagOf(lines[i])) << "row " << i + 1;
    EXPECT_EQ(data.raw(i, "DATA"), rest) << "row " << i + 1;
  }

  // An outside reader takes every table of the import and the map stages
  // as UTF-8.
  const std::vector<string> tables = {"core", "au", "af", "em", "cs",  "rp",   "csau",  "cr",    "de",
                                      "id",   "wc", "wc10", "wc19", "wc19a", "sc", "lines", "temp2", "temp3"};
  string out;
  if (!readAsUtf8(dir, tables, out)) QB_NEED_DBFREAD();
  EXPECT_EQ(out, rowCounts(dir, tables));
}

// The real exports, whose references hold cuts inside Chinese and Cyrillic
// characters: every table but `data` reads as UTF-8.
TEST(WholeCharacters, TheTablesOfRealExportsReadAsUtf8) {
  const std::vector<string> tables = {"core", "au", "af",   "em",   "cs",    "rp", "csau",  "cr",    "de",   "id",
                                      "wc",   "wc10", "wc19", "wc19a", "sc", "lines", "temp2", "temp3"};
  for (const char* file : {"export-8-current.txt", "export-50.txt", "export-500.txt"}) {
    SCOPED_TRACE(file);
    QB_NEED_REAL_EXPORT(kWos + file);
    Scratch dir;
    runOnExport(dir, readFile(kWos + file));
    if (::testing::Test::HasFatalFailure()) return;
    string out;
    if (!readAsUtf8(dir, tables, out)) QB_NEED_DBFREAD();
    EXPECT_EQ(out, rowCounts(dir, tables));
  }
}

// The map stages cut a base-map name for the label at a whole character;
// the indicators store the run's name, typed in code page 437, cut at the
// byte.
TEST(WholeCharacters, TheMapLabelsAndTheRunsName) {
  Scratch dir;
  copyExamples(dir);
  // The base map with a wider SC, whose first name is cut for the label
  // (60) inside a character.
  DbfFile base = readDbf(dir.file("cosmap.dbf"));
  ASSERT_TRUE(base.ok);
  const size_t sc = size_t(base.index("SC"));
  std::vector<DbfField> fields = base.fields;
  fields[sc].length = 80;
  std::vector<std::vector<Cell>> rows;
  for (const DbfRecord& r : base.records) rows.emplace_back(r.values.begin(), r.values.end());
  const string longName = "ACOUSTICS " + string(48, 'X') + kHangul + "Z";
  rows[0][sc] = Cell(longName);
  writeDbf(dir.file("cosmap.dbf"), fields, rows);

  // The name: 49 letters and two box-drawing characters, bytes C3 A9 in
  // code page 437 - a valid UTF-8 sequence that the width (50) splits. Typed
  // a few keys at a time once the prompt is near, as a user types.
  StartedProgram run(dir.path());
  run.type("xx");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (run.running() && !run.holds("vos18a.txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // More keys than the type-ahead ring holds: 8 at a time, each character
  // whole ("├⌐" arrive as UTF-8).
  std::vector<string> keys(49, "a");
  keys.insert(keys.end(), {"\xE2\x94\x9C", "\xE2\x8C\x90", "\r"});
  for (size_t at = 0; at < keys.size(); at += 8) {
    string chunk;
    for (size_t k = at; k < std::min(keys.size(), at + 8); ++k) chunk += keys[k];
    run.type(chunk);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  run.endInput();
  ASSERT_EQ(run.finish(), 0) << run.err();
  ASSERT_EQ(run.err(), "");

  TableFile wc19 = TableFile::load(dir.file("wc19"));
  ASSERT_GT(wc19.rows(), 0u);
  EXPECT_EQ(wc19.text(0, "SC"), longName);
  EXPECT_EQ(wc19.raw(0, "LABEL"), longName.substr(0, 58) + "  ");
  EXPECT_EQ(TableFile::load(dir.file("wc19a")).raw(0, "LABEL"), longName.substr(0, 58) + "  ");
  EXPECT_NE(dir.read("vos.txt").find("\r\n1\t" + longName.substr(0, 58) + "\t"), string::npos);

  TableFile results = TableFile::load(dir.file("div_wc19"));
  ASSERT_EQ(results.rows(), 1u);
  EXPECT_EQ(results.raw(0, "NAME"), string(49, 'a') + "\xC3");

  const std::vector<string> tables = {"wc19", "wc19a", "sc", "lines", "wc"};
  string out;
  if (!readAsUtf8(dir, tables, out)) QB_NEED_DBFREAD();
  EXPECT_EQ(out, rowCounts(dir, tables));
}

}  // namespace
