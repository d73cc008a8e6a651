// A base map without write permission (installed read-only, or on a
// read-only share) is only read, so the run goes through as with a writable
// one. The similarity table, whose names the run rewrites in place, still
// has to be writable: read-only, it stops the run at its open error.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
