// The reported block copy: every failure of the source or the target through
// the file-system seam, answered Retry (the copy comes out whole) or Default
// (the copy is given up, leaves nothing short behind, and fails the run with
// the error's report).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/errors.h"
#include "console/file_access.h"
#include "console/runtime.h"
#include "support/console_fixture.h"
#include "support/copy_faults.h"
#include "support/faulty_files.h"
#include "support/test_support.h"

using namespace qb;
using qbtest::FaultyFiles;
using qbtest::InDir;
using qbtest::Scratch;

namespace {

// Over three of the byte-level files' 64 KiB buffers, so that the target is
// written several times before the close writes the rest.
std::string sourceBytes() {
  std::string s;
  for (size_t i = 0; s.size() < 200000; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

// The copy as the procedures make it: 512-byte blocks until a short one.
bool copyInBlocks(Runtime& rt) {
  FileCopy copy(rt, "in.txt", "out.txt");
  if (!copy.open()) return false;
  std::string block(512, ' ');
  for (;;) {
    int64_t n = copy.read(block, 512);
    if (n < 0 || !copy.write(block, n)) return false;
    if (n < 512) break;
  }
  return copy.close();
}

struct CopyRun {
  Scratch dir;
  InDir in{dir.path()};
  Runtime rt;
  std::shared_ptr<FaultyFiles> fs = std::make_shared<FaultyFiles>();
  std::vector<ErrorRecord> errors;
  qbtest::StderrCapture err;

  explicit CopyRun(bool retry) {
    rt.fileSystem = fs;
    rt.stderrFd = err.fd();
    rt.errorHandler = [this, retry](Runtime&, ErrorRecord& e) -> Value {
      errors.push_back(e);
      return Value(retry);
    };
    dir.write("in.txt", sourceBytes());
    dir.write("out.txt", qbtest::kOlderCopy);
  }
};

}  // namespace

TEST(FileCopy, WithoutFaultsTheTargetIsTheSource) {
  CopyRun r(false);
  EXPECT_TRUE(copyInBlocks(r.rt));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.dir.read("out.txt"), sourceBytes());
  EXPECT_EQ(r.rt.files.openCount(), 0u);
}

TEST(FileCopy, EachFailureIsReportedAndRetryCompletesTheCopy) {
  std::vector<qbtest::CopyFault> faults = qbtest::copyFaults("in.txt", "out.txt", 2, 2, 1000);
  faults.push_back({"the last write, at close, fails", {FaultyFiles::Write, "out.txt", 4, EIO}, 1011, "out.txt", 29,
                    qbtest::CopyFault::After::Empty});
  for (const qbtest::CopyFault& c : faults) {
    for (bool retry : {true, false}) {
      SCOPED_TRACE(c.name + (retry ? ", retry" : ", default"));
      CopyRun r(retry);
      r.fs->fail(c.fault);
      EXPECT_EQ(copyInBlocks(r.rt), retry);
      qbtest::expectCopyError(r.errors, c);
      EXPECT_EQ(r.rt.files.openCount(), 0u);
      qbtest::expectTarget(r.dir, "out.txt", c, retry, sourceBytes());
      // Given up, the run has failed with the error's report.
      EXPECT_EQ(r.rt.errorLevel, retry ? 0 : 1);
      const std::string report = "\r\nError SDF/" + std::to_string(c.subCode) + "  " +
                                 genCodeDescription(r.errors.at(0).genCode) + ": " + c.file + " (DOS Error " +
                                 std::to_string(c.osCode) + ")";
      EXPECT_EQ(r.err.text(), retry ? "" : report);
    }
  }
}

// A failure that lasts is reported at every try; each Retry takes the copy
// on from where it stopped, never writing a byte twice or leaving a gap.
TEST(FileCopy, RetriesGoOnWhereTheFailedStepStopped) {
  CopyRun r(true);
  int tries = 0;
  r.rt.errorHandler = [&](Runtime&, ErrorRecord&) -> Value {
    if (++tries == 3) r.fs->clear();  // room again after the third report
    return Value(true);
  };
  r.fs->fail({FaultyFiles::Write, "out.txt", 2, ENOSPC, true, 700});
  EXPECT_TRUE(copyInBlocks(r.rt));
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(r.dir.read("out.txt"), sourceBytes());
}

// Given up once, the copy stays given up: nothing more is read or written.
TEST(FileCopy, AfterDefaultEveryCallReportsFalse) {
  CopyRun r(false);
  r.fs->fail({FaultyFiles::Read, "in.txt", 1, EIO});
  FileCopy copy(r.rt, "in.txt", "out.txt");
  ASSERT_TRUE(copy.open());
  std::string block(512, ' ');
  EXPECT_EQ(copy.read(block, 512), -1);
  EXPECT_TRUE(copy.givenUp());
  EXPECT_EQ(copy.read(block, 512), -1);
  EXPECT_FALSE(copy.write("more"));
  EXPECT_FALSE(copy.close());
  EXPECT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.dir.read("out.txt"), "");
}

// Default at the default handler's box: the copy is given up and the run
// fails with the very report that Quit writes at the same box (the chain of
// callers included), error level 1 either way; only Quit unwinds.
TEST(FileCopy, GivenUpAtTheBoxTheRunFailsWithTheReportQuitWrites) {
  std::string reports[2];
  const int answers[2] = {'q', 'd'};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(char(answers[i]));
    qbtest::Console c({answers[i]});
    Runtime& rt = *c.rt;
    Scratch dir;
    InDir in(dir.path());
    auto fs = std::make_shared<FaultyFiles>();
    rt.fileSystem = fs;
    dir.write("in.txt", sourceBytes());
    fs->fail({FaultyFiles::Write, "out.txt", 1, ENOSPC});
    qbtest::StderrCapture err;
    rt.stderrFd = err.fd();
    {
      Procedure p(rt, "MAIN", "driver");
      p.line(42);
      if (answers[i] == 'q') {
        EXPECT_THROW(copyInBlocks(rt), Unwind);
      } else {
        EXPECT_FALSE(copyInBlocks(rt));
        EXPECT_FALSE(rt.quitRequested);
      }
    }
    EXPECT_EQ(rt.errorLevel, 1);
    reports[i] = err.text();
  }
  EXPECT_EQ(reports[0], "\r\nError SDF/1011  Write error: out.txt (DOS Error 39)\r\nCalled from MAIN(42)  ");
  EXPECT_EQ(reports[1], reports[0]);
}
