// Two folders whose results table "div_wc19.dbf" is one file (a hard link,
// or symbolic links to one file): the folder lock keeps apart only the runs
// of one folder, so runs in both meet at the table. While one run holds it,
// a run of the other folder gets its open error with Retry; in batch form
// nobody answers that box and the refused run says so and ends with exit
// code 1. No row is ever lost: every run either adds its row or is refused,
// also where the file system is vfat-like and one run is slow to lock the
// table it made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/dbf_file.h"
#include "support/hidden_names.h"
#include "support/test_support.h"

using qbtest::RunResult;
using qbtest::copyExamples;
using qbtest::Scratch;

namespace {

// The names in the results table, each with how often it stands there.
std::map<std::string, int> namesIn(const std::string& table) {
  qbtest::DbfFile f = qbtest::readDbf(table);
  EXPECT_EQ(f.headerCount, f.records.size()) << "the header counts the rows in the file";
  std::map<std::string, int> names;
  for (size_t r = 0; r < f.records.size(); ++r) ++names[f.text(r, "NAME")];
  return names;
}

const std::string kRefusedReport =
    "\r\nError DBFNTX/1001  Open error: div_wc19.dbf (DOS Error 32)\r\nCalled from DBUSEAREA(0)  \r\n"
    "Called from DIVERS19B(";

TEST(SharedResultsTable, ARunRefusedTheTableSaysSoAndNoRowIsLost) {
  Scratch a, b;
  qbtest::earlierRun(a);
  copyExamples(b);
  ASSERT_EQ(::link(a.file("div_wc19.dbf").c_str(), b.file("div_wc19.dbf").c_str()), 0);

  // Held by another process (here: this one) for the whole run.
  {
    int held = ::open(a.file("div_wc19.dbf").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    RunResult refused = qbtest::runProgram(b.path(), "xxheld\r");
    ::close(held);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err.substr(0, kRefusedReport.size()), kRefusedReport) << refused.err;
    EXPECT_EQ(namesIn(a.file("div_wc19.dbf")), (std::map<std::string, int>{{"first", 1}}));
  }

  // Ten rounds of a run in each folder, started together.
  struct Run {
    std::string name;
    int exitCode = -1;
    std::string err;
  };
  std::vector<Run> runs;
  for (int round = 1; round <= 10; ++round) {
    Run ra{qbtest::numbered("a", round), -1, {}}, rb{qbtest::numbered("b", round), -1, {}};
    qbtest::StartedProgram sa(a.path()), sb(b.path());
    sa.type("xx" + ra.name + "\r");
    sb.type("xx" + rb.name + "\r");
    sa.endInput();
    sb.endInput();
    ra.exitCode = sa.finish();
    rb.exitCode = sb.finish();
    ra.err = sa.err();
    rb.err = sb.err();
    runs.push_back(ra);
    runs.push_back(rb);
  }

  std::map<std::string, int> names = namesIn(a.file("div_wc19.dbf"));
  int refused = 0;
  for (Run& r : runs) {
    SCOPED_TRACE(r.name);
    if (r.exitCode == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(names[r.name], 1) << "its row";
    } else {
      ++refused;
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err.substr(0, kRefusedReport.size()), kRefusedReport) << r.err;
      EXPECT_EQ(names.count(r.name), 0u);
    }
  }
  EXPECT_EQ(names["first"], 1);
  EXPECT_EQ(names.size() - 1 + size_t(refused), runs.size()) << refused << " refused";
}

// Folders whose results table is a symbolic link to a file not there yet:
// the first run to get there makes it, and a run that finds it made
// meanwhile extends it, never makes it again over the other's row. Runs of
// both folders started together, each time with a new missing table.
TEST(SharedResultsTable, ALinkToATableNotThereYetIsMadeOnce) {
  Scratch a, b, shared;
  copyExamples(a);
  copyExamples(b);
  int refused = 0;
  for (int trial = 1; trial <= 8; ++trial) {
    SCOPED_TRACE(trial);
    const std::string table = shared.file(qbtest::numbered("results", trial) + ".dbf");
    for (const Scratch* d : {&a, &b}) {
      ::unlink(d->file("div_wc19.dbf").c_str());
      ASSERT_EQ(::symlink(table.c_str(), d->file("div_wc19.dbf").c_str()), 0);
    }
    qbtest::StartedProgram sa(a.path()), sb(b.path());
    sa.type("xxa\r");
    sb.type("xxb\r");
    sa.endInput();
    sb.endInput();
    const int codes[] = {sa.finish(), sb.finish()};
    const std::string errs[] = {sa.err(), sb.err()};
    std::map<std::string, int> names = namesIn(table);
    int rows = 0;
    for (int i = 0; i < 2; ++i) {
      const std::string name = i == 0 ? "a" : "b";
      const std::string& err = errs[i];
      if (codes[i] == 0) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(names[name], 1) << "its row";
        ++rows;
      } else {
        ++refused;
        EXPECT_EQ(codes[i], 1);
        EXPECT_EQ(err.substr(0, kRefusedReport.size()), kRefusedReport) << err;
        EXPECT_EQ(names.count(name), 0u);
      }
    }
    EXPECT_GE(rows, 1);
    EXPECT_EQ(names.size(), size_t(rows)) << "no row of another run, none lost";
  }
  RecordProperty("refused", refused);
}

// Variables of the environment that the programs started meanwhile see
// (this process's own, set for the object's lifetime and then put back).
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ChildEnvironment() {
    for (const auto& [name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The real program started in `dir` as on a vfat-like file system (no files
// without a name, no hard links, no flags to rename: the results table is
// made at its name, locked and given its header), with the calls of the
// preloaded shim that `vars` ask for.
std::unique_ptr<qbtest::StartedProgram> startVfatLike(const Scratch& dir,
                                                      std::vector<std::pair<std::string, std::string>> vars) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  vars.emplace_back("LD_PRELOAD", QB_VFAT_LIKE_SHIM);
  // A sanitized build checks that its runtime comes first; the shim does.
  vars.emplace_back("ASAN_OPTIONS", (asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  ChildEnvironment env(vars);
  return std::make_unique<qbtest::StartedProgram>(dir.path());
}

// Two first runs at once, in folders whose results table is a symbolic link
// to one missing file, on a vfat-like file system. One run (the slow one)
// creates the empty table at the name and is held back 0.3 s before it
// locks it; the other meets that empty table meanwhile (it waits until it
// is there), takes it as none and renames its own whole table over it. The
// slow run then finds that the file it locked is no longer at the name and
// looks again: it finds the other's table and appends its row there, or,
// while the other run still holds it, is refused with its open error, exit
// code 1. Never does it write its row into the file that lost its name and
// end with exit code 0. Each folder is the slow one once.
TEST(SharedResultsTable, ARunSlowToLockTheTableItMadeLosesNoRow) {
  Scratch a, b, shared;
  copyExamples(a);
  copyExamples(b);
  for (int trial = 1; trial <= 2; ++trial) {
    SCOPED_TRACE(trial);
    const std::string leaf = qbtest::numbered("results", trial) + ".dbf";
    const std::string table = shared.file(leaf);
    for (const Scratch* d : {&a, &b}) {
      ::unlink(d->file("div_wc19.dbf").c_str());
      ASSERT_EQ(::symlink(table.c_str(), d->file("div_wc19.dbf").c_str()), 0);
    }
    const Scratch& slow = trial == 1 ? a : b;
    const Scratch& quick = trial == 1 ? b : a;
    auto ps = startVfatLike(slow, {{"QB_SHIM_SLOW_LOCK", leaf}});
    auto pq = startVfatLike(quick, {{"QB_SHIM_AWAIT_MADE", leaf}});
    ps->type("xxslow\r");
    pq->type("xxquick\r");
    ps->endInput();
    pq->endInput();
    const int codes[] = {ps->finish(), pq->finish()};
    const std::string errs[] = {ps->err(), pq->err()};
    std::map<std::string, int> names = namesIn(table);
    int rows = 0;
    for (int i = 0; i < 2; ++i) {
      const std::string name = i == 0 ? "slow" : "quick";
      SCOPED_TRACE(name);
      if (codes[i] == 0) {
        EXPECT_EQ(errs[i], "");
        EXPECT_EQ(names[name], 1) << "its row";
        ++rows;
      } else {
        EXPECT_EQ(codes[i], 1);
        EXPECT_EQ(errs[i].substr(0, kRefusedReport.size()), kRefusedReport) << errs[i];
        EXPECT_EQ(names.count(name), 0u);
      }
    }
    EXPECT_GE(rows, 1);
    EXPECT_EQ(names.size(), size_t(rows)) << "no row of another run, none lost";
    EXPECT_EQ(qbtest::hiddenIn(shared.path()), "");
  }
}

}  // namespace
