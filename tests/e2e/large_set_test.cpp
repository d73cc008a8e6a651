// A set of 20,000 records: the real 500-record export 40 times over, made
// the two ways a user may make it. Its largest category is carried by every
// record, 20,000 papers, well past four digits. Every count of the run -
// the reduced `wc`, "analyze.txt" and its copy "temp.txt", `sc`, the
// fixed-category vector, the portfolio and the map weights - is 40 times
// that of a run on one copy, the run ends normally, and the indicators,
// which depend only on the shares of the categories, come out as for one
// copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/export_reading.h"
#include "support/dbf_file.h"

namespace {

using qbtest::DbfFile;
using qbtest::RunResult;
using qbtest::Scratch;
using std::string;
using std::vector;

constexpr int kCopies = 40;

const string& exportPath() {
  static const string path = qbtest::kWos + "export-500.txt";
  return path;
}

// An export's three parts: the lines before the first record (byte-order
// mark, "FN", "VR"), the records, and the closing "EF" (with no line end
// after it in the real export).
struct ExportParts {
  string header, records, end;
};

ExportParts partsOf(const string& text) {
  size_t first = text.find("\nPT ") + 1;
  size_t ef = text.rfind("\nEF") + 1;
  return {text.substr(0, first), text.substr(first, ef - first), text.substr(ef)};
}

// How the copies are put together.
enum class Form {
  // One export: one header, the records of every copy, one "EF".
  OneExport,
  // Whole files one after another, as `cat` joins them: each "EF" runs into
  // the next copy's byte-order mark and "FN" line, and that line and "VR"
  // end up after the "ER" of the copy's last record.
  Concatenated,
};

string copiesOf(const string& text, Form form) {
  string out;
  if (form == Form::Concatenated) {
    for (int i = 0; i < kCopies; ++i) out += text;
    return out;
  }
  ExportParts p = partsOf(text);
  out = p.header;
  for (int i = 0; i < kCopies; ++i) out += p.records;
  return out + p.end;
}

// A whole run in `dir` on `data`: the example base map and similarities,
// keys for the two introductions and an empty name for the run.
RunResult runOn(const Scratch& dir, const string& data) {
  dir.write("data.txt", data);
  qbtest::copyExamples(dir, {"cosmap.dbf", "cosine.dbf"});
  return qbtest::runProgram(dir.path(), "xx\r", {}, 300);
}

// The record count that a table file's header states.
uint32_t headerCount(const Scratch& dir, const string& table) {
  std::ifstream in(dir.file(table + ".dbf"), std::ios::binary);
  string head(8, '\0');
  if (!in.read(head.data(), 8)) return 0;
  return uint32_t(uint8_t(head[4])) | uint32_t(uint8_t(head[5])) << 8 | uint32_t(uint8_t(head[6])) << 16 |
         uint32_t(uint8_t(head[7])) << 24;
}

vector<string> splitOn(const string& s, char sep) {
  vector<string> out;
  size_t at = 0;
  for (size_t k; (k = s.find(sep, at)) != string::npos; at = k + 1) out.push_back(s.substr(at, k - at));
  out.push_back(s.substr(at));
  return out;
}

string times(const string& count) { return std::to_string(kCopies * qbtest::valOf(count)); }

// The categories and counts of a count file, in its order.
vector<std::pair<string, long long>> countsOf(const string& analyze) {
  vector<string> lines = qbtest::crlfLines(analyze.substr(0, analyze.size() - 1));  // without the 0x1A
  vector<std::pair<string, long long>> out;
  for (size_t i = 2; i < lines.size(); ++i) {
    size_t tab = lines[i].rfind('\t');
    out.push_back({lines[i].substr(0, tab), qbtest::valOf(lines[i].substr(tab + 1))});
  }
  return out;
}

// A count file with these categories and counts.
string countFile(const vector<std::pair<string, long long>>& counts) {
  string out = "\r\n";
  for (const auto& [name, n] : counts) out += "\r\n" + name + "\t" + std::to_string(n);
  return out + "\x1a";
}

// A map file of one copy with the weight of every row with papers made
// from its count multiplied; rows without papers stay as they are.
string mapFileTimes(const string& one, const DbfFile& wc19) {
  vector<string> lines = qbtest::crlfLines(one.substr(0, one.size() - 1));
  string out = lines[0];
  for (size_t r = 1; r < lines.size(); ++r) {
    vector<string> cols = splitOn(lines[r], '\t');
    long long n = qbtest::valOf(wc19.raw(r - 1, "NUMBER"));
    if (n > 0 && cols.size() == 6) {
      char weight[32];
      std::snprintf(weight, sizeof weight, "%.2f", std::log(double(kCopies * n)) / std::log(2.0));
      cols[4] = weight;
    }
    string line;
    for (size_t c = 0; c < cols.size(); ++c) line += (c ? "\t" : "") + cols[c];
    out += "\r\n" + line;
  }
  return out + "\x1a";
}

class LargeSet : public ::testing::TestWithParam<Form> {};

TEST_P(LargeSet, CountsGrowWithTheSetPastFourDigits) {
  QB_NEED_REAL_EXPORT(exportPath());
  const string text = qbtest::readFile(exportPath());
  const ExportParts parts = partsOf(text);
  ASSERT_EQ(parts.header.substr(0, 6), "\xEF\xBB\xBF" "FN ");
  ASSERT_EQ(parts.end.substr(0, 2), "EF");

  Scratch one, many;
  RunResult r1 = runOn(one, text);
  ASSERT_EQ(r1.exitCode, 0) << r1.err;
  RunResult r = runOn(many, copiesOf(text, GetParam()));
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.err, "");
  // The same final screen: the indicators shown do not change.
  EXPECT_EQ(r.out, r1.out);
  // Every record counted once, none lost or joined where the copies meet.
  const uint32_t records = headerCount(one, "core");
  EXPECT_EQ(headerCount(many, "core"), kCopies * records);

  // The count file and its block copy.
  vector<std::pair<string, long long>> counts = countsOf(one.read("analyze.txt"));
  long long largest = 0;
  for (auto& [name, n] : counts) largest = std::max(largest, n *= kCopies);
  ASSERT_GT(largest, 9999) << "no category large enough";
  const string expected = countFile(counts);
  EXPECT_EQ(many.read("analyze.txt"), expected);
  EXPECT_EQ(many.read("temp.txt"), qbtest::countFileCopy(expected));

  // The reduced category table: the same rows, each count multiplied.
  DbfFile wc1 = qbtest::readDbf(one.file("wc.dbf")), wc = qbtest::readDbf(many.file("wc.dbf"));
  ASSERT_EQ(wc.records.size(), wc1.records.size());
  ASSERT_EQ(wc.fields.size(), 3u);
  EXPECT_EQ(wc.fields[2].name + " " + wc.fields[2].type + std::to_string(wc.fields[2].length), "WCNR N6");
  for (size_t i = 0; i < wc.records.size(); ++i) {
    EXPECT_EQ(wc.raw(i, "NR") + wc.raw(i, "WC"), wc1.raw(i, "NR") + wc1.raw(i, "WC"));
    EXPECT_EQ(wc.trimmed(i, "WCNR"), times(wc1.raw(i, "WCNR"))) << wc.text(i, "WC");
  }

  // The counts read back into `sc`.
  DbfFile sc1 = qbtest::readDbf(one.file("sc.dbf")), sc = qbtest::readDbf(many.file("sc.dbf"));
  ASSERT_EQ(sc.records.size(), sc1.records.size());
  for (size_t i = 0; i < sc.records.size(); ++i) {
    EXPECT_EQ(sc.raw(i, "SC"), sc1.raw(i, "SC"));
    EXPECT_EQ(std::to_string(qbtest::valOf(sc.raw(i, "NUMBER"))), times(sc1.raw(i, "NUMBER"))) << sc.text(i, "SC");
  }

  // The fixed-category vector, counted from the import's rows.
  vector<string> vec1 = qbtest::crlfLines(one.read("wc10.vec")), vec = qbtest::crlfLines(many.read("wc10.vec"));
  ASSERT_EQ(vec.size(), vec1.size());
  for (size_t i = 0; i + 1 < vec.size(); ++i)
    EXPECT_EQ(vec[i], i < 2 ? vec1[i] : times(vec1[i])) << "line " << i;
  EXPECT_EQ(vec.back(), vec1.back());

  // The portfolio: every other field as for one copy.
  DbfFile wc19a = qbtest::readDbf(one.file("wc19.dbf")), wc19 = qbtest::readDbf(many.file("wc19.dbf"));
  ASSERT_EQ(wc19.records.size(), wc19a.records.size());
  int withPapers = 0;
  long long largestOnMap = 0;
  for (size_t i = 0; i < wc19.records.size(); ++i) {
    EXPECT_EQ(wc19.trimmed(i, "NUMBER"), times(wc19a.raw(i, "NUMBER"))) << wc19.text(i, "SC");
    withPapers += qbtest::valOf(wc19a.raw(i, "NUMBER")) > 0;
    largestOnMap = std::max(largestOnMap, qbtest::valOf(wc19.raw(i, "NUMBER")));
    for (const qbtest::DbfField& f : wc19.fields) {
      if (f.name == "NUMBER") continue;
      EXPECT_EQ(wc19.raw(i, f.name), wc19a.raw(i, f.name)) << f.name;
    }
  }
  EXPECT_GT(withPapers, 1);
  EXPECT_EQ(largestOnMap, largest);

  // The map files: the weights of the multiplied counts.
  EXPECT_EQ(many.read("vos.txt"), mapFileTimes(one.read("vos.txt"), wc19a));
  EXPECT_EQ(many.read("vos2.txt"), mapFileTimes(one.read("vos2.txt"), wc19a));

  // The indicators: shares do not change with the set's size, so only the
  // maximum entropy (log2 of the total count) and the entropy's share of it
  // move.
  DbfFile div1 = qbtest::readDbf(one.file("div_wc19.dbf")), div = qbtest::readDbf(many.file("div_wc19.dbf"));
  ASSERT_EQ(div.records.size(), 1u);
  ASSERT_EQ(div1.records.size(), 1u);
  for (const qbtest::DbfField& f : div.fields) {
    if (f.name == "HMAX" || f.name == "H_HMAX") continue;
    EXPECT_EQ(div.raw(0, f.name), div1.raw(0, f.name)) << f.name;
  }
  const double hmax1 = std::stod(div1.trimmed(0, "HMAX")), hmax = std::stod(div.trimmed(0, "HMAX"));
  EXPECT_NEAR(hmax - hmax1, std::log2(double(kCopies)), 2e-6);
  EXPECT_NEAR(std::stod(div.trimmed(0, "H_HMAX")), 100 * std::stod(div.trimmed(0, "SHANNON")) / hmax, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Copies, LargeSet, ::testing::Values(Form::OneExport, Form::Concatenated),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return info.param == Form::OneExport ? string("InOneExport") : string("Concatenated");
                         });

}  // namespace
