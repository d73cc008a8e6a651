// A base map without write permission (installed read-only, or on a
// read-only share) is only read, so the run goes through as with a writable
// one. The similarity table, whose names the run rewrites in place, still
// has to be writable: read-only, it stops the run at its open error. Only
// read, the base map is shared with other readers: a run goes through while
// another process reads it (a run in another folder whose base map is the
// same file), but not while one holds it to write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

using qbtest::RunResult;
using qbtest::Scratch;
using std::string;

namespace {

TEST(ReadOnlyBaseMap, IsReadAsAWritableOne) {
  // The same run with a writable base map.
  Scratch writable;
  qbtest::earlierRun(writable);
  const std::map<string, string> expected = qbtest::folderFiles(writable);

  const struct Case {
    const char* what;
    std::vector<const char*> readOnly;
    int exitCode;
    string err;  // the beginning of standard error
    std::vector<const char*> same;  // files as the writable run has them; none: every file
  } cases[] = {
      {"the base map read-only", {"cosmap.dbf"}, 0, "", {}},
      {"the similarity table read-only too",
       {"cosmap.dbf", "cosine.dbf"},
       1,
       "\r\nError DBFNTX/1001  Open error: cosine.dbf (DOS Error 5)\r\n",
       {"analyze.txt", "wc19.dbf", "sc.dbf", "vos.txt", "vos2.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    qbtest::copyExamples(dir);
    for (const char* f : c.readOnly) ASSERT_EQ(::chmod(dir.file(f).c_str(), 0444), 0);
    RunResult r = qbtest::runProgram(dir.path(), "xxfirst\r");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    }
    const std::map<string, string> got = qbtest::folderFiles(dir);
    if (c.same.empty()) {
      EXPECT_TRUE(got == expected) << "the files differ from the writable run's";
    } else {
      for (const char* f : c.same) EXPECT_TRUE(got.count(f) && got.at(f) == expected.at(f)) << f;
    }
    // Each read-only input is left as the user made it.
    for (const char* f : c.readOnly) {
      EXPECT_TRUE(got.at(f) == qbtest::readFile(string(QB_SOURCE_DIR) + "/examples/" + f)) << f;
      struct stat st;
      ASSERT_EQ(::stat(dir.file(f).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0444u) << f;
    }
  }
}

TEST(ReadOnlyBaseMap, IsReadWhileAnotherProcessReadsIt) {
  Scratch alone;
  qbtest::earlierRun(alone);
  const std::map<string, string> expected = qbtest::folderFiles(alone);

  const struct Case {
    const char* what;
    int lock;
    const char* keys;
    int exitCode;
    string err;  // the beginning of standard error
  } cases[] = {
      {"held by a reader", LOCK_SH, "xxfirst\r", 0, ""},
      {"held by a writer", LOCK_EX, "xx", 1, "\r\nError DBFNTX/1001  Open error: cosmap.dbf (DOS Error 32)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    qbtest::copyExamples(dir);
    const int held = ::open(dir.file("cosmap.dbf").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, c.lock | LOCK_NB), 0);
    RunResult r = qbtest::runProgram(dir.path(), c.keys);
    ::close(held);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(qbtest::folderFiles(dir) == expected) << "the files differ from a run alone";
    } else {
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    }
    EXPECT_TRUE(dir.read("cosmap.dbf") == qbtest::readFile(string(QB_SOURCE_DIR) + "/examples/cosmap.dbf"));
  }
}

}  // namespace
