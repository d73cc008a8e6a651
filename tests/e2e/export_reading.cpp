/*
 * Helpers for the end-to-end tests, for reading an export and checking what a run left behind. An
 * export's bytes become lines (exportLinesOf), the lines are grouped into records (recordsOf), and
 * each line is split into its three-character tag and its text; the expected tables are derived
 * from these. runOnExport writes an export and the example base map into a scratch folder and runs
 * the program, which must exit with 0 and print nothing on standard error. generatedExport and
 * repeatedExport build exports with the tools/gen-export script. expectOutsideReadersAgree turns
 * each table into canonical lines and compares them with the dumps of dbfread and pgdbf, when
 * these are installed.
 */
#include "e2e/export_reading.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

namespace qbtest {

const std::string kWos = realExportFolder();

using std::string;

// Only blanks are trimmed. On an all-blank string, npos + 1 wraps to 0, so the whole string is
// erased.
string rtrim(string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Short lines are padded, so the tag always has three characters: "EF" gives "EF ".
string tagOf(const string& line) { return (line + "   ").substr(0, 3); }
string textOf(const string& line) { return line.size() > 3 ? line.substr(3) : ""; }

// The export's own lines: after a byte-order mark, cut at LF (a CR before it
// dropped); a last line without LF counts.
std::vector<string> exportLinesOf(string text) {
  // A UTF-8 byte-order mark at the start is dropped before the lines are cut.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find('\n', at);
    string line = text.substr(at, e == string::npos ? string::npos : e - at);
    // A CR is dropped only at the end of a line, so a CR inside a line stays.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (e == string::npos) break;
    at = e + 1;
  }
  return out;
}

// Lines are cut only at CRLF; a lone LF stays inside its line. A final CRLF adds no empty line
// after it.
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
  // Lines before the first record (the header) are dropped. The PT lines themselves are not kept
  // in any record, and lines after the last record (such as EF) go into the last record.
  std::vector<std::vector<string>> records;
  bool started = false;
  for (const string& l : lines) {
    if (!started) {
      // If the first line with "PT" in its tag is not a PT line, the first record would take no
      // line of its own, and a later "PT " line would start the next record.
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

Joined joinedField(const std::vector<string>& record, const string& tag) {
  Joined j;
  for (size_t i = 0; i < record.size(); ++i) {
    // If the tag occurs more than once, the last field wins. Continuation lines are joined with
    // one space after the right trim, and lines counts the lines that were joined.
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
  // Leading blanks are skipped, then digits are read up to the first other character; a sign or a
  // decimal part is not read. "12.5" gives 12, and "" gives 0.
  size_t i = s.find_first_not_of(' ');
  long long v = 0;
  for (; i != string::npos && i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// Standard output of a command and whether it exited with 0.
bool runCommand(const string& cmd, string& out) {
  out.clear();
  // Output is read until EOF before pclose. The result is false if popen fails, or if the command
  // exits with a nonzero code or is ended by a signal.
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
  // Output is discarded; only the exit code of the probe counts.
  return runCommand(probe + " >/dev/null 2>&1", out);
}

namespace {

string hexOf(const string& s) {
  static const char* d = "0123456789abcdef";
  string h;
  // Two lowercase digits per byte, the form Python's bytes.hex() prints, so the dbfread dump and
  // canonicalOf can be compared as strings.
  for (unsigned char c : s) h += d[c >> 4], h += d[c & 15];
  return h;
}

// Every table as canonical lines: one per live row, the values separated by
// "|", texts in hex without trailing blanks, numbers as digits.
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
  // The search starts at from - 1 so that a block with no rows, whose "\." line follows right
  // away, is found at the newline before it.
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
        // COPY escapes are decoded; \N (NULL) becomes a lone NUL byte, which then stands for 0 or
        // an empty text.
        vals.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n == 'N' ? '\0' : n;
      } else {
        vals.back() += c;
      }
    }
    for (size_t f = 0; f < vals.size(); ++f) {
      if (f) out += '|';
      // Number fields are read with valOf, so only their leading integer part is kept.
      bool number = f < t.fields.size() && t.fields[f].type == 'N';
      if (number) out += vals[f] == string(1, '\0') ? "0" : std::to_string(valOf(vals[f]));
      else out += hexOf(vals[f] == string(1, '\0') ? "" : rtrim(vals[f]));
    }
    out += '\n';
  }
  return out;
}

}  // namespace

string canonicalOf(const TableFile& t) {
  string out;
  for (size_t r = 0; r < t.rows(); ++r) {
    // Deleted rows are skipped, and values follow the table's field order, as in the dbfread dump.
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

void expectOutsideReadersAgree(const Scratch& dir, const std::vector<string>& tables) {
  bool dbfread = have("/usr/bin/python3 -c 'import dbfread'");
  bool pgdbf = have("command -v pgdbf");
  if (!dbfread || !pgdbf) std::printf("note: %s missing, outside readers not all checked\n", dbfread ? "pgdbf" : "dbfread");
  // dump.py is written into the table folder, and each table is dumped from there by its file
  // name.
  dir.write("dump.py", kDbfreadDump);
  for (const string& name : tables) {
    SCOPED_TRACE(name);
    TableFile t = TableFile::load(dir.file(name));
    string mine = canonicalOf(t);
    string out;
    if (dbfread) {
      ASSERT_TRUE(runCommand("cd '" + dir.path() + "' && /usr/bin/python3 dump.py " + name + ".dbf 2>&1", out)) << out;
      EXPECT_TRUE(out == mine) << "dbfread differs for " << name;
    }
    if (pgdbf) {
      // pgdbf is given the .dbt memo file only when the table has memo data.
      string memo = t.memo.empty() ? "" : string(" -m ") + name + ".dbt";
      ASSERT_TRUE(runCommand("cd '" + dir.path() + "' && pgdbf -P" + memo + " " + name + ".dbf 2>&1", out))
          << out.substr(0, 2000);
      EXPECT_TRUE(pgdbfCanonical(out, t) == mine) << "pgdbf differs for " << name;
    }
  }
}


void runOnExport(const Scratch& dir, const string& exportBytes) {
  dir.write("data.txt", exportBytes);
  // The map stages after the import need a base map.
  dir.write("cosmap.dbf", readFile(string(QB_SOURCE_DIR) + "/examples/cosmap.dbf"));
  RunResult r = runProgram(dir.path(), "xx", {}, 300);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.err, "");
}

string generatedExport(const string& options) {
  // Without python3 the export is empty, and callers skip their test on that.
  if (!have("/usr/bin/python3 -c 'import sys'")) return {};
  Scratch gen;
  string out;
  EXPECT_TRUE(runCommand(string(QB_SOURCE_DIR) + "/tools/gen-export " + options + " --out '" + gen.file("x.txt") +
                             "' 2>&1",
                         out))
      << out;
  return gen.read("x.txt");
}

string repeatedExport(const string& options, int copies) {
  string one = generatedExport(options);
  // The header is everything up to the first "\nPT ", and the body runs from that PT to the "\n"
  // before the last "\nEF". The body is written copies times, then a single "EF\n" ends the
  // export.
  size_t body = one.find("\nPT ");
  size_t end = one.rfind("\nEF");
  // If generation failed or the export lacks PT or EF, the result is empty.
  if (body == string::npos || end == string::npos) return {};
  string all = one.substr(0, body + 1);
  for (int i = 0; i < copies; ++i) all += one.substr(body + 1, end - body);
  return all + "EF\n";
}

}  // namespace qbtest
