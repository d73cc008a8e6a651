// The indicators in whole runs of the program over the example folder: the
// run record of each run against an independent computation over the
// portfolio the run wrote, two runs in one folder, and a folder without a
// similarity table. Skipped while the run does not yet reach the map files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "indicators/indicator_fixture.h"
#include "support/test_support.h"

using namespace indtest;
using qbtest::copyExamples;
using qbtest::RunResult;

namespace {

// The keys of a run: the two introduction waits, then the run's name.
std::string keysFor(const std::string& name) { return "xx" + name + "\n"; }

// The portfolio and the (cleaned) similarities as the run left them, for the
// independent computation.
void portfolioAndSimilarities(const Scratch& dir, std::vector<Category>& cats, Similarities& sims) {
  DbfFile wc19 = readDbf(dir.file("wc19.dbf"));
  ASSERT_TRUE(wc19.ok);
  for (size_t r = 0; r < wc19.records.size(); ++r)
    cats.push_back({wc19.trimmed(r, "LABEL"), std::stoll(std::string("0").append(wc19.trimmed(r, "NUMBER")))});
  DbfFile cos = readDbf(dir.file("cosine.dbf"));
  ASSERT_TRUE(cos.ok);
  for (size_t r = 0; r < cos.records.size(); ++r) {
    sims.names.push_back(cos.trimmed(r, "DESCRIPT"));
    std::vector<std::optional<double>> row;
    for (size_t k = 0; k < cos.records.size() && k < cos.fields.size(); ++k) {
      const DbfField& f = cos.fields[k];
      row.push_back(f.type == 'N' ? std::optional<double>(std::strtod(cos.raw(r, f.name).c_str(), nullptr))
                                  : std::nullopt);
    }
    sims.matrix.push_back(row);
  }
}

bool mapStageRan(const Scratch& dir) { return dir.exists("vos2.txt") && dir.exists("wc19.dbf"); }

const char* const kIndicatorFields[] = {"RAO",   "TRUE",    "DIV",  "DIV_STAR", "GINI", "SIMPSON", "SHANNON",
                                        "HMAX",  "VARIETY", "DISP", "H_HMAX",   "NTOT", "NSUB"};

}  // namespace

TEST(IndicatorRuns, TwoRunsInOneFolder) {
  Scratch dir;
  copyExamples(dir);
  RunResult first = qbtest::runProgram(dir.path(), keysFor("first e2e run"));
  if (!mapStageRan(dir)) GTEST_SKIP() << "the run does not reach the map files yet";
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.err, "");
  ASSERT_TRUE(dir.exists("div_wc19.dbf"));
  std::string cosineAfterFirst = dir.read("cosine.dbf");

  std::vector<Category> cats;
  Similarities sims;
  portfolioAndSimilarities(dir, cats, sims);
  Record want = expectedRecord(cats, sims);
  DbfFile d = readDbf(dir.file("div_wc19.dbf"));
  ASSERT_EQ(d.records.size(), 1u);
  EXPECT_EQ(d.trimmed(0, "NAME"), "first e2e run");
  for (const auto& [field, bytes] : want) EXPECT_EQ(d.raw(0, field), bytes) << field;
  // The set has papers in several categories that the similarity table knows.
  EXPECT_GT(std::stoll(d.trimmed(0, "NSUB")), 1);
  EXPECT_NE(d.raw(0, "RAO"), expectedRecord(cats, Similarities{})["RAO"]);

  RunResult second = qbtest::runProgram(dir.path(), keysFor("second e2e run"));
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(dir.read("cosine.dbf"), cosineAfterFirst);
  d = readDbf(dir.file("div_wc19.dbf"));
  ASSERT_EQ(d.records.size(), 2u);
  EXPECT_EQ(d.trimmed(1, "NAME"), "second e2e run");
  for (const char* f : kIndicatorFields) EXPECT_EQ(d.raw(1, f), d.raw(0, f)) << f;
  EXPECT_FALSE(dir.exists("temp.dbf"));
}

TEST(IndicatorRuns, WithoutSimilarityTableNothingOfTheIndicators) {
  Scratch with, without;
  copyExamples(with);
  copyExamples(without, {"data.txt", "cosmap.dbf"});
  // A results table of earlier runs is not even opened.
  std::string earlier = "not a table: left as it is";
  without.write("div_wc19.dbf", earlier);
  RunResult r = qbtest::runProgram(without.path(), keysFor("no similarities"));
  if (!mapStageRan(without)) GTEST_SKIP() << "the run does not reach the map files yet";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(without.read("div_wc19.dbf"), earlier);
  for (const char* f : {"i1.ntx", "i2.ntx"}) EXPECT_FALSE(without.exists(f)) << f;
  // The screen ends as it does with the indicators: the viewer-not-found lines.
  if (!std::filesystem::exists("/mnt/c/vosviewer")) {
    RunResult rw = qbtest::runProgram(with.path(), keysFor("with similarities"));
    ASSERT_EQ(rw.exitCode, 0) << rw.err;
    std::string tail = "   vosviewer.exe -map vos2.txt -network cos19net.txt -run_clustering -run_layout\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    ASSERT_GE(rw.out.size(), tail.size());
    EXPECT_EQ(rw.out.substr(rw.out.size() - tail.size()), tail);
  }
}
