// The import's last stages run by the real program on whole exports (real
// ones from the shared test data, and synthetic ones from tools/gen-export),
// checked against an independent reading of the export: the citation key of
// every core row, "abstract.txt", the counts of wc10 and "wc10.vec", and
// "batch.txt"; core and wc10 read back by python3-dbfread and pgdbf.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/export_reading.h"
#include "support/list_pieces.h"
#include "support/table_file.h"
#include "support/test_support.h"

namespace {

using namespace qbtest;
using std::string;
using Record = std::vector<string>;

string upper(string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}
string lower(string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}
string withoutCommas(string s) {
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  return s;
}
string cut(const string& s, size_t width) { return rtrim(s.substr(0, width)); }

// The texts of the record's tag lines of `tag`, in order.
std::vector<string> tagLines(const Record& record, const string& tag) {
  std::vector<string> out;
  for (const string& l : record)
    if (tagOf(l) == tag + " ") out.push_back(textOf(l));
  return out;
}
// A one-line field: the record's last line of the tag, cut to its column.
string oneLine(const Record& record, const string& tag, size_t width) {
  std::vector<string> lines = tagLines(record, tag);
  return lines.empty() ? string() : cut(rtrim(lines.back()), width);
}
// An author as au holds it: the trimmed line cut to 80.
string authorOf(const string& line) { return cut(rtrim(line), 80); }

string recordKey(size_t k) { return numbered("n", long(k) + 1); }

std::vector<string> categoryList() {
  std::ifstream in(string(QB_SOURCE_DIR) + "/tools/wc-categories.txt");
  std::vector<string> names;
  for (string line; std::getline(in, line);) names.push_back(line);
  return names;
}

void checkLateStages(const string& exportBytes, size_t wantRecords) {
  Scratch dir;
  runOnExport(dir, exportBytes);
  if (::testing::Test::HasFatalFailure()) return;

  std::vector<Record> records = recordsOf(exportLinesOf(exportBytes));
  TableFile core = TableFile::load(dir.file("core"));
  ASSERT_EQ(records.size(), wantRecords);
  ASSERT_EQ(core.rows(), wantRecords);

  const std::vector<string> names = categoryList();
  ASSERT_EQ(names.size(), 224u);
  std::map<string, long long> counts;
  string abstracts, batch;
  for (size_t k = 0; k < records.size(); ++k) {
    SCOPED_TRACE("record " + std::to_string(k + 1));
    const Record& r = records[k];
    const string key = recordKey(k);
    std::vector<string> authors = tagLines(r, "AU");
    const string py = oneLine(r, "PY", 10), j9 = oneLine(r, "J9", 40), vl = oneLine(r, "VL", 10),
                 bp = oneLine(r, "BP", 10);

    // The citation key: the last AU tag line's name.
    string first = authors.empty() ? string() : rtrim(withoutCommas(authorOf(authors.back())));
    string citation = first + ", " + py + ", " + upper(j9) + ", V" + vl + ", P" + bp;
    EXPECT_EQ(core.text(k, "CR"), cut(citation, 80));

    // A line of "abstract.txt" for an abstract with text.
    string ab = rtrim(joinedField(r, "AB").text);
    if (!ab.empty() && static_cast<unsigned char>(ab[0]) > 0x20) {
      string padded = key;
      padded.resize(8, ' ');
      abstracts += "\r\n" + padded + "| " + ab;
    }

    // The categories: the export's "; "-separated names, each counted into
    // the list name it is.
    string wc = joinedField(r, "WC").text;
    if (!rtrim(wc).empty())
      for (const string& piece : piecesOf(wc)) ++counts[upper(cut(rtrim(piece), 60))];

    // The batch line: source (J9 when SO holds "&"), year, volume, page,
    // the first AU tag line's name, the key.
    string so = cut(rtrim(joinedField(r, "SO").text), 154);
    string source = so.find('&') != string::npos ? j9 : so;
    string author = authors.empty() ? string() : rtrim(lower(withoutCommas(authorOf(authors.front()))));
    batch += "\r\n" + lower(source) + "|" + py + "|" + vl + "|" + bp + "|" + author + "|" + key + "|";
  }
  EXPECT_TRUE(dir.read("abstract.txt") == (abstracts.empty() ? abstracts : abstracts.substr(2)))
      << "abstract.txt differs";
  EXPECT_TRUE(dir.read("batch.txt") == batch + "\x1A") << "batch.txt differs";

  TableFile wc10 = TableFile::load(dir.file("wc10"));
  ASSERT_EQ(wc10.rows(), 224u);
  string vec = "\r\n*Vertices 224";
  long long counted = 0;
  for (size_t i = 0; i < 224; ++i) {
    EXPECT_EQ(wc10.text(i, "SC"), names[i]);
    long long want = counts.count(names[i]) ? counts[names[i]] : 0;
    counted += want;
    EXPECT_EQ(wc10.number(i, "NUMBER"), want) << names[i];
    vec += "\r\n" + std::to_string(want);
  }
  EXPECT_EQ(dir.read("wc10.vec"), vec + "\r\n\x1A");
  // Something was counted, so the comparison says something.
  EXPECT_GT(counted, 0);

  expectOutsideReadersAgree(dir, {"core", "wc10"});
}

TEST(LateStagesEndToEnd, RealExports) {
  struct Case {
    const char* file;
    size_t records;
  };
  for (const Case& c : {Case{"export-8-current.txt", 8}, Case{"export-50.txt", 50}, Case{"export-500.txt", 500}}) {
    SCOPED_TRACE(c.file);
    QB_NEED_REAL_EXPORT(kWos + c.file);
    checkLateStages(readFile(kWos + c.file), c.records);
  }
}

TEST(LateStagesEndToEnd, GeneratedExports) {
  for (const char* options : {"", " --crlf", " --bom", " --crlf --bom"}) {
    SCOPED_TRACE(options);
    string exportBytes = generatedExport(string("--records 150 --seed 23") + options);
    if (exportBytes.empty()) GTEST_SKIP() << "python3 missing";
    checkLateStages(exportBytes, 150);
  }
}

}  // namespace
