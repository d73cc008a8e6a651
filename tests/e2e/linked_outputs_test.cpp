// Outputs replace links, never write through them. Every file a run creates
// or empties gets a file of its own at its name: a symbolic link there keeps
// the file it points at as it was, and a folder copied as a snapshot of hard
// links (cp -al) and run with another export leaves the original folder's
// files alone. The two files a run updates in place, the results table and
// the similarity table, keep following their links.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "e2e/export_reading.h"
#include "support/dbf_file.h"
#include "support/test_support.h"

using qbtest::isLink;
using qbtest::RunResult;
using qbtest::Scratch;
namespace fs = std::filesystem;

namespace {

const std::set<std::string> kInputs = {"data.txt", "cosmap.dbf", "cosine.dbf"};

TEST(LinkedOutputs, ASymbolicLinkAtAnOutputNameKeepsItsFile) {
  // What a run writes, from a plain folder.
  Scratch plain;
  qbtest::copyExamples(plain);
  ASSERT_EQ(qbtest::runProgram(plain.path(), "xxfirst\r").exitCode, 0);
  const auto written = qbtest::folderFiles(plain);

  // The same inputs, with a link to a file elsewhere at every output name;
  // the results table and the similarity table are links too.
  Scratch dir, outside;
  qbtest::copyExamples(dir, {"data.txt", "cosmap.dbf"});
  outside.write("cosine.dbf", plain.read("cosine.dbf"));
  outside.write("div_wc19.dbf", plain.read("div_wc19.dbf"));
  for (const char* shared : {"cosine.dbf", "div_wc19.dbf"})
    ASSERT_EQ(::symlink(outside.file(shared).c_str(), dir.file(shared).c_str()), 0);
  std::set<std::string> outputs;
  for (const auto& [name, bytes] : written) {
    if (kInputs.count(name) || name == "div_wc19.dbf") continue;
    outputs.insert(name);
    outside.write(name, "the other folder's " + name);
    ASSERT_EQ(::symlink(outside.file(name).c_str(), dir.file(name).c_str()), 0);
  }
  ASSERT_GE(outputs.size(), 30u);

  RunResult r = qbtest::runProgram(dir.path(), "xxsecond\r");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& name : outputs) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outside.read(name), "the other folder's " + name);
    if (name == "temp.dbf") continue;  // erased by a run that appends its row
    EXPECT_FALSE(isLink(dir.file(name)));
    EXPECT_EQ(dir.read(name), written.at(name)) << "the run's own output";
  }
  // The results table got the row through its link.
  EXPECT_TRUE(isLink(dir.file("div_wc19.dbf")));
  qbtest::DbfFile results = qbtest::readDbf(outside.file("div_wc19.dbf"));
  ASSERT_EQ(results.records.size(), 2u);
  EXPECT_EQ(results.trimmed(1, "NAME"), "second");
  EXPECT_TRUE(isLink(dir.file("cosine.dbf")));
}

TEST(LinkedOutputs, ASnapshotOfHardLinksLeavesTheOriginalFolderAlone) {
  std::string other = qbtest::generatedExport("--records 40 --seed 11");
  if (other.empty()) GTEST_SKIP() << "python3 missing";
  Scratch base;
  const std::string original = base.file("original"), snapshot = base.file("snapshot");
  fs::create_directory(original);
  for (const std::string& f : kInputs)
    qbtest::writeFile(original + "/" + f, qbtest::readFile(std::string(QB_SOURCE_DIR) + "/examples/" + f));
  ASSERT_EQ(qbtest::runProgram(original, "xxfirst\r").exitCode, 0);
  const auto before = qbtest::folderFiles(original);

  fs::copy(original, snapshot, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  // The other export replaces the snapshot's name, not the shared file.
  ::unlink((snapshot + "/data.txt").c_str());
  qbtest::writeFile(snapshot + "/data.txt", other);
  RunResult r = qbtest::runProgram(snapshot, "xxsecond\r");
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const auto after = qbtest::folderFiles(original);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, bytes] : before) {
    SCOPED_TRACE(name);
    if (name == "div_wc19.dbf" || name == "cosine.dbf") continue;
    EXPECT_EQ(after.at(name), bytes);
  }
  EXPECT_NE(qbtest::readFile(snapshot + "/core.dbf"), before.at("core.dbf")) << "the snapshot's own records";
  // The shared results table holds the rows of both folders.
  qbtest::DbfFile results = qbtest::readDbf(original + "/div_wc19.dbf");
  ASSERT_EQ(results.records.size(), 2u);
  EXPECT_EQ(results.trimmed(0, "NAME"), "first");
  EXPECT_EQ(results.trimmed(1, "NAME"), "second");
  EXPECT_EQ(fs::hard_link_count(original + "/div_wc19.dbf"), 2u);
  EXPECT_EQ(fs::hard_link_count(original + "/cosine.dbf"), 2u);
}

}  // namespace
