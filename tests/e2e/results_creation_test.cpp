// The results table "div_wc19.dbf" is made whole or not at all. A run that
// finds no table, or an empty file (what a creation cut short by an older
// version left), makes a whole one in its place, through a symbolic link at
// the file the link names, and adds its row; a process killed at any moment
// of that leaves no file, the empty file it found, or a whole table, and no
// hidden file beside it, so the next run goes on. An empty file another
// process holds is not replaced: the run stops at its open error, and a run
// after the holder let go makes the table. A table cut inside its header, or
// whose header length leaves its descriptors no room, is damaged: the run
// stops at the corruption error naming it, the file kept. Anything else at
// the name (a folder, a pipe) stops the run at the open error naming it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "support/dbf_file.h"
#include "support/hidden_names.h"
#include "support/test_support.h"

using qbtest::hiddenIn;
using qbtest::RunResult;
using qbtest::Scratch;

namespace {

bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The results table of a first run in a folder of its own: its header and
// descriptors (without the date) and its one row.
struct Reference {
  std::string table;
  Reference() {
    Scratch ref;
    qbtest::copyExamples(ref);
    RunResult r = qbtest::runProgram(ref.path(), "xxfirst\r");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    table = ref.read("div_wc19.dbf");
  }
  // A whole table as a run makes it, with `rows` rows (each the row of a
  // run named `name`), its end mark, and a header that counts them.
  void expectSame(const std::string& made, size_t rows, const std::string& name, bool countMayLag = false) const {
    ASSERT_EQ(made.size(), 482 + rows * 196 + 1);
    EXPECT_EQ(made[0], table[0]);
    const unsigned count = unsigned(uint8_t(made[4])) | unsigned(uint8_t(made[5])) << 8;
    if (countMayLag && count + 1 == rows) {
      // Killed between the row's write and the header's: the next run keeps
      // the whole row all the same.
    } else {
      EXPECT_EQ(count, rows);
    }
    EXPECT_EQ(made.substr(6, 2), std::string(2, '\0'));
    EXPECT_EQ(made.substr(8, 482 - 8), table.substr(8, 482 - 8)) << "the 14 fields";
    std::string named = " " + name;
    named.resize(51, ' ');
    for (size_t r = 0; r < rows; ++r) {
      EXPECT_EQ(made.substr(482 + 196 * r, 51), named) << r;
      EXPECT_EQ(made.substr(482 + 196 * r + 51, 145), table.substr(482 + 51, 145)) << "the values of row " << r;
    }
    EXPECT_EQ(made.back(), '\x1A');
  }
};

TEST(ResultsCreation, AnEmptyOrMissingTableGetsAWholeOneWithTheRow) {
  const Reference ref;
  struct Case {
    const char* what;
    std::function<void(const Scratch& dir, const Scratch& out)> make;
    bool linked;
  } cases[] = {
      {"an empty file", [](const Scratch& d, const Scratch&) { d.write("div_wc19.dbf", ""); }, false},
      {"a link to an empty file",
       [](const Scratch& d, const Scratch& o) {
         o.write("results.dbf", "");
         ASSERT_EQ(::symlink(o.file("results.dbf").c_str(), d.file("div_wc19.dbf").c_str()), 0);
       },
       true},
      {"a link to a missing file",
       [](const Scratch& d, const Scratch& o) {
         ASSERT_EQ(::symlink(o.file("results.dbf").c_str(), d.file("div_wc19.dbf").c_str()), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir, out;
    qbtest::copyExamples(dir);
    c.make(dir, out);
    RunResult r = qbtest::runProgram(dir.path(), "xxfirst\r");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::string table = c.linked ? out.read("results.dbf") : dir.read("div_wc19.dbf");
    ref.expectSame(table, 1, "first");
    EXPECT_EQ(isLink(dir.file("div_wc19.dbf")), c.linked);
    EXPECT_TRUE(dir.exists("temp.dbf")) << "the structure rows it was made from";
    EXPECT_EQ(hiddenIn(dir.path()) + hiddenIn(out.path()), "");
  }
}

TEST(ResultsCreation, AHeaderCutShortIsTheCorruptionError) {
  const Reference ref;
  for (size_t cut : {1u, 20u, 31u, 32u, 300u, 481u}) {
    SCOPED_TRACE(cut);
    Scratch dir;
    qbtest::copyExamples(dir);
    const std::string damaged = ref.table.substr(0, cut);
    dir.write("div_wc19.dbf", damaged);
    RunResult r = qbtest::runProgram(dir.path(), "xxsecond\r");
    EXPECT_EQ(r.exitCode, 1);
    const std::string report =
        "\r\nError DBFNTX/1012  Corruption detected: div_wc19.dbf\r\nCalled from DBUSEAREA(0)  \r\n";
    EXPECT_EQ(r.err.substr(0, report.size()), report) << r.err;
    EXPECT_EQ(dir.read("div_wc19.dbf"), damaged);
    // Retry typed ahead meets it again.
    r = qbtest::runProgram(dir.path(), "xxsecond\rr");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.substr(0, report.size()), report) << r.err;
    EXPECT_EQ(dir.read("div_wc19.dbf"), damaged);
  }
}

// A header length that leaves the descriptors no room for the 0x0D that
// ends them (lowered by another program, or the header cut) is damaged: the
// run stops at the corruption error naming the table, Retry meets it again,
// and the file is left byte for byte as it was; no row is ever written over
// the end of the row before it. A header of 32 + 32n + 1 bytes, rows right
// after the end mark, is a table all the same: the run appends its row.
TEST(ResultsCreation, AHeaderWithNoRoomForItsEndMarkIsDamaged) {
  const Reference ref;
  auto withLength = [&](unsigned hlen) {
    std::string b = ref.table;
    b[8] = char(hlen & 0xFF);
    b[9] = char(hlen >> 8);
    return b;
  };
  struct Case {
    const char* what;
    std::string table;
  } cases[] = {
      {"lowered by 2: 32 + 14 * 32, the end mark outside", withLength(480)},
      {"lowered to 32 + 13 * 32 + 1: a descriptor where the end mark belongs", withLength(449)},
      {"lowered to 32 + 13 * 32 + 16", withLength(464)},
      {"cut to 32 + 13 * 32", withLength(448)},
      {"cut to 33: no room for any descriptor", withLength(33)},
      {"cut to 32", withLength(32)},
      {"lowered by 2 and its bytes cut there", withLength(480).substr(0, 480) + ref.table.substr(482)},
  };
  const std::string report =
      "\r\nError DBFNTX/1012  Corruption detected: div_wc19.dbf\r\nCalled from DBUSEAREA(0)  \r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* keys : {"xxsecond\r", "xxsecond\rr"}) {
      Scratch dir;
      qbtest::copyExamples(dir);
      dir.write("div_wc19.dbf", c.table);
      RunResult r = qbtest::runProgram(dir.path(), keys);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err.substr(0, report.size()), report) << r.err;
      EXPECT_EQ(dir.read("div_wc19.dbf"), c.table);
    }
  }

  Scratch dir;
  qbtest::copyExamples(dir);
  const std::string tight = withLength(481).substr(0, 481) + ref.table.substr(482);
  dir.write("div_wc19.dbf", tight);
  RunResult r = qbtest::runProgram(dir.path(), "xxsecond\r");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string after = dir.read("div_wc19.dbf");
  ASSERT_EQ(after.size(), 481 + 2 * 196 + 1u);
  EXPECT_EQ(after.substr(481, 196), ref.table.substr(482, 196)) << "the row before, whole";
  EXPECT_EQ(after.substr(481 + 196, 7), " second");
  EXPECT_EQ(after[4], 2) << "the header counts both";
}

// A results table that is no file (a folder, a pipe, a link to a folder)
// stops the run at the open error that names it (access denied), whether
// the error is answered Quit (the input ended) or Default (the run then
// stops where its row would be appended): never a hang on the pipe, the
// thing at the name left as it was, and the run's row stored nowhere.
TEST(ResultsCreation, AResultsTableThatIsNoFileStopsTheRun) {
  struct Case {
    const char* what;
    std::function<void(const Scratch& dir, const Scratch& out)> make;
  } cases[] = {
      {"a folder",
       [](const Scratch& d, const Scratch&) {
         ASSERT_EQ(::mkdir(d.file("div_wc19.dbf").c_str(), 0755), 0);
         d.write("div_wc19.dbf/kept.txt", "kept");
       }},
      {"a pipe", [](const Scratch& d, const Scratch&) { ASSERT_EQ(::mkfifo(d.file("div_wc19.dbf").c_str(), 0644), 0); }},
      {"a link to a folder",
       [](const Scratch& d, const Scratch& o) {
         o.write("kept.txt", "kept");
         ASSERT_EQ(::symlink(o.path().c_str(), d.file("div_wc19.dbf").c_str()), 0);
       }},
  };
  const std::string openError = "\r\nError DBFNTX/1001  Open error: div_wc19.dbf (DOS Error 5)";
  // Default leaves the area empty: the append stops the run, and the open
  // error is listed as passed over, last.
  const std::string appendError = "\r\nError DBCMD/2001  Workarea not in use: DBAPPEND\r\n";
  for (const Case& c : cases) {
    for (bool dflt : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dflt ? ", Default" : ", Quit"));
      Scratch dir, out;
      qbtest::copyExamples(dir);
      c.make(dir, out);
      struct stat before;
      ASSERT_EQ(::lstat(dir.file("div_wc19.dbf").c_str(), &before), 0);
      RunResult r = qbtest::runProgram(dir.path(), dflt ? "xxzyxw\rd" : "xxzyxw\r", {}, 60);
      EXPECT_EQ(r.exitCode, 1);
      if (dflt) {
        EXPECT_EQ(r.err.substr(0, appendError.size()), appendError) << r.err;
        ASSERT_GE(r.err.size(), openError.size());
        EXPECT_EQ(r.err.substr(r.err.size() - openError.size()), openError) << r.err;
      } else {
        EXPECT_EQ(r.err.substr(0, openError.size() + 2), openError + "\r\n") << r.err;
      }
      struct stat after;
      ASSERT_EQ(::lstat(dir.file("div_wc19.dbf").c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_ino, before.st_ino);
      if (S_ISDIR(after.st_mode) || S_ISLNK(after.st_mode)) {
        EXPECT_EQ(qbtest::folderFiles(dir.file("div_wc19.dbf")),
                  (std::map<std::string, std::string>{{"kept.txt", "kept"}}));
      }
      for (const auto& [name, bytes] : qbtest::folderFiles(dir))
        EXPECT_EQ(bytes.find("zyxw"), std::string::npos) << name << " holds the run's name";
      EXPECT_EQ(hiddenIn(dir.path()) + hiddenIn(out.path()), "");
    }
  }
}

// An empty file that another process holds (an older run making the table)
// is not replaced: the run meets it in use, and stops at its open error.
TEST(ResultsCreation, AnEmptyTableAnotherProcessHoldsIsLeftToIt) {
  const Reference ref;
  Scratch dir;
  qbtest::copyExamples(dir);
  dir.write("div_wc19.dbf", "");
  int held = ::open(dir.file("div_wc19.dbf").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  RunResult refused = qbtest::runProgram(dir.path(), "xxheld\r");
  ::close(held);
  EXPECT_EQ(refused.exitCode, 1);
  const std::string report =
      "\r\nError DBFNTX/1001  Open error: div_wc19.dbf (DOS Error 32)\r\nCalled from DBUSEAREA(0)  \r\n";
  EXPECT_EQ(refused.err.substr(0, report.size()), report) << refused.err;
  EXPECT_EQ(dir.read("div_wc19.dbf"), "");
  EXPECT_EQ(hiddenIn(dir.path()), "");

  RunResult r = qbtest::runProgram(dir.path(), "xxfirst\r");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ref.expectSame(dir.read("div_wc19.dbf"), 1, "first");
}

// SIGKILL at many moments around the making of the table: from when the run
// opens its last map file ("vos18a.txt", just before the indicators), kills
// sent after a delay that grows from run to run: every 4 microseconds up to
// 400, then every 100 up to 4.4 milliseconds (the new table is synced to
// disk before it is named, which takes that long on a busy disk). The
// table is never left empty or in part (a kill once the run closed it may
// leave its row, whole), and the next run always adds its row to it.
TEST(ResultsCreation, AKillWhileTheTableIsMadeLeavesNoPartOfIt) {
  const Reference ref;
  Scratch dir;
  qbtest::copyExamples(dir);
  int absent = 0, made = 0;
  for (int kill = 0; kill < 140; ++kill) {
    SCOPED_TRACE(kill);
    ::unlink(dir.file("div_wc19.dbf").c_str());
    ::unlink(dir.file("vos18a.txt").c_str());
    const long delay = kill < 100 ? 4 * kill : 400 + 100 * (kill - 99);
    qbtest::killWhenFileAppears(dir.path(), "xxkilled\r", "vos18a.txt", delay);
    EXPECT_EQ(hiddenIn(dir.path()), "");
    if (!dir.exists("div_wc19.dbf")) {
      ++absent;
      continue;
    }
    ++made;
    const std::string left = dir.read("div_wc19.dbf");
    ASSERT_GE(left.size(), 483u) << "an empty table, or one cut inside its header";
    const size_t rows = (left.size() - 482) / 196;
    ref.expectSame(left, rows, "killed", true);
    RunResult next = qbtest::runProgram(dir.path(), "xxnext\r");
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.err, "");
    qbtest::DbfFile after = qbtest::readDbf(dir.file("div_wc19.dbf"));
    ASSERT_EQ(after.records.size(), rows + 1);
    EXPECT_EQ(after.headerCount, after.records.size());
    EXPECT_EQ(after.text(rows, "NAME"), "next");
  }
  EXPECT_GT(made, 0) << "no kill came after the table was made";
  RecordProperty("absent", absent);
  RecordProperty("made", made);
}

}  // namespace
