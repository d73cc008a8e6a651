// The reported block copy: every failure of the source or the target through
// the file-system seam, answered Retry (the copy comes out whole), Default
// (the copy is given up and fails the run with the error's report), or with
// the run ending at the box; a copy that does not complete leaves nothing
// short behind, however the run stops it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/errors.h"
#include "console/file_access.h"
#include "console/runtime.h"
#include "platform/keycodes.h"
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
// `between(blocks)` runs after each block written and after the close, as
// the procedures' keyboard polls do.
bool copyInBlocks(Runtime& rt, const std::function<void(int)>& between = {}) {
  FileCopy copy(rt, "in.txt", "out.txt");
  if (!copy.open()) return false;
  std::string block(512, ' ');
  int blocks = 0;
  for (;;) {
    int64_t n = copy.read(block, 512);
    if (n < 0 || !copy.write(block, n)) return false;
    if (between) between(++blocks);
    if (n < 512) break;
  }
  bool closed = copy.close();
  if (between) between(-1);
  return closed;
}

struct CopyRun {
  Scratch dir;
  InDir in{dir.path()};
  Runtime rt;
  qbtest::BoxConsole* con = qbtest::useBoxConsole(rt);
  std::shared_ptr<FaultyFiles> fs = std::make_shared<FaultyFiles>();
  std::vector<ErrorRecord> errors;

  explicit CopyRun(qbtest::AtBox how) {
    rt.fileSystem = fs;
    rt.errorHandler = [this, how](Runtime& r, ErrorRecord& e) -> Value {
      errors.push_back(e);
      return qbtest::answerAtBox(r, *con, e, how);
    };
    dir.write("in.txt", sourceBytes());
    dir.write("out.txt", qbtest::kOlderCopy);
  }
};

}  // namespace

TEST(FileCopy, WithoutFaultsTheTargetIsTheSource) {
  CopyRun r(qbtest::AtBox::Default);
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
    for (qbtest::AtBox how : qbtest::kAtBox) {
      SCOPED_TRACE(c.name + ", " + qbtest::nameOf(how));
      CopyRun r(how);
      r.fs->fail(c.fault);
      std::optional<bool> done = qbtest::unlessUnwound([&] { return copyInBlocks(r.rt); });
      qbtest::expectEnd(done, how, r.rt, *r.con, c);
      qbtest::expectCopyError(r.errors, c);
      EXPECT_EQ(r.rt.files.openCount(), 0u);
      qbtest::expectTarget(r.dir, "out.txt", c, how == qbtest::AtBox::Retry, sourceBytes());
    }
  }
}

// The run ends between two steps of a copy (a cancel seen at a keyboard
// poll) with some blocks on disk and the rest buffered, or all of them
// buffered: the target is left empty, as after Default. A copy that has
// completed stays whole.
TEST(FileCopy, ACopyStoppedBeforeItsCloseLeavesItsTargetEmpty) {
  const int blocks = int(sourceBytes().size() / 512) + 1;
  struct Stop {
    const char* name;
    int afterBlock;  // -1: after the close
    bool whole;
  };
  const std::vector<Stop> stops = {
      {"after the first block, nothing on disk yet", 1, false},
      {"after 200 blocks, the first buffers on disk", 200, false},
      {"after the last block, before the close", blocks, false},
      {"after the close", -1, true},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.name);
    CopyRun r(qbtest::AtBox::Default);
    std::optional<bool> done = qbtest::unlessUnwound([&] {
      return copyInBlocks(r.rt, [&](int block) {
        if (block == s.afterBlock) r.con->keys.push_back(key::Break);
        r.rt.keyboard.poll(r.rt);
      });
    });
    EXPECT_FALSE(done.has_value());
    EXPECT_EQ(r.con->stderrText.rfind("\r\nCancelled at: ", 0), 0u) << r.con->stderrText;
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.rt.files.openCount(), 0u);
    EXPECT_TRUE(r.dir.read("out.txt") == (s.whole ? sourceBytes() : "")) << r.dir.read("out.txt").size() << " bytes";
  }
}

// A target that cannot be cut when the copy stops is removed instead.
TEST(FileCopy, AStoppedCopyWhoseTargetCannotBeCutRemovesIt) {
  CopyRun r(qbtest::AtBox::Quit);
  r.fs->fail({FaultyFiles::Write, "out.txt", 2, ENOSPC});
  r.fs->fail({FaultyFiles::Truncate, "out.txt", 1, EIO, true});
  EXPECT_FALSE(qbtest::unlessUnwound([&] { return copyInBlocks(r.rt); }).has_value());
  EXPECT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.rt.files.openCount(), 0u);
  EXPECT_FALSE(r.dir.exists("out.txt"));
}

// A failure that lasts is reported at every try; each Retry takes the copy
// on from where it stopped, never writing a byte twice or leaving a gap.
TEST(FileCopy, RetriesGoOnWhereTheFailedStepStopped) {
  CopyRun r(qbtest::AtBox::Retry);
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

// A read of the source that fails after some bytes came: the bytes already
// in the caller's buffer stay where they are and Retry reads the rest after
// them, so the target is the source byte for byte. The fault lasts until the
// report, so that the failure reaches the copy (a read that works at once
// after a failed one completes the block without a report).
TEST(FileCopy, RetryAfterAPartialReadGoesOnAfterTheBytesThatCame) {
  struct Case {
    const char* what;
    int nth;        // the read of the source that comes back short
    int64_t moves;  // the bytes it still brings
  } cases[] = {
      {"the first read, inside the first block", 1, 100},
      {"a later read, across blocks", 2, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopyRun r(qbtest::AtBox::Retry);
    r.rt.errorHandler = [&](Runtime&, ErrorRecord& e) -> Value {
      r.errors.push_back(e);
      r.fs->clear();
      return Value(true);
    };
    r.fs->fail({FaultyFiles::Read, "in.txt", c.nth, EIO, true, c.moves});
    EXPECT_TRUE(copyInBlocks(r.rt));
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].subCode, 1010);
    EXPECT_EQ(r.errors[0].osCode, 30);
    EXPECT_TRUE(r.dir.read("out.txt") == sourceBytes()) << "out.txt is not the source";
  }
}

// Given up once, the copy stays given up: nothing more is read or written.
TEST(FileCopy, AfterDefaultEveryCallReportsFalse) {
  CopyRun r(qbtest::AtBox::Default);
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
    EXPECT_TRUE(rt.passedOver.empty()) << "a give-up is not an error passed over";
    reports[i] = err.text();
  }
  EXPECT_EQ(reports[0], "\r\nError SDF/1011  Write error: out.txt (DOS Error 39)\r\nCalled from MAIN(42)  ");
  EXPECT_EQ(reports[1], reports[0]);
}
