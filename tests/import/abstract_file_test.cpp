// "abstract.txt" and its staging file "temp.txt", from hand-made exports run
// through the import's stages up to the abstract file.
#include "import/abstract_file.h"

#include <string>
#include <vector>

#include "import/import_fixture.h"
#include "support/copy_faults.h"

namespace {

using qbtest::ImportRun;
using std::string;

// An export of one record per entry: its AB line when the entry is not
// empty, else a record without an abstract.
string exportWithAbstracts(const std::vector<string>& abstracts) {
  string text = "FN Clarivate Analytics Web of Science\nVR 1.0\n";
  for (const string& ab : abstracts) {
    text += "PT J\nTI A title\n";
    if (!ab.empty()) text += "AB " + ab + "\n";
    text += "ER\n\n";
  }
  return text + "EF\n";
}

// The line of record n (from 1) as the staging file holds it.
string lineOf(int n, const string& abstract) {
  string key = qbtest::numbered("n", n);
  key.resize(8, ' ');
  return "\r\n" + key + "| " + abstract;
}

struct Written {
  string staging, abstracts;
};

Written runThrough(const string& exportText) {
  ImportRun run;
  run.run(exportText, qb::ImportStage::AbstractFile);
  EXPECT_TRUE(run.errors.empty());
  return {run.dir.read("temp.txt"), run.dir.read("abstract.txt")};
}

struct AbstractCase {
  const char* name;
  std::vector<string> abstracts;  // AB texts, "" for a record without AB
  std::vector<std::pair<int, string>> lines;  // record number and abstract written
};

TEST(AbstractFile, OneLinePerRecordWithAnAbstract) {
  const std::vector<AbstractCase> cases = {
      {"none", {"", ""}, {}},
      {"one", {"Two models are compared."}, {{1, "Two models are compared."}}},
      {"records without one are left out", {"", "First.", "", "Second."}, {{2, "First."}, {4, "Second."}}},
      {"markers and blanks only", {"||| ||| ", "|||  |||", "Kept."}, {{3, "Kept."}}},
      {"a leading blank", {" Begins with a blank.", "Kept."}, {{2, "Kept."}}},
      {"every '||| ' goes, a '|||' without a blank stays",
       {"Alpha||| Beta|||Gamma ||| Delta"},
       {{1, "AlphaBeta|||Gamma Delta"}}},
      {"a final '|||' goes with the line's blank fill after it", {"Delta|||"}, {{1, "Delta"}}},
      {"a long abstract whole", {string(150, 'x') + " " + string(150, 'y')}, {{1, string(150, 'x') + " " + string(150, 'y')}}},
      {"trailing blanks cut, inner ones kept", {"Two  blanks   here.   "}, {{1, "Two  blanks   here."}}},
  };
  for (const AbstractCase& c : cases) {
    SCOPED_TRACE(c.name);
    string staging;
    for (const auto& [n, text] : c.lines) staging += lineOf(n, text);
    Written w = runThrough(exportWithAbstracts(c.abstracts));
    EXPECT_EQ(w.staging, staging);
    EXPECT_EQ(w.abstracts, staging.empty() ? string() : staging.substr(2));
  }
}

TEST(AbstractFile, TheRecordKeyKeepsItsBlanks) {
  std::vector<string> abstracts(12);
  abstracts[11] = "Twelfth.";
  Written w = runThrough(exportWithAbstracts(abstracts));
  EXPECT_EQ(w.abstracts, "n12     | Twelfth.");
}

// The 512-byte blocks of the copy leave no trace: whatever the staging
// file's size, the abstract file is its bytes less the first two, with the
// blanks that stand at the block edges.
TEST(AbstractFile, TheBlockCopyKeepsEveryByte) {
  // Abstract lengths; each line adds 12 bytes (CR LF, key, "| ").
  const std::vector<std::vector<size_t>> sizes = {
      {499}, {500}, {501}, {1012}, {1013}, {600, 412}, {488, 500}, {1524}, {3000}};
  for (const auto& lengths : sizes) {
    std::vector<string> abstracts;
    string staging;
    for (size_t i = 0; i < lengths.size(); ++i) {
      // Letters, with a blank wherever the staging file's byte number is a
      // multiple of 512 and the byte is not the abstract's first or last.
      string ab(lengths[i], ' ');
      size_t start = staging.size() + 12;  // the abstract's first byte, from 0
      for (size_t k = 0; k < ab.size(); ++k) {
        bool edge = (start + k + 1) % 512 == 0 && k > 0 && k + 1 < ab.size();
        ab[k] = edge ? ' ' : char('a' + (start + k) % 26);
      }
      abstracts.push_back(ab);
      staging += lineOf(int(i + 1), ab);
    }
    SCOPED_TRACE(staging.size());
    Written w = runThrough(exportWithAbstracts(abstracts));
    ASSERT_EQ(w.staging.size(), staging.size());
    EXPECT_TRUE(w.staging == staging);
    EXPECT_TRUE(w.abstracts == staging.substr(2));
  }
}

TEST(AbstractFile, BothFilesAreMadeAnew) {
  ImportRun run;
  run.dir.write("temp.txt", "old staging text that is longer than the new one");
  run.dir.write("abstract.txt", "old abstracts that are longer than the new ones");
  run.run(exportWithAbstracts({"New."}), qb::ImportStage::AbstractFile);
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(run.dir.read("temp.txt"), "\r\nn1      | New.");
  EXPECT_EQ(run.dir.read("abstract.txt"), "n1      | New.");
  // Line output went to the print file only, which is closed again.
  EXPECT_FALSE(run.rt.settings.printer());
  EXPECT_FALSE(run.rt.output.print.open());
}

// The copy into "abstract.txt": every failure is reported; Retry gives the
// whole file; Default ends the import there as a failure (error level 1, the
// error's report on standard error), with nothing more written, and so does
// the run ending at the box (Quit, the input's end, a break signal): no short
// "abstract.txt" is left behind either way.
TEST(AbstractFile, AFailedCopyIsReportedAndGivenUpEndsTheImport) {
  std::vector<string> abstracts;
  for (int i = 0; i < 300; ++i) abstracts.push_back(string(400, char('a' + i % 26)));
  const string exportText = exportWithAbstracts(abstracts);
  const string whole = runThrough(exportText).abstracts;
  ASSERT_GT(whole.size(), size_t(64) << 10);  // more than one buffer of the copy

  for (const qbtest::CopyFault& c : qbtest::copyFaults("temp.txt", "abstract.txt", 2, 1, 5000)) {
    for (qbtest::AtBox how : qbtest::kAtBox) {
      SCOPED_TRACE(c.name + ", " + qbtest::nameOf(how));
      const bool retry = how == qbtest::AtBox::Retry;
      ImportRun run;
      qbtest::BoxConsole* con = qbtest::useBoxConsole(run.rt);
      auto faulty = std::make_shared<qbtest::FaultyFiles>();
      run.rt.fileSystem = faulty;
      faulty->fail(c.fault);
      run.rt.errorHandler = [&](qb::Runtime& rt, qb::ErrorRecord& e) -> qb::Value {
        run.errors.push_back(e);
        return qbtest::answerAtBox(rt, *con, e, how);
      };
      run.dir.write("data.txt", exportText);
      run.dir.write("abstract.txt", qbtest::kOlderCopy);
      qbtest::expectEnd(qbtest::unlessUnwound([&] { return run.runStages(); }), how, run.rt, *con, c);
      qbtest::expectCopyError(run.errors, c);
      EXPECT_EQ(run.dir.exists("batch.txt"), retry);  // the stages after it
      EXPECT_EQ(run.rt.files.openCount(), 0u);
      qbtest::expectTarget(run.dir, "abstract.txt", c, retry, whole);
    }
  }
}

}  // namespace
