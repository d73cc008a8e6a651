// Signals in the batch form `printf 'xxrun\r' | quorbane`, whose input has
// ended long before the work does: SIGTERM, SIGINT and SIGHUP sent in the
// cited-reference pass cancel the run within a moment ("Cancelled at:" on
// standard error within a second) and the results table gets no row. The run
// did not do its work: its exit code is 128 + the signal's number, as for
// any process such a signal ends, so that a caller never takes it for a
// success. So it is for a signal that comes after the run's last look at
// the keyboard, once its row is written: the row stays, the exit code is
// the signal's all the same. A signal the program was started with ignored
// (nohup, a script's background job) changes nothing, whenever it comes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

struct SignalledRun {
  bool signalled = false;
  double reportSeconds = -1;  // from the signal to "Cancelled at:" on stderr
  int exitCode = -1;
  std::string err;
};

// Runs the program in `dir` on "xxrun\r" and sends `sig` once the
// cited-reference pass runs (the record table and `cr` open together).
SignalledRun runAndSignal(const std::string& dir, int sig) {
  SignalledRun r;
  qbtest::StartedProgram run(dir);
  run.type("xxrun\r");
  run.endInput();
  while (run.running()) {
    if (run.holds("data.dbf") && run.holds("cr.dbf")) {
      ::kill(run.pid(), sig);
      Clock::time_point sent = Clock::now();
      r.signalled = true;
      if (run.waitForErr("Cancelled at:", 60))
        r.reportSeconds = std::chrono::duration<double>(Clock::now() - sent).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.exitCode = run.finish(60);
  r.err = run.err();
  return r;
}

// A results table of one earlier run in `dir`.
void earlierResults(const Scratch& dir) {
  qbtest::writeDbf(dir.file("div_wc19.dbf"),
                   {{"NAME", 'C', 50, 0}, {"RAO", 'N', 8, 6}, {"TRUE", 'N', 12, 6}, {"DIV", 'N', 8, 6},
                    {"DIV_STAR", 'N', 15, 3}, {"GINI", 'N', 10, 6}, {"SIMPSON", 'N', 8, 6}, {"SHANNON", 'N', 16, 6},
                    {"HMAX", 'N', 16, 6}, {"VARIETY", 'N', 16, 6}, {"DISP", 'N', 8, 6}, {"H_HMAX", 'N', 12, 6},
                    {"NTOT", 'N', 8, 0}, {"NSUB", 'N', 8, 0}},
                   {{"earlier run", 0.25, 2.5, 0.2, 12.345, 0.5, 0.75, 3.25, 4.5, 0.125, 0.6, 72.5, 224, 10}});
}

// A folder for a run long enough to be caught in its cited-reference pass
// (4,000 records), with a results table of one earlier run; false when
// python3 is missing.
bool longRunFolder(const Scratch& dir) {
  std::string data = qbtest::repeatedExport("--records 1000 --seed 5", 4);
  if (data.empty()) return false;
  dir.write("data.txt", data);
  qbtest::copyExamples(dir, {"cosmap.dbf", "cosine.dbf"});
  earlierResults(dir);
  return true;
}

int64_t sizeOf(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? -1 : int64_t(n);
}

}  // namespace

TEST(Signals, CancelABatchRunInTheCitedReferencePass) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc to see the pass";
  Scratch dir;
  if (!longRunFolder(dir)) GTEST_SKIP() << "python3 missing";
  const std::string table = dir.read("div_wc19.dbf");

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    SignalledRun r = runAndSignal(dir.path(), sig);
    ASSERT_TRUE(r.signalled) << "the run ended before its cited-reference pass was seen: " << r.err;
    EXPECT_EQ(r.exitCode, 128 + sig) << "a run a signal stopped has failed";
    EXPECT_EQ(r.err.rfind("\r\nCancelled at: ", 0), 0u) << r.err;
    EXPECT_GE(r.reportSeconds, 0.0);
    EXPECT_LT(r.reportSeconds, 1.0);
    EXPECT_EQ(dir.read("div_wc19.dbf"), table) << "no row added";
  }
}

// The signal sent as soon as the results table has grown by the run's row:
// after the run's last key wait and its last poll of the keyboard, while it
// closes its tables, commits them to disk and ends. The process is held
// (SIGSTOP) before the signal goes, so that the signal surely comes before
// the process ends. The run still stops with the cancel report and 128 + the
// signal's number; its row, written before the signal came, stays whole.
TEST(Signals, ASignalAfterTheRowIsWrittenStillStopsTheRun) {
  std::string data = qbtest::generatedExport("--records 1000 --seed 5");
  if (data.empty()) GTEST_SKIP() << "python3 missing";
  Scratch dir;
  dir.write("data.txt", data);
  qbtest::copyExamples(dir, {"cosmap.dbf", "cosine.dbf"});
  earlierResults(dir);
  const std::string table = dir.read("div_wc19.dbf");
  const std::string path = dir.file("div_wc19.dbf");

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    bool held = false;
    int exitCode = -1;
    std::string err;
    // A run that ends before it is held is tried again.
    for (int attempt = 0; attempt < 3 && !held; ++attempt) {
      dir.write("div_wc19.dbf", table);
      qbtest::StartedProgram run(dir.path());
      run.type("xxrun\r");
      run.endInput();
      auto deadline = Clock::now() + std::chrono::seconds(60);
      while (run.running() && sizeOf(path) <= int64_t(table.size()) && Clock::now() < deadline) {
      }
      held = run.stop();
      if (held) {
        ::kill(run.pid(), sig);
        ::kill(run.pid(), SIGCONT);
      }
      exitCode = run.finish(60);
      err = run.err();
    }
    ASSERT_TRUE(held) << "every run ended before it was held";
    EXPECT_EQ(exitCode, 128 + sig) << err;
    EXPECT_EQ(err.rfind("\r\nCancelled at: ", 0), 0u) << err;
    qbtest::DbfFile t = qbtest::readDbf(path);
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.records.size(), 2u) << "the row written before the signal stays";
    EXPECT_EQ(t.headerCount, 2u);
    EXPECT_EQ(t.trimmed(1, "NAME"), "run");
    EXPECT_NE(t.trimmed(1, "RAO"), "");
  }
}

// The moments a signal is sent at, each reached with the run held there: the
// first key wait (no key given yet, the program blocked reading its input),
// the cited-reference pass, and after the run's last look for a signal (the
// work done and the console restored: the program blocked writing its last
// screen to a standard output that nobody reads yet).
enum class Moment { FirstKeyWait, CitedReferencePass, AfterTheLastLook };

struct MomentRun {
  bool reached = false;
  int exitCode = -1;
  int endSignal = 0;
  std::string err;
};

// Runs the program in `dir` on "xxrun\r", started with `sig` ignored or
// not, and sends it `sig` at `moment`.
MomentRun signalAt(const std::string& dir, Moment moment, int sig, bool ignored) {
  MomentRun r;
  qbtest::Launch how;
  if (ignored) how.ignoredSignals = {sig};
  int out[2] = {-1, -1};
  if (moment == Moment::AfterTheLastLook) {
    // A pipe as small as it gets, filled: the program's first write to it,
    // its last screen, waits until the test reads.
    if (::pipe2(out, O_CLOEXEC) != 0) return r;
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    const std::string page(4096, 'x');
    while (::write(out[1], page.data(), page.size()) > 0) {
    }
    ::fcntl(out[1], F_SETFL, 0);
    how.out = out[1];
  }
  qbtest::StartedProgram run(dir, how);
  if (out[1] >= 0) ::close(out[1]);
  if (moment != Moment::FirstKeyWait) {
    run.type("xxrun\r");
    run.endInput();
  }
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (run.running() && Clock::now() < deadline && !r.reached) {
    switch (moment) {
      case Moment::FirstKeyWait: r.reached = run.waitChannel().find("poll") != std::string::npos; break;
      case Moment::CitedReferencePass: r.reached = run.holds("data.dbf") && run.holds("cr.dbf"); break;
      case Moment::AfterTheLastLook: r.reached = run.waitChannel().find("pipe_write") != std::string::npos; break;
    }
    if (!r.reached) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (r.reached) {
    ::kill(run.pid(), sig);
    // Time for a signal that is not ignored to end the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (moment == Moment::FirstKeyWait) {
    run.type("xxrun\r");
    run.endInput();
  }
  if (out[0] >= 0) {
    char buf[4096];
    while (::read(out[0], buf, sizeof buf) > 0) {
    }
    ::close(out[0]);
  }
  r.exitCode = run.finish(60);
  r.endSignal = run.endSignal();
  r.err = run.err();
  return r;
}

const char* momentName(Moment m) {
  return m == Moment::FirstKeyWait ? "at the first key wait"
         : m == Moment::CitedReferencePass ? "in the cited-reference pass"
                                           : "after the last look";
}

// A break signal the program was started with ignored, as under nohup
// (SIGHUP) or as a script's background job (SIGINT), stays ignored the whole
// run: sent at the first key wait, in the cited-reference pass or after the
// run's last look, the run goes on and ends as one without it (exit code 0,
// nothing on standard error, its row stored).
TEST(Signals, ASignalIgnoredFromTheStartIsIgnoredAllRunLong) {
  if (!std::filesystem::exists("/proc/self/wchan")) GTEST_SKIP() << "no /proc to see where the program waits";
  Scratch dir;
  if (!longRunFolder(dir)) GTEST_SKIP() << "python3 missing";
  const std::string table = dir.read("div_wc19.dbf");

  struct Case {
    Moment moment;
    bool ignored;
  } cases[] = {
      {Moment::FirstKeyWait, true},
      {Moment::CitedReferencePass, true},
      {Moment::AfterTheLastLook, true},
      // Not ignored, the signal there ends the process by itself, with no
      // report: the moment is past every look.
      {Moment::AfterTheLastLook, false},
  };
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (c.ignored ? " ignored, " : " held, ") + momentName(c.moment));
      dir.write("div_wc19.dbf", table);
      MomentRun r = signalAt(dir.path(), c.moment, sig, c.ignored);
      EXPECT_TRUE(r.reached) << "the run ended before the moment";
      EXPECT_EQ(r.err, "");
      if (c.ignored)
        EXPECT_EQ(r.exitCode, 0);
      else
        EXPECT_EQ(r.endSignal, sig) << r.exitCode;
      qbtest::DbfFile t = qbtest::readDbf(dir.file("div_wc19.dbf"));
      EXPECT_TRUE(t.ok && t.records.size() == 2 && t.headerCount == 2 && t.trimmed(1, "NAME") == "run")
          << "the run's row stored: " << t.records.size() << " rows";
    }
  }
}
