// A break signal while the export is copied into "data2.txt": the run is
// cancelled ("Cancelled at:" on standard error, exit code 0), and the copy it
// stopped leaves no first part of the export behind, nor a row of results.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/export_reading.h"
#include "support/dbf_file.h"
#include "support/test_support.h"

using qbtest::Scratch;
using Clock = std::chrono::steady_clock;

namespace {

int64_t sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

struct Outcome {
  bool caught = false;      // stopped in the first half of the copy
  int64_t atStop = -1;      // "data2.txt" then
  int exitCode = -1;
  std::string err;
};

// Starts the program in `dir` on "xx" (the input then ends), stops it once
// "data2.txt" has grown to a part of the copy, sends `sig`, lets it go on.
// Not caught: the run was past the first half of the copy when seen, and is
// killed.
Outcome stopInTheCopy(const std::string& dir, int64_t exportSize, int sig) {
  Outcome o;
  qbtest::StartedProgram run(dir);
  run.type("xx");
  run.endInput();
  // Growing: some of the copy is on disk, and at least half of it still to
  // come, so that the signal is seen at one of the copy's keyboard polls.
  const std::string data2 = dir + "/data2.txt";
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && run.running()) {
    if (sizeOf(data2) > 0) {
      if (!run.stop()) break;  // it ended first
      o.atStop = sizeOf(data2);
      o.caught = o.atStop < exportSize / 2 && run.holds("data.txt") && run.holds("data2.txt");
      ::kill(run.pid(), o.caught ? sig : SIGKILL);
      ::kill(run.pid(), SIGCONT);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (!o.caught && run.running()) ::kill(run.pid(), SIGKILL);
  o.exitCode = run.finish(30);
  o.err = run.err();
  return o;
}

}  // namespace

TEST(CopyStop, SigtermDuringTheNormalizationLeavesNoPartOfTheExport) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc to see the copy";
  // Some 70 MB: twelve times the records of a generated export of 1000.
  const std::string data = qbtest::repeatedExport("--records 1000 --seed 7", 12);
  if (data.empty()) GTEST_SKIP() << "python3 missing";
  const std::vector<qbtest::DbfField> fields = {
      {"NAME", 'C', 50, 0},    {"RAO", 'N', 8, 6},      {"TRUE", 'N', 12, 6},     {"DIV", 'N', 8, 6},
      {"DIV_STAR", 'N', 15, 3}, {"GINI", 'N', 10, 6},   {"SIMPSON", 'N', 8, 6},   {"SHANNON", 'N', 16, 6},
      {"HMAX", 'N', 16, 6},    {"VARIETY", 'N', 16, 6}, {"DISP", 'N', 8, 6},      {"H_HMAX", 'N', 12, 6},
      {"NTOT", 'N', 8, 0},     {"NSUB", 'N', 8, 0}};

  Outcome o;
  for (int attempt = 0; attempt < 5 && !o.caught; ++attempt) {
    Scratch dir;
    dir.write("data.txt", data);
    qbtest::copyExamples(dir, {"cosmap.dbf", "cosine.dbf"});
    qbtest::writeDbf(dir.file("div_wc19.dbf"), fields,
                     {{"earlier run", 0.25, 2.5, 0.2, 12.345, 0.5, 0.75, 3.25, 4.5, 0.125, 0.6, 72.5, 224, 10}});
    const std::string table = dir.read("div_wc19.dbf");
    o = stopInTheCopy(dir.path(), int64_t(data.size()), SIGTERM);
    if (!o.caught) continue;
    SCOPED_TRACE("stopped with " + std::to_string(o.atStop) + " bytes of data2.txt");
    EXPECT_EQ(o.exitCode, 128 + SIGTERM) << o.err;
    EXPECT_EQ(o.err.rfind("\r\nCancelled at: ", 0), 0u) << o.err;
    EXPECT_EQ(dir.exists("data2.txt") ? sizeOf(dir.file("data2.txt")) : 0, 0) << "a part of the export is left";
    EXPECT_FALSE(dir.exists("core.dbf")) << "the import went on";
    EXPECT_TRUE(dir.read("div_wc19.dbf") == table) << "the results table changed";
  }
  ASSERT_TRUE(o.caught) << "never caught the run in the first half of its copy (last: " << o.atStop << " bytes)";
}
