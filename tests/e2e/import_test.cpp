// The record import run by the real program on whole exports (real ones from
// the shared test data, and synthetic ones from tools/gen-export), with the
// keys fed through standard input. What it leaves is checked against the
// export itself: "data2.txt", one data row per line of it, one core row per
// record with its key and fields (joined fields as the export has them, with
// no block marker), au/af/em rows per author line; and every table read back
// by python3-dbfread and pgdbf with the same values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "import/normalize.h"
#include "support/table_file.h"
#include "support/test_support.h"

namespace {

using qbtest::Scratch;
using qbtest::TableFile;
using std::string;

// Intro key, the notes' key.
const char* kKeys = "xx";

string rtrim(string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

string tagOf(const string& line) { return (line + "   ").substr(0, 3); }
string textOf(const string& line) { return line.size() > 3 ? line.substr(3) : ""; }

// The export's own lines: after a byte-order mark, cut at LF (a CR before it
// dropped); a last line without LF counts.
std::vector<string> exportLinesOf(string text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find('\n', at);
    string line = text.substr(at, e == string::npos ? string::npos : e - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (e == string::npos) break;
    at = e + 1;
  }
  return out;
}

std::vector<string> crlfLines(const string& text) {
  std::vector<string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find("\r\n", at);
    out.push_back(text.substr(at, e == string::npos ? string::npos : e - at));
    if (e == string::npos) break;
    at = e + 2;
  }
  return out;
}

// Lines grouped into records: the first from the first line whose tag holds
// "PT", the others from each "PT " line.
std::vector<std::vector<string>> recordsOf(const std::vector<string>& lines) {
  std::vector<std::vector<string>> records;
  bool started = false;
  for (const string& l : lines) {
    if (!started) {
      if (tagOf(l).find("PT") == string::npos) continue;
      started = true;
      records.emplace_back();
      continue;
    }
    if (tagOf(l) == "PT ") {
      records.emplace_back();
      continue;
    }
    records.back().push_back(l);
  }
  return records;
}

// A field joined from its tag line and continuation lines (the last block
// of the tag in the record); `lines` counts the lines of that block.
struct Joined {
  bool present = false;
  string text;
  int lines = 0;
};

Joined joinedField(const std::vector<string>& record, const string& tag) {
  Joined j;
  for (size_t i = 0; i < record.size(); ++i) {
    if (tagOf(record[i]) != tag + " ") continue;
    j = {true, textOf(record[i]), 1};
    for (size_t k = i + 1; k < record.size() && tagOf(record[k]) == "   "; ++k) {
      j.text = rtrim(j.text) + " " + textOf(record[k]);
      ++j.lines;
    }
  }
  return j;
}

// The leading number of a text, as VAL reads it (enough for the exports).
long long valOf(const string& s) {
  size_t i = s.find_first_not_of(' ');
  long long v = 0;
  for (; i != string::npos && i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// Standard output of a command and whether it exited with 0.
bool run(const string& cmd, string& out) {
  out.clear();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

bool have(const string& probe) {
  string out;
  return run(probe + " >/dev/null 2>&1", out);
}

string hexOf(const string& s) {
  static const char* d = "0123456789abcdef";
  string h;
  for (unsigned char c : s) h += d[c >> 4], h += d[c & 15];
  return h;
}

// Every table as canonical lines: one per live row, the values separated by
// "|", texts in hex without trailing blanks, numbers as digits.
string canonicalOf(const TableFile& t) {
  string out;
  for (size_t r = 0; r < t.rows(); ++r) {
    if (t.deleted(r)) continue;
    for (size_t f = 0; f < t.fields.size(); ++f) {
      if (f) out += '|';
      const auto& fd = t.fields[f];
      if (fd.type == 'N') out += std::to_string(t.number(r, fd.name));
      else out += hexOf(t.text(r, fd.name));
    }
    out += '\n';
  }
  return out;
}

const char* kDbfreadDump = R"PY(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict')
for r in t:
    vals = []
    for f in t.fields:
        v = r[f.name]
        if f.type == 'N':
            vals.append(str(v if v is not None else 0))
        else:
            vals.append((v or '').rstrip(' ').encode('latin-1').hex())
    print('|'.join(vals))
)PY";

// pgdbf's COPY rows in the same canonical form.
string pgdbfCanonical(const string& sql, const TableFile& t) {
  size_t from = sql.find("FROM STDIN");
  if (from == string::npos) return "no COPY block";
  from = sql.find('\n', from) + 1;
  size_t to = sql.find("\n\\.", from - 1);
  string out;
  size_t at = from;
  while (at < to) {
    size_t e = sql.find('\n', at);
    string line = sql.substr(at, e - at);
    at = e + 1;
    std::vector<string> vals(1);
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\t') {
        vals.emplace_back();
      } else if (c == '\\' && i + 1 < line.size()) {
        char n = line[++i];
        vals.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n == 'N' ? '\0' : n;
      } else {
        vals.back() += c;
      }
    }
    for (size_t f = 0; f < vals.size(); ++f) {
      if (f) out += '|';
      bool number = f < t.fields.size() && t.fields[f].type == 'N';
      if (number) out += vals[f] == string(1, '\0') ? "0" : std::to_string(valOf(vals[f]));
      else out += hexOf(vals[f] == string(1, '\0') ? "" : rtrim(vals[f]));
    }
    out += '\n';
  }
  return out;
}

void expectOutsideReadersAgree(const Scratch& dir) {
  bool dbfread = have("/usr/bin/python3 -c 'import dbfread'");
  bool pgdbf = have("command -v pgdbf");
  if (!dbfread || !pgdbf) std::printf("note: %s missing, outside readers not all checked\n", dbfread ? "pgdbf" : "dbfread");
  dir.write("dump.py", kDbfreadDump);
  for (const char* name : {"data", "core", "au", "af", "em"}) {
    SCOPED_TRACE(name);
    TableFile t = TableFile::load(dir.file(name));
    string mine = canonicalOf(t);
    string out;
    if (dbfread) {
      ASSERT_TRUE(run("cd '" + dir.path() + "' && /usr/bin/python3 dump.py " + name + ".dbf 2>&1", out)) << out;
      EXPECT_TRUE(out == mine) << "dbfread differs for " << name;
    }
    if (pgdbf) {
      string memo = t.memo.empty() ? "" : string(" -m ") + name + ".dbt";
      ASSERT_TRUE(run("cd '" + dir.path() + "' && pgdbf -P" + memo + " " + name + ".dbf 2>&1", out))
          << out.substr(0, 2000);
      EXPECT_TRUE(pgdbfCanonical(out, t) == mine) << "pgdbf differs for " << name;
    }
  }
}

// Runs the program on `exportBytes` and checks everything the import's
// first stages leave against the export.
void checkImport(const string& exportBytes, size_t wantRecords) {
  Scratch dir;
  dir.write("data.txt", exportBytes);
  // The map stages after the import need a base map.
  dir.write("cosmap.dbf", qbtest::readFile(string(QB_SOURCE_DIR) + "/examples/cosmap.dbf"));
  qbtest::RunResult r = qbtest::runProgram(dir.path(), kKeys, {}, 300);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.err, "");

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
  for (size_t k = 0; k < core.rows(); ++k) {
    SCOPED_TRACE("record " + std::to_string(k + 1));
    const string key = "n" + std::to_string(k + 1);
    EXPECT_EQ(core.text(k, "NR"), key);

    // Joined fields: as the export has them, never with the block marker.
    for (auto [tag, width] : std::vector<std::pair<string, size_t>>{
             {"TI", 254}, {"SC", 254}, {"WC", 254}, {"ID", 254}, {"DE", 254}, {"FU", 254}, {"FX", 254}, {"SO", 154}, {"SE", 154}}) {
      Joined j = joinedField(records[k], tag);
      EXPECT_EQ(core.text(k, tag), rtrim(j.text.substr(0, width))) << tag;
      EXPECT_EQ(core.text(k, tag).find("|||"), string::npos) << tag;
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

    // One-line fields: the record's last line of the tag in "data2.txt".
    std::map<string, string> last;
    for (const string& l : records2[k]) last[tagOf(l)] = textOf(l);
    auto tagText = [&](const string& tag) { return last.count(tag + " ") ? last[tag + " "] : string(); };
    for (auto [tag, field, width] : std::vector<std::tuple<string, string, size_t>>{
             {"LA", "LA", 10}, {"DT", "DT", 50}, {"PY", "PY", 10}, {"SN", "SN", 15}, {"PU", "PU", 50},
             {"BP", "BP", 10}, {"EP", "EP", 10}, {"PG", "PG", 3}, {"J9", "J9", 40}, {"PD", "PD", 10},
             {"VL", "VL", 10}, {"IS", "IS", 5}, {"UT", "UT", 30}, {"PM", "PMID", 10}, {"GA", "GA", 10},
             {"DI", "DOI", 90}}) {
      EXPECT_EQ(core.text(k, field), rtrim(rtrim(tagText(tag)).substr(0, width))) << field;
    }
    string rp = tagText("RP");
    for (size_t p; (p = rp.find("|||")) != string::npos;) rp.erase(p, 3);
    EXPECT_EQ(core.text(k, "RP"), rtrim(rp.substr(0, 254)));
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
        block.push_back(key + "|" + rtrim(rtrim(textOf(rec[i])).substr(0, 80)) + "|" + std::to_string(n));
        for (size_t j = i + 1; j < rec.size() && tagOf(rec[j]) == "   "; ++j)
          block.push_back(key + "|" + rtrim(rtrim(textOf(rec[j])).substr(0, 80)) + "|" + std::to_string(++n));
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

  // Each memo stored once: the memo file holds little more than the texts.
  EXPECT_LE(core.memo.size(), 512 + memoBytes + 512 * 3 * core.rows());

  expectOutsideReadersAgree(dir);
}

const string kWos = QB_SHARED_DATA "/wos/";

TEST(ImportEndToEnd, RealExports) {
  struct Case {
    const char* file;
    size_t records;
  };
  for (const Case& c : {Case{"export-8-current.txt", 8}, Case{"export-50.txt", 50}, Case{"export-500.txt", 500}}) {
    SCOPED_TRACE(c.file);
    if (!std::filesystem::exists(kWos + c.file)) GTEST_SKIP() << "no " << kWos << c.file;
    checkImport(qbtest::readFile(kWos + c.file), c.records);
  }
}

TEST(ImportEndToEnd, GeneratedExports) {
  if (!have("/usr/bin/python3 -c 'import sys'")) GTEST_SKIP() << "python3 missing";
  Scratch gen;
  for (const char* options : {"", " --crlf", " --bom", " --crlf --bom"}) {
    SCOPED_TRACE(options);
    string out;
    ASSERT_TRUE(run(string(QB_SOURCE_DIR) + "/tools/gen-export --records 120 --seed 11 --out '" +
                        gen.file("x.txt") + "'" + options + " 2>&1",
                    out))
        << out;
    checkImport(gen.read("x.txt"), 120);
  }
}

TEST(ImportEndToEnd, WithoutTheExportTheRetryGivesUp) {
  Scratch dir;
  // "y" asks again while data.txt is missing; "n" gives up: the run ends
  // normally and nothing is made.
  qbtest::RunResult r = qbtest::runProgram(dir.path(), "xxyYn", {}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    ADD_FAILURE() << "file made: " << e.path().filename();

  // With no answer at all the prompt waits; the end of the input cancels.
  r = qbtest::runProgram(dir.path(), "xxy", {}, 60);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("Cancelled at:"), string::npos) << r.err;
  EXPECT_NE(r.err.find("ISI ("), string::npos) << r.err;
  EXPECT_NE(r.out.find(" There is no file data.txt"), string::npos) << r.out;
  EXPECT_NE(r.out.find(" Retry? (Y/N)  y"), string::npos) << r.out;
}

}  // namespace

namespace {

// A "data2.txt" of another export that cannot be replaced: the create error
// box; "d" ends the run as giving up does, with nothing imported from the old
// text; "r" once it is writable again imports the export.
TEST(ImportEndToEnd, AnUnwritableNormalizedTextIsAnErrorNotStaleInput) {
  Scratch dir;
  dir.write("data.txt", "PT J\nTI New\nER\n");
  dir.write("data2.txt", "PT J\r\nTI Old\r\nER\r\n");
  ::chmod(dir.file("data2.txt").c_str(), 0444);
  qbtest::RunResult r = qbtest::runProgram(dir.path(), string(kKeys) + "d", {}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dir.read("data2.txt"), "PT J\r\nTI Old\r\nER\r\n");
  EXPECT_FALSE(dir.exists("core.dbf") || dir.exists("analyze.txt"));

  // "q" ends the run with the report.
  r = qbtest::runProgram(dir.path(), string(kKeys) + "q", {}, 60);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error SDF/1004  Create error: data2.txt (DOS Error 5)"), string::npos) << r.err;
  EXPECT_FALSE(dir.exists("core.dbf"));
}

}  // namespace
