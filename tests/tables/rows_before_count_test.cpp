// A table whose rows are kept from run to run (syncRowsBeforeCount, as the
// results table is opened) has the rows its header is to count synced to
// disk before the header is written: at the sync the file holds the new
// rows and the old count, so a power cut may leave a whole row past the
// count (which the next open takes, as a stopped run's), never a count above
// the rows held. One sync per header write; none where the header counts no
// new row, none for any other table. A sync that fails is the write error
// naming the file, and the header does not count the rows: the file is left
// as it was before them.
#include <filesystem>
#include <memory>

#include "support/faulty_files.h"
#include "tables/table_fixture.h"

using namespace qbtest;
using qb::Value;
using Op = FaultyFiles::Op;

namespace {

class RowsBeforeCountTest : public TableTest {
 protected:
  // A table of one row, its file's bytes.
  std::string oneRow() {
    createFilled("res", {{"name", 'C', 10, 0}, {"rao", 'N', 8, 6}}, {{Value("first"), Value(1)}});
    A().finish();  // the commits of the writes so far
    return fileBytes("res.dbf");
  }
};

const qb::TableOptions kKept{.syncRowsBeforeCount = true};

// The file system, with the bytes of "res.dbf" on disk at each of its syncs.
class SyncWatch : public FaultyFiles {
 public:
  std::vector<std::string> atSync;
  bool sync(int fd, int& err) override {
    const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
    if (path.filename() == "res.dbf") atSync.push_back(readFile("res.dbf"));
    return FaultyFiles::sync(fd, err);
  }
};

TEST_F(RowsBeforeCountTest, TheRowsAreSyncedBeforeTheHeaderCountsThem) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc to name a synced file";
  const std::string before = oneRow();
  const size_t reclen = 1 + 10 + 8;
  struct Case {
    const char* what;
    qb::TableOptions options;
    unsigned appended;
    size_t syncs;
  } cases[] = {
      {"a row appended", kKept, 1, 1},
      {"two rows appended", kKept, 2, 1},
      {"a field changed, nothing appended", kKept, 0, 0},
      {"a table of any other kind, a row appended", {}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("res.dbf", before);
    auto fs = std::make_shared<SyncWatch>();
    rt.fileSystem = fs;
    ASSERT_TRUE(qb::DBUSEAREA(rt, false, "res", std::nullopt, c.options));
    qb::putFieldByName(rt, "RAO", Value(2));
    for (unsigned i = 0; i < c.appended; ++i) {
      ASSERT_TRUE(qb::DBAPPEND(rt));
      qb::putFieldByName(rt, "NAME", Value(numbered("row ", i + 2)));
    }
    qb::DBCLOSEALL(rt);
    EXPECT_TRUE(errors.empty());
    const std::string after = fileBytes("res.dbf");
    ASSERT_EQ(after.size(), before.size() + c.appended * reclen);
    EXPECT_EQ(after[4], char(1 + c.appended)) << "the header counts the rows";
    EXPECT_EQ(fs->calls(Op::Sync, "res.dbf"), int(c.syncs));
    ASSERT_EQ(fs->atSync.size(), c.syncs);
    if (c.syncs) {
      // The rows and the end mark on disk, the header still the old one.
      EXPECT_EQ(hex(fs->atSync[0]), hex(before.substr(0, 32) + after.substr(32)));
    }
    A().finish();
  }
}

TEST_F(RowsBeforeCountTest, ASyncThatFailsIsAWriteErrorAndTheHeaderDoesNotCountTheRows) {
  const std::string before = oneRow();
  struct Case {
    int err;
    int osCode;
  } cases[] = {{EIO, 29}, {ENOSPC, 39}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    dir.write("res.dbf", before);
    auto fs = std::make_shared<FaultyFiles>();
    rt.fileSystem = fs;
    fs->fail({Op::Sync, "res.dbf", 1, c.err});
    errors.clear();
    ASSERT_TRUE(qb::DBUSEAREA(rt, false, "res", std::nullopt, kKept));
    ASSERT_TRUE(qb::DBAPPEND(rt));
    qb::putFieldByName(rt, "NAME", Value("second"));
    bool unwound = false;
    try {
      qb::DBCLOSEALL(rt);
    } catch (const qb::Unwind&) {
      unwound = true;
      rt.quitRequested = false;
    }
    EXPECT_TRUE(unwound);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(code(errors[0]), "DBFNTX/1011");
    EXPECT_EQ(errors[0].description, "Write error");
    EXPECT_EQ(errors[0].fileName, "res.dbf");
    EXPECT_EQ(errors[0].osCode, c.osCode);
    EXPECT_FALSE(errors[0].canRetry || errors[0].canDefault);
    EXPECT_EQ(hex(fileBytes("res.dbf")), hex(before)) << "no row, the header as it was";
    EXPECT_EQ(fs->calls(Op::Sync, "res.dbf"), 1);
    // Opened again, the table is the one it was.
    fs->clear();
    errors.clear();
    qb::DBCLOSEALL(rt);
    ASSERT_TRUE(use("res"));
    EXPECT_EQ(qb::RECCOUNT(rt), 1);
    qb::DBCLOSEALL(rt);
    EXPECT_TRUE(errors.empty());
  }
}

}  // namespace
