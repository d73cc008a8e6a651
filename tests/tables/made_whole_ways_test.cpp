// A table made only where none stands (the results table) in each way the
// file system allows it to take its name (publishWays: with or without
// nameless files, hard links, renames): the same bytes as where everything
// is allowed, whole before its name shows it and synced before it gets it;
// a later run finds it and appends its row; an empty file at the name is
// replaced; an empty file another writer fills meanwhile is theirs and is
// opened as the table it now is. Each run ends with the table committed
// after its last write. A folder that fails its sync once the table has its
// name is a write error that Retry gets past.
#include <cerrno>
#include <filesystem>
#include <memory>

#include "support/faulty_files.h"
#include "support/name_starts.h"
#include "tables/pending_row.h"
#include "tables/table_fixture.h"

using namespace qbtest;
using qb::Value;
using Op = FaultyFiles::Op;

namespace {

const qb::TableOptions kIfAbsent{.create = qb::CreateMode::IfAbsent};

// The table's name, and where a link there leads.
const char kName[] = "r.dbf";
const char kLinked[] = "out/r.dbf";

class MadeWholeWays : public TableTest {
 protected:
  std::shared_ptr<FaultyFiles> fs;

  MadeWholeWays() { ::mkdir("out", 0755); }

  void reset(const qbtest::PublishWay& way, const NameStart& start) {
    ::unlink(kName);
    ::unlink(kLinked);
    fs = std::make_shared<FaultyFiles>();
    way.set(*fs);
    rt.fileSystem = fs;
    errors.clear();
    start.make(kName, kLinked);
  }

  // Where the table is to be made.
  static std::string at(const NameStart& start) { return start.at(kName, kLinked); }

  static std::vector<qb::FieldDescriptor> fields() { return defs({{"name", 'C', 50, 0}, {"rao", 'N', 8, 6}}); }

  // One run's part in the table: made when there is none (a table made
  // meanwhile is opened instead), opened otherwise; a row named `name`
  // appended and kept; every table closed and committed, as a run ends.
  void run(const std::string& name) {
    std::unique_ptr<qb::DbfTable> t;
    if (qb::DbfTable::noTableAt(rt, "r")) t = qb::DbfTable::create(rt, "r", fields(), kIfAbsent);
    if (!t) t = qb::DbfTable::open(rt, "r", kIfAbsent);
    ASSERT_TRUE(t);
    ASSERT_TRUE(A().install(A().current(), std::move(t), std::nullopt));
    {
      qb::PendingRow row(rt);
      qb::putFieldByName(rt, "NAME", Value(name));
      qb::putFieldByName(rt, "RAO", Value(qb::Numeric::fraction(0.5, 1)));
      row.keep();
    }
    A().finish();
  }

  // The hidden names left in the folder and the one a link leads to.
  static std::string hiddenLeft() { return hiddenIn(".") + hiddenIn("out"); }
};

TEST_F(MadeWholeWays, EveryWayGivesTheSameTableAndTheNextRunAppends) {
  // Where everything is allowed, in a folder of its own.
  std::string reference;
  {
    Scratch other;
    qbtest::InDir there(other.path());
    run("first");
    run("second");
    reference = other.read("r.dbf");
    A().finish();
  }
  ASSERT_EQ(reference.size(), 32 + 2 * 32 + 2 + 2 * 59 + 1u);
  for (const qbtest::PublishWay& way : publishWays()) {
    for (const NameStart& start : nameStarts()) {
      SCOPED_TRACE(std::string(start.what) + ", " + way.what);
      reset(way, start);
      run("first");
      EXPECT_TRUE(errors.empty()) << code(errors[0]) << " " << errors[0].osCode;
      // Synced before any attempt to name it; committed after its row.
      const size_t synced = fs->first({Op::Sync}, "r.dbf");
      EXPECT_LT(synced, fs->log().size());
      EXPECT_LE(synced, fs->first({Op::Link, Op::RenameNoReplace, Op::Rename, Op::MoveDescriptor}, "r.dbf"));
      EXPECT_LT(fs->last(Op::Write, "r.dbf"), fs->first({Op::Commit}, "r.dbf", fs->last(Op::Write, "r.dbf")));
      EXPECT_EQ(std::filesystem::is_symlink("r.dbf"), start.linked) << "a link stays";

      const size_t before = fs->log().size();
      run("second");
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(fs->first({Op::Nameless, Op::Exclusive}, "r.dbf", before), fs->log().size()) << "not made again";
      EXPECT_LT(fs->last(Op::Write, "r.dbf"), fs->first({Op::Commit}, "r.dbf", fs->last(Op::Write, "r.dbf")));
      EXPECT_EQ(fileBytes(at(start)), reference);
      EXPECT_EQ(hiddenLeft(), "");
    }
  }
}

// A new table whose bytes cannot be synced is not named: a write error,
// and the name keeps what it held (nothing, or the empty file).
TEST_F(MadeWholeWays, ATableThatCannotBeSyncedIsNotNamed) {
  for (const qbtest::PublishWay& way : publishWays()) {
    for (const NameStart& start : nameStarts()) {
      SCOPED_TRACE(std::string(start.what) + ", " + way.what);
      reset(way, start);
      const bool there = dir.exists(at(start));
      fs->fail({Op::Sync, "r.dbf", 1, EIO});
      answers = "Q";
      EXPECT_THROW(qb::DbfTable::create(rt, "r", fields(), kIfAbsent), qb::Unwind);
      rt.quitRequested = false;
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(code(errors[0]), "DBFNTX/1011");
      EXPECT_EQ(errors[0].fileName, "r.dbf");
      EXPECT_EQ(errors[0].osCode, 29);
      EXPECT_EQ(dir.exists(at(start)), there);
      if (there) {
        EXPECT_EQ(fileBytes(at(start)), "");
      }
      EXPECT_EQ(fs->calls(Op::Link) + fs->calls(Op::RenameNoReplace) + fs->calls(Op::MoveDescriptor), 0);
      EXPECT_EQ(hiddenLeft(), "");
    }
  }
}

// A new table whose name the disk may not keep yet (its folder fails its
// sync once the table has the name) is a write error, 29, and the whole
// table stands at its name: Retry syncs the folder again and the creation
// goes on; after "Quit" the table stands without rows and the next run
// appends its row. Written into an empty file found there, it makes no name
// and the folder is not synced.
TEST_F(MadeWholeWays, ATableWhoseFolderIsNotSyncedIsAWriteError) {
  const size_t whole = 32 + 2 * 32 + 3;  // header, two fields, end marks
  for (const qbtest::PublishWay& way : publishWays()) {
    for (const NameStart& start : nameStarts()) {
      for (const char* answer : {"R", "Q"}) {
        SCOPED_TRACE(std::string(start.what) + ", " + way.what + ", answered " + answer);
        reset(way, start);
        const bool named = way.names(start.empty);
        fs->fail({Op::SyncFolder, "", 1, EIO});
        answers = answer;
        if (answer == std::string("R") || !named) {
          EXPECT_TRUE(qb::DbfTable::create(rt, "r", fields(), kIfAbsent));
          EXPECT_EQ(fs->calls(Op::SyncFolder), named ? 2 : 0);
        } else {
          EXPECT_THROW(qb::DbfTable::create(rt, "r", fields(), kIfAbsent), qb::Unwind);
          rt.quitRequested = false;
        }
        EXPECT_EQ(fileBytes(at(start)).size(), whole);
        ASSERT_EQ(errors.size(), named ? 1u : 0u);
        if (named) {
          EXPECT_EQ(code(errors[0]), "DBFNTX/1004");
          EXPECT_EQ(errors[0].osCode, 29);
        }
        EXPECT_EQ(std::filesystem::is_symlink("r.dbf"), start.linked) << "a link stays";
        EXPECT_EQ(hiddenLeft(), "");
        errors.clear();
        run("next");
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(fileBytes(at(start)).size(), whole + 59);
      }
    }
  }
}

// Another writer fills the empty file at the name between this run's look
// at it and its lock (it held the lock while writing): the size looked at
// again under the lock finds its table, which stays as it wrote it and is
// opened as an existing table, this run's row appended after its own.
TEST_F(MadeWholeWays, AnEmptyFileFilledMeanwhileIsTheOtherWritersTable) {
  std::string theirs;
  {
    auto t = qb::DbfTable::create(rt, "theirs", fields());
    ASSERT_TRUE(t);
    ASSERT_TRUE(A().install(A().current(), std::move(t), std::nullopt));
    qb::DBAPPEND(rt);
    qb::putFieldByName(rt, "NAME", Value("their run"));
    qb::DBCLOSEALL(rt);
    theirs = fileBytes("theirs.dbf");
  }
  for (const qbtest::PublishWay& way : publishWays()) {
    for (const NameStart& start : nameStarts()) {
      // With nothing there, only a file made at the name is locked there.
      if (!start.empty && way.placed != Op::MoveDescriptor) continue;
      SCOPED_TRACE(std::string(start.what) + ", " + way.what);
      reset(way, start);
      bool filled = false;
      fs->beforeLock = [&](int fd, const std::string&) {
        if (filled || !fs->sameFile(fd, "r.dbf")) return;
        filled = true;
        qbtest::writeFile(at(start), theirs);
      };
      EXPECT_EQ(qb::DbfTable::create(rt, "r", fields(), kIfAbsent), nullptr);
      EXPECT_TRUE(filled);
      EXPECT_TRUE(errors.empty()) << "a table stands: the creation fails quietly";
      EXPECT_EQ(fileBytes(at(start)), theirs);
      EXPECT_EQ(hiddenLeft(), "");
      fs->beforeLock = nullptr;
      run("this run");
      EXPECT_TRUE(errors.empty());
      ASSERT_TRUE(use("r"));
      EXPECT_EQ(qb::RECCOUNT(rt), 2);
      EXPECT_EQ(field("NAME").text().substr(0, 9), "their run");
      qb::DBGOTO(rt, Value(2));
      EXPECT_EQ(field("NAME").text().substr(0, 8), "this run");
      qb::DBCLOSEALL(rt);
    }
  }
}

}  // namespace
