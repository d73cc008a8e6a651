// The run from "data.txt" to the map files, on the real program: the real
// exports with a base map that holds their categories, checked against a
// count of the export's WC fields made here; and the ways the map stages
// meet a missing import or a missing base map.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/dbf_file.h"
#include "support/real_exports.h"
#include "support/test_support.h"

namespace {

using qbtest::DbfFile;
using qbtest::RunResult;
using qbtest::Scratch;
using std::map;
using std::string;
using std::vector;

const string kWos = qbtest::realExportFolder();
// One key for the introduction, one for the import's notes.
const string kKeys = "xx";

vector<string> splitOn(const string& s, const string& sep) {
  vector<string> out;
  size_t at = 0;
  for (size_t k; (k = s.find(sep, at)) != string::npos; at = k + sep.size()) out.push_back(s.substr(at, k - at));
  out.push_back(s.substr(at));
  return out;
}

string rtrim(string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Papers per category of an export: each record's WC tag line and its
// continuation lines joined by one blank, split at "; "; letter case kept.
map<string, int> exportCategories(const string& path) {
  string text = qbtest::readFile(path);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  map<string, int> counts;
  string tag, wc;
  bool inWc = false;
  auto endRecord = [&] {
    if (inWc || !wc.empty())
      for (const string& c : splitOn(rtrim(wc), "; ")) ++counts[c];
    wc.clear();
    inWc = false;
  };
  std::istringstream in(text);
  for (string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("   ", 0) == 0) {
      if (tag == "WC") wc = rtrim(wc) + " " + line.substr(3);
      continue;
    }
    tag = line.substr(0, 2);
    if (tag == "ER") endRecord();
    if (tag == "WC") {
      wc = line.size() > 3 ? line.substr(3) : "";
      inWc = true;
    }
  }
  return counts;
}

// The program's cleaned name: no "," and no "&", upper case, trailing
// blanks cut, two blanks made one in one pass.
string cleaned(const string& name) {
  string s;
  for (char c : name)
    if (c != ',' && c != '&') s += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  s = rtrim(s);
  string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') ++i;
  }
  return out;
}

string trimBoth(const string& s) {
  size_t b = s.find_first_not_of(' ');
  return b == string::npos ? string() : rtrim(s.substr(b));
}

// A base map of the usual categories plus `extra` (one name a line).
void writeBaseMap(const Scratch& dir, const vector<string>& extra) {
  string list;
  for (const string& n : extra) list += n + "\n";
  dir.write("extra.txt", list);
  string cmd = "/usr/bin/python3 " + string(QB_SOURCE_DIR) + "/tools/gen-basemap --extra '" + dir.file("extra.txt") +
               "' --out '" + dir.file("cosmap.dbf") + "' >/dev/null";
  qbtest::require(std::system(cmd.c_str()) == 0, "no base map from: " + cmd);
}

// "analyze.txt" as category -> count text; fails unless it has the count
// file's frame (two empty lines first, 0x1A last) and ascending names.
map<string, string> analyzeLines(const string& bytes) {
  map<string, string> out;
  EXPECT_EQ(bytes.substr(0, 2), "\r\n");
  EXPECT_EQ(bytes.back(), '\x1a');
  vector<string> lines = splitOn(bytes.substr(0, bytes.size() - 1), "\r\n");
  string previous;
  for (size_t i = 2; i < lines.size(); ++i) {
    size_t tab = lines[i].rfind('\t');
    EXPECT_NE(tab, string::npos) << lines[i];
    string name = lines[i].substr(0, tab);
    EXPECT_TRUE(i == 2 || previous < name) << previous << " / " << name;
    previous = name;
    out[name] = lines[i].substr(tab + 1);
  }
  return out;
}

// Checks wc19, "vos.txt" and "vos2.txt" against the base map and the
// expected papers per cleaned name.
void checkMap(const Scratch& dir, const map<string, int>& papers) {
  DbfFile base = qbtest::readDbf(dir.file("cosmap.dbf"));
  DbfFile wc19 = qbtest::readDbf(dir.file("wc19.dbf"));
  ASSERT_EQ(wc19.records.size(), base.records.size());
  string vos = "id\tlabel\tx\ty\tweight\tcluster", vos2 = vos;
  size_t found = 0;
  for (size_t r = 0; r < base.records.size(); ++r) {
    string name = base.text(r, "SC");
    auto it = papers.find(cleaned(name));
    int n = it == papers.end() ? 0 : it->second;
    found += it != papers.end();
    EXPECT_EQ(wc19.trimmed(r, "NUMBER"), std::to_string(n)) << name;
    EXPECT_EQ(wc19.text(r, "LABEL"), name);
    char weight[32];
    std::snprintf(weight, sizeof weight, "%.2f", std::log(double(n)) / std::log(2.0));
    string cols = std::to_string(r + 1) + "\t" + trimBoth(name) + "\t" + base.trimmed(r, "X") + "\t" + base.trimmed(r, "Y") +
                  "\t" + (n == 0 ? "0.1" : weight) + "\t";
    vos += "\r\n" + cols + base.trimmed(r, "CLUSTER");
    vos2 += "\r\n" + cols + (n == 0 ? "0" : base.trimmed(r, "CLUSTER"));
  }
  EXPECT_EQ(found, papers.size()) << "categories of the set missing from the base map";
  EXPECT_EQ(dir.read("vos.txt"), vos + "\x1a");
  EXPECT_EQ(dir.read("vos2.txt"), vos2 + "\x1a");
  EXPECT_EQ(dir.read("wc19.vec"), "\r\n\x1a");
  EXPECT_EQ(dir.read("wc19.cls"), "\r\n\x1a");
  for (const char* f : {"vos5.txt", "vos18.txt", "vos18a.txt"}) EXPECT_EQ(dir.read(f), "\x1a") << f;
}

const vector<string>& realExports() {
  static const vector<string> names = {"export-8-current.txt", "export-50.txt", "export-500.txt"};
  return names;
}

TEST(MapRun, RealExportsGiveTheirCategoryCountsAndMapFiles) {
  const vector<string>& exports = realExports();
  for (const string& name : exports) QB_NEED_REAL_EXPORT(kWos + name);
  for (const string& name : exports) {
    SCOPED_TRACE(name);
    Scratch dir;
    map<string, int> counts = exportCategories(kWos + name);
    ASSERT_FALSE(counts.empty());
    vector<string> names;
    for (const auto& [c, n] : counts) names.push_back(c);
    writeBaseMap(dir, names);
    dir.write("data.txt", qbtest::readFile(kWos + name));

    RunResult r = qbtest::runProgram(dir.path(), kKeys);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("VOSviewer could not be found"), string::npos);

    map<string, string> expected;
    for (const auto& [c, n] : counts) expected[c] = std::to_string(n);
    EXPECT_EQ(analyzeLines(dir.read("analyze.txt")), expected);

    map<string, int> papers;
    for (const auto& [c, n] : counts) papers[cleaned(c)] += n;
    checkMap(dir, papers);
  }
}

// Giving the import up ends the run: nothing of an earlier run is counted
// again, every file stays as it was, and the run fails, saying why.
TEST(MapRun, AnImportGivenUpEndsTheRunTouchingNothing) {
  const vector<string>& exports = realExports();
  for (const string& name : exports) QB_NEED_REAL_EXPORT(kWos + name);
  Scratch dir;
  map<string, int> counts = exportCategories(kWos + exports[0]);
  vector<string> names;
  for (const auto& [c, n] : counts) names.push_back(c);
  writeBaseMap(dir, names);
  dir.write("data.txt", qbtest::readFile(kWos + exports[0]));
  ASSERT_EQ(qbtest::runProgram(dir.path(), kKeys).exitCode, 0);
  ::unlink(dir.file("data.txt").c_str());
  map<string, string> before;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    before[e.path().filename().string()] = dir.read(e.path().filename().string());

  // Without "data.txt", "n" at the retry prompt.
  RunResult r = qbtest::runProgram(dir.path(), kKeys + "n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\r\nThere is no file data.txt");
  EXPECT_EQ(r.out.find("VOSviewer could not be found"), string::npos);
  map<string, string> after;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    after[e.path().filename().string()] = dir.read(e.path().filename().string());
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [name, bytes] : before) EXPECT_TRUE(after[name] == bytes) << name << " changed";

  // With no earlier run at all: no error box, no file made.
  Scratch empty;
  writeBaseMap(empty, {});
  size_t placed = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(empty.path())) ++placed;
  r = qbtest::runProgram(empty.path(), kKeys + "n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\r\nThere is no file data.txt");
  EXPECT_FALSE(empty.exists("wc.dbf") || empty.exists("analyze.txt") || empty.exists("data2.txt"));
  size_t now = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(empty.path())) ++now;
  EXPECT_EQ(now, placed);
}

TEST(MapRun, AMissingBaseMapStopsAtItsOpenError) {
  const vector<string>& exports = realExports();
  for (const string& name : exports) QB_NEED_REAL_EXPORT(kWos + name);
  Scratch dir;
  dir.write("data.txt", qbtest::readFile(kWos + exports[0]));
  RunResult r = qbtest::runProgram(dir.path(), kKeys + "q");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error DBFNTX/1001  Open error: cosmap.dbf (DOS Error 2)\r\n"), string::npos) << r.err;
  EXPECT_TRUE(dir.exists("analyze.txt"));
  EXPECT_FALSE(dir.exists("vos.txt"));
}

}  // namespace
