// The results table gains only whole rows. The run appends its row before it
// computes the indicators; a run that ends any other way than at its end (an
// error box answered by nobody, a cancel, a signal) takes the row back, so
// "div_wc19.dbf" stays byte for byte as it was, and a table the run created
// holds no row. A similarity table or base map that holds fewer rows than its
// header counts is damaged, never read as whole (so is the results table:
// misdescribed_tables_test.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/dbf_file.h"
#include "support/test_support.h"

using qbtest::RunResult;
using qbtest::Scratch;

namespace {

void put16(std::string& b, size_t at, unsigned v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char((v >> 8) & 0xFF);
}

// A folder with the example's inputs and, when `earlier`, the results table
// of an earlier run named "first".
void prepare(const Scratch& dir, bool earlier) {
  if (earlier) qbtest::earlierRun(dir);
  else qbtest::copyExamples(dir);
}

// The bytes of an empty results table as a run creates it: the header and
// descriptors of the 14 fields, then the end mark.
void expectCreatedEmpty(const std::string& table) {
  ASSERT_EQ(table.size(), 482u + 1);
  EXPECT_EQ(table[4] | table[5] | table[6] | table[7], 0) << "the header counts no row";
  EXPECT_EQ(table.back(), '\x1A');
}

struct Damage {
  const char* what;
  const char* file;
  std::function<void(const Scratch&)> apply;
  std::string report;  // the beginning of the report on standard error
};

TEST(WholeRows, ARunStoppedAfterTheAppendLeavesTheResultsTableAsItWas) {
  int held = -1;
  const Damage damages[] = {
      {"similarity table held by another process", "cosine.dbf",
       [&](const Scratch& d) {
         held = ::open(d.file("cosine.dbf").c_str(), O_RDWR | O_CLOEXEC);
         ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
       },
       "\r\nError DBFNTX/1001  Open error: cosine.dbf (DOS Error 32)\r\n"},
      {"similarity table read-only", "cosine.dbf",
       [](const Scratch& d) { ASSERT_EQ(::chmod(d.file("cosine.dbf").c_str(), 0444), 0); },
       "\r\nError DBFNTX/1001  Open error: cosine.dbf (DOS Error 5)\r\n"},
      {"similarity table cut to half its bytes", "cosine.dbf",
       [](const Scratch& d) {
         std::string b = d.read("cosine.dbf");
         d.write("cosine.dbf", b.substr(0, b.size() / 2));
       },
       "\r\nError DBFNTX/1012  Corruption detected: cosine.dbf\r\n"},
      {"similarity table empty", "cosine.dbf", [](const Scratch& d) { d.write("cosine.dbf", ""); },
       "\r\nError DBFNTX/1010  Read error: cosine.dbf\r\n"},
      {"similarity table with a header length of 33 (no room for its descriptors)", "cosine.dbf",
       [](const Scratch& d) {
         std::string b = d.read("cosine.dbf");
         put16(b, 8, 33);
         d.write("cosine.dbf", b);
       },
       "\r\nError DBFNTX/1012  Corruption detected: cosine.dbf\r\n"},
      {"similarity table with a record length of 0", "cosine.dbf",
       [](const Scratch& d) {
         std::string b = d.read("cosine.dbf");
         put16(b, 10, 0);
         d.write("cosine.dbf", b);
       },
       "\r\nError DBFNTX/1012  Corruption detected: cosine.dbf\r\n"},
      {"base map cut to half its bytes", "cosmap.dbf",
       [](const Scratch& d) {
         std::string b = d.read("cosmap.dbf");
         d.write("cosmap.dbf", b.substr(0, b.size() / 2));
       },
       "\r\nError DBFNTX/1012  Corruption detected: cosmap.dbf\r\n"},
  };
  for (bool earlier : {true, false}) {
    for (const Damage& c : damages) {
      SCOPED_TRACE(std::string(c.what) + (earlier ? ", results table of an earlier run" : ", no results table"));
      Scratch dir;
      prepare(dir, earlier);
      const std::string before = earlier ? dir.read("div_wc19.dbf") : std::string();
      c.apply(dir);
      const std::string damaged = dir.read(c.file);
      RunResult r = qbtest::runProgram(dir.path(), "xxsecond\r");
      if (held >= 0) {
        ::close(held);
        held = -1;
      }
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err.substr(0, c.report.size()), c.report) << r.err;
      if (earlier) {
        EXPECT_EQ(dir.read("div_wc19.dbf"), before);
      } else if (dir.exists("div_wc19.dbf")) {
        expectCreatedEmpty(dir.read("div_wc19.dbf"));
      }
      EXPECT_EQ(dir.read(c.file), damaged) << "the damaged input is left as it is";
    }
  }
}

// SIGTERM while the run waits at an error box of the indicator stage, with
// its row appended: the cancel takes the row back.
TEST(WholeRows, ASignalInTheIndicatorStageTakesTheRowBack) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc to see the stage";
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Scratch dir;
    prepare(dir, true);
    const std::string before = dir.read("div_wc19.dbf");
    int held = ::open(dir.file("cosine.dbf").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    qbtest::StartedProgram run(dir.path());
    run.type("xxsecond\r");  // the input stays open: the box waits
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (run.running() && !run.holds("div_wc19.dbf") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(run.running()) << run.err();
    // The open error box of the held table follows the append at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(run.pid(), sig);
    EXPECT_EQ(run.finish(), 128 + sig);
    ::close(held);
    const std::string& err = run.err();
    EXPECT_EQ(err.rfind("\r\nCancelled at: ", 0), 0u) << err;
    EXPECT_NE(err.find("DIVERS19B"), std::string::npos) << err;
    EXPECT_EQ(dir.read("div_wc19.dbf"), before);
  }
}

// A signal at any moment of a batch run: the run, held (SIGSTOP) so that the
// signal surely comes before it ends, is cancelled (exit code 143, the
// cancel report), its results table holding its old rows and, at most, one
// whole new row: the row stays only when it was stored before the signal
// came. A run that ended before it could be held ends with 0 and its row.
TEST(WholeRows, ASignalAtAnyMomentLeavesOnlyWholeRows) {
  Scratch dir;
  prepare(dir, true);
  const std::string before = dir.read("div_wc19.dbf");
  const size_t oldRows = qbtest::readDbf(dir.file("div_wc19.dbf")).records.size();
  for (int step = 0; step < 12; ++step) {
    SCOPED_TRACE(step);
    ::unlink(dir.file("data2.txt").c_str());
    qbtest::StartedProgram run(dir.path());
    run.type("xxsecond\r");
    run.endInput();
    // From the start of the import on (the signals are the run's by then).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (run.running() && !dir.exists("data2.txt") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(8 * step));
    const bool signalled = run.stop();
    if (signalled) {
      ::kill(run.pid(), SIGTERM);
      ::kill(run.pid(), SIGCONT);
    }
    int rc = run.finish();
    const std::string& err = run.err();
    if (signalled) {
      EXPECT_EQ(rc, 128 + SIGTERM) << "a signal before the end stops the run, whenever it comes: " << err;
      EXPECT_EQ(err.rfind("\r\nCancelled at: ", 0), 0u) << err;
    } else {
      EXPECT_EQ(rc, 0) << err;
      EXPECT_EQ(err, "");
    }
    qbtest::DbfFile t = qbtest::readDbf(dir.file("div_wc19.dbf"));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.headerCount, t.records.size());
    if (t.records.size() == oldRows) {
      EXPECT_TRUE(signalled) << "a run that ended stored its row: " << err;
      EXPECT_EQ(dir.read("div_wc19.dbf"), before);
      continue;
    }
    ASSERT_EQ(t.records.size(), oldRows + 1) << err;
    size_t last = t.records.size() - 1;
    EXPECT_EQ(t.trimmed(last, "NAME"), "second");
    for (const char* f : {"RAO", "TRUE", "DIV", "DIV_STAR", "GINI", "SIMPSON", "SHANNON", "HMAX", "VARIETY", "DISP",
                          "H_HMAX", "NTOT", "NSUB"})
      EXPECT_EQ(t.raw(last, f), t.raw(0, f)) << f;
    qbtest::writeFile(dir.file("div_wc19.dbf"), before);
  }
}

// SIGKILL at many moments of the indicator stage, beside a results table of
// 3000 rows (larger than the smallest page budget of the tables): the table
// keeps its rows byte for byte and gains at most the killed run's row, whole
// (the kill came while its table was closed, the header counting the row or
// not yet); the next run adds its own whole row after them. No part of a
// row is ever left for a run to keep.
TEST(WholeRows, AKillLeavesNoPartOfARowInALargeResultsTable) {
  Scratch dir;
  prepare(dir, true);
  const std::string one = dir.read("div_wc19.dbf");
  ASSERT_EQ(one.size(), 482u + 196 + 1);
  const std::string row = one.substr(482, 196);
  const uint32_t rows = 3000;
  std::string big = one.substr(0, 482);
  for (int i = 0; i < 4; ++i) big[4 + size_t(i)] = char((rows >> (8 * i)) & 0xFF);
  for (uint32_t r = 0; r < rows; ++r) {
    std::string name = qbtest::numbered("earlier run ", r + 1);
    name.resize(50, ' ');
    big += row.substr(0, 1) + name + row.substr(51);
  }
  big += '\x1A';
  const std::string oldRows = big.substr(0, big.size() - 1);
  dir.write("div_wc19.dbf", big);
  const qbtest::DbfFile reference = qbtest::readDbf(dir.file("div_wc19.dbf"));
  ASSERT_EQ(reference.records.size(), rows);
  // A row of a run that reached its end: its name and the values of the run.
  auto expectWhole = [&](const qbtest::DbfFile& t, size_t r, const std::string& name) {
    EXPECT_EQ(t.trimmed(r, "NAME"), name);
    for (const char* f : {"RAO", "TRUE", "DIV", "DIV_STAR", "GINI", "SIMPSON", "SHANNON", "HMAX", "VARIETY", "DISP",
                          "H_HMAX", "NTOT", "NSUB"})
      EXPECT_EQ(t.raw(r, f), reference.raw(0, f)) << name << " " << f;
  };
  int kept = 0;
  for (int kill = 0; kill < 60; ++kill) {
    SCOPED_TRACE(kill);
    ::unlink(dir.file("vos18a.txt").c_str());
    qbtest::killWhenFileAppears(dir.path(), "xxkilled\r", "vos18a.txt", 200 * kill);
    const std::string left = dir.read("div_wc19.dbf");
    if (left == big) continue;
    ++kept;
    ASSERT_EQ(left.size(), oldRows.size() + 196 + 1);
    ASSERT_EQ(left.substr(0, 4) + left.substr(8, oldRows.size() - 8), oldRows.substr(0, 4) + oldRows.substr(8))
        << "the old rows";
    std::string killed = " killed";
    killed.resize(51, ' ');
    EXPECT_EQ(left.substr(oldRows.size()), killed + row.substr(51) + "\x1A") << "the killed run's row, whole";
    const uint32_t count = uint32_t(uint8_t(left[4])) | uint32_t(uint8_t(left[5])) << 8;
    EXPECT_TRUE(count == rows || count == rows + 1) << count;
    RunResult next = qbtest::runProgram(dir.path(), "xxnext\r");
    ASSERT_EQ(next.exitCode, 0) << next.err;
    qbtest::DbfFile after = qbtest::readDbf(dir.file("div_wc19.dbf"));
    ASSERT_EQ(after.records.size(), rows + 2);
    EXPECT_EQ(after.headerCount, rows + 2);
    expectWhole(after, rows, "killed");
    expectWhole(after, rows + 1, "next");
    dir.write("div_wc19.dbf", big);
  }
  RecordProperty("kept", kept);
}

}  // namespace
