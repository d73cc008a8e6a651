// Failed writes of table, memo and index files and of the page cache under
// them, made by a file system that fails on purpose: the error box each one
// raises (subsystem, codes, choices, file, operating-system code), Retry
// once the fault is gone, Default, and what stays on disk: a header that
// counts exactly the records present, never one that is not.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "support/faulty_files.h"
#include "tables/index_orders.h"
#include "tables/ntx_checker.h"
#include "tables/table_fixture.h"

using namespace qbtest;
using qb::Value;
using Op = FaultyFiles::Op;
using Fault = FaultyFiles::Fault;

namespace {

uint32_t get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}
unsigned get16(const std::string& b, size_t at) { return uint8_t(b[at]) | unsigned(uint8_t(b[at + 1])) << 8; }

// What a table file on disk holds: its header count and its whole records.
struct OnDisk {
  uint32_t count = 0;
  size_t rows = 0;  // whole records in the file
  std::string tail;  // the bytes after the counted records
  std::string bytes;
  unsigned hlen = 0, rlen = 0;
  std::string record(size_t i) const { return bytes.substr(hlen + i * rlen, rlen); }
};

OnDisk onDisk(const std::string& bytes) {
  OnDisk d;
  d.bytes = bytes;
  if (bytes.size() < 32) return d;
  d.count = get32(bytes, 4);
  d.hlen = get16(bytes, 8);
  d.rlen = get16(bytes, 10);
  d.rows = bytes.size() >= d.hlen && d.rlen ? (bytes.size() - d.hlen) / d.rlen : 0;
  size_t end = d.hlen + size_t(d.count) * d.rlen;
  d.tail = end <= bytes.size() ? bytes.substr(end) : "(short)";
  return d;
}

void expectError(const qb::ErrorRecord& e, const std::string& sub, int genCode, const std::string& file, int os,
                 bool retry, bool dflt) {
  EXPECT_EQ(code(e), sub);
  EXPECT_EQ(e.genCode, genCode);
  EXPECT_EQ(e.description, qb::genCodeDescription(genCode));
  EXPECT_EQ(e.fileName, file);
  EXPECT_EQ(e.osCode, os);
  EXPECT_EQ(e.canRetry, retry);
  EXPECT_EQ(e.canDefault, dflt);
}

class WriteFaultsTest : public TableTest {
 protected:
  std::shared_ptr<FaultyFiles> fs = std::make_shared<FaultyFiles>();
  qb::ErrorHandler scripted;  // the fixture's handler

  WriteFaultsTest() {
    rt.fileSystem = fs;
    scripted = rt.errorHandler;
  }

  // The end of the run after a Quit: every table closed, commits made;
  // failures on the way are answered like the others.
  void shutDown() {
    rt.quitRequested = false;
    try {
      A().finish();
    } catch (const qb::Unwind&) {
    }
    rt.quitRequested = false;
  }

  // Runs `step`, which is to end in a Quit.
  void quits(const std::function<void()>& step) {
    EXPECT_THROW(step(), qb::Unwind);
    rt.quitRequested = false;
  }

  // The fault is gone by the time the error is answered.
  void clearOnError() {
    rt.errorHandler = [this](qb::Runtime& r, qb::ErrorRecord& e) {
      fs->clear();
      return scripted(r, e);
    };
  }
};

// --- the results table: a row that crosses a 4 KB page --------------------

// 18 rows of earlier runs in the results table's layout: a 482-byte header
// and 196-byte rows, so the 19th row spans offsets 4010 to 4205.
std::string resultsTable() {
  const std::pair<const char*, int> fields[] = {{"NAME", 50},  {"RAO", 8},      {"TRUE", 12},    {"DIV", 8},
                                                {"DIV_STAR", 15}, {"GINI", 10}, {"SIMPSON", 8}, {"SHANNON", 16},
                                                {"HMAX", 16},  {"VARIETY", 16}, {"DISP", 8},     {"H_HMAX", 12},
                                                {"NTOT", 8},   {"NSUB", 8}};
  std::string b = headerBytes(0x03, 2019, 5, 6, 18, 482, 196);
  for (const auto& [name, len] : fields) b += descriptorBytes(name, name == std::string("NAME") ? 'C' : 'N', len, 0);
  b += std::string("\x0D\x00", 2);
  for (int r = 1; r <= 18; ++r) {
    std::string row = " earlier run " + std::to_string(r);
    row.resize(196, char('0' + r % 10));
    b += row;
  }
  return b + "\x1A";
}

TEST_F(WriteFaultsTest, ANewRowThatCannotBeWrittenIsNeverCounted) {
  struct Case {
    const char* what;
    Fault fault;
    int os;
    uint32_t count;     // the header's count afterwards
    size_t rows;        // whole rows in the file
    size_t tail;  // bytes after the counted rows
  } cases[] = {
      // The fault stays: the 0x1A after the cut cannot be written either.
      {"the disk fills inside the row", {Op::Write, "div.dbf", 1, ENOSPC, true, 86}, 39, 18, 18, 0},
      {"a write fault on the row", {Op::Write, "div.dbf", 1, EIO, false, 0}, 29, 18, 18, 1},
      {"the header fails once after the row", {Op::Write, "div.dbf", 2, EIO, false, 0}, 29, 19, 19, 1},
      {"the header cannot be written at all", {Op::Write, "div.dbf", 2, ENOSPC, true, 0}, 39, 18, 19, 197},
  };
  const std::string before = resultsTable();
  const size_t rowsEnd = 482 + 18 * 196;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs->clear();
    errors.clear();
    dir.write("div.dbf", before);
    ASSERT_TRUE(use("div"));
    ASSERT_TRUE(qb::DBAPPEND(rt));
    qb::putFieldByName(rt, "NAME", Value("the new run"));
    fs->fail(c.fault);
    quits([&] { qb::DBCLOSEALL(rt); });
    ASSERT_GE(errors.size(), 1u);
    expectError(errors[0], "DBFNTX/1011", qb::gen::Write, "div.dbf", c.os, false, false);
    EXPECT_FALSE(A().current().used());

    OnDisk d = onDisk(fileBytes("div.dbf"));
    EXPECT_EQ(d.count, c.count);
    EXPECT_EQ(d.rows, c.rows);
    EXPECT_EQ(d.tail.size(), c.tail);
    if (c.tail % 196 == 1) {
      EXPECT_EQ(d.tail.back(), '\x1A');
    }
    EXPECT_EQ(d.bytes.substr(8, rowsEnd - 8), before.substr(8, rowsEnd - 8)) << "old rows";
    if (c.count == 18) {
      EXPECT_EQ(d.bytes.substr(0, 8), before.substr(0, 8)) << "the old header";
    }
    if (c.rows > 18) {
      EXPECT_EQ(d.record(18).substr(0, 12), " the new run");
    }
  }
}

// A table filled past the page budget (so that pages go out early), with
// rows changed on the way, fails at every write in turn (and in the middle
// of every write), for good: afterwards the file holds whole records only,
// each as appended (a changed row new or old), and its header counts no
// more of them than there are.
TEST_F(WriteFaultsTest, EveryWriteOfAFillingTableCanFail) {
  auto expected = [](uint32_t r, bool changed) {
    std::string rec = " n" + std::to_string(r);
    rec.resize(9, ' ');
    char num[16];
    std::snprintf(num, sizeof num, "%7u", changed ? r * 2 : r);
    rec += num;
    rec += std::string(size_t(r % 200), char('a' + r % 26));
    rec.resize(216, ' ');
    return rec;
  };
  auto scenario = [](qb::Runtime& rt) {
    qb::areas(rt).pageBudget()->setCapacity(0);  // 16 pages
    auto t = qb::DbfTable::create(rt, "t", defs({{"nr", 'C', 8, 0}, {"n", 'N', 7, 0}, {"text", 'C', 200, 0}}));
    ASSERT_TRUE(t);
    qb::areas(rt).install(qb::areas(rt).current(), std::move(t), std::nullopt);
    for (uint32_t r = 1; r <= 3000; ++r) {
      qb::DBAPPEND(rt);
      qb::putFieldByName(rt, "NR", Value(qbtest::numbered("n", r)));
      qb::putFieldByName(rt, "N", Value(int64_t(r)));
      qb::putFieldByName(rt, "TEXT", Value(std::string(size_t(r % 200), char('a' + r % 26))));
      if (r % 700 == 0) {  // back to an early row, long gone from the cache
        qb::DBGOTO(rt, Value(int64_t(r / 7)));
        qb::putFieldByName(rt, "N", Value(int64_t(r / 7 * 2)));
        qb::DBGOTO(rt, Value(int64_t(r)));
      }
    }
    qb::DBCLOSEALL(rt);
  };
  auto changed = [](uint32_t r) { return r % 100 == 0 && r <= 400; };

  int writes = 0;
  {
    Scratch s;
    InDir in(s.path());
    scenario(rt);
    EXPECT_TRUE(errors.empty());
    writes = fs->calls(Op::Write, "t.dbf");
    OnDisk d = onDisk(s.read("t.dbf"));
    ASSERT_EQ(d.count, 3000u);
    for (uint32_t r = 1; r <= 3000; r += 97) ASSERT_EQ(d.record(r - 1), expected(r, changed(r))) << r;
  }
  ASSERT_GT(writes, 5) << "pages went out before the close";

  for (int k = 1; k <= writes; ++k) {
    for (int64_t moves : {int64_t(0), int64_t(5000)}) {
      SCOPED_TRACE("write " + std::to_string(k) + " fails after " + std::to_string(moves) + " bytes");
      Scratch s;
      InDir in(s.path());
      qb::Runtime run;
      auto faults = std::make_shared<FaultyFiles>();
      run.fileSystem = faults;
      std::vector<qb::ErrorRecord> seen;
      run.errorHandler = [&](qb::Runtime& r, qb::ErrorRecord& e) {
        seen.push_back(e);
        r.quitRequested = true;
        return Value(false);
      };
      faults->fail({Op::Write, "t.dbf", k, ENOSPC, true, moves});
      try {
        scenario(run);
      } catch (const qb::Unwind&) {
      }
      run.quitRequested = false;
      try {
        qb::areas(run).finish();
      } catch (const qb::Unwind&) {
      }
      OnDisk d = onDisk(s.read("t.dbf"));
      if (seen.empty()) {  // a short last write that held all its bytes
        EXPECT_GT(moves, 0);
        EXPECT_EQ(d.count, 3000u);
        continue;
      }
      expectError(seen[0], "DBFNTX/1011", qb::gen::Write, "t.dbf", 39, false, false);

      if (d.bytes.size() < 131 || d.bytes[0] != 3) continue;  // the table itself could not be made
      ASSERT_EQ(d.hlen, 130u);
      ASSERT_LE(d.count, d.rows) << "the header counts records that are not there";
      // (A header that could not be written any more counts fewer.)
      size_t extra = d.bytes.size() - d.hlen - d.rows * d.rlen;
      EXPECT_TRUE(extra == 0 || (extra == 1 && d.bytes.back() == '\x1A')) << "a part of a record at the end";
      for (uint32_t r = 1; r <= d.rows; ++r) {
        std::string rec = d.record(r - 1);
        if (rec != expected(r, false) && !(changed(r) && rec == expected(r, true))) {
          ADD_FAILURE() << "record " << r << " of " << d.rows << " is " << rec.substr(0, 20);
          break;
        }
      }
    }
  }
}

TEST_F(WriteFaultsTest, ChangedRowsThatCannotBeWrittenKeepTheCount) {
  createFilled("t", {{"nr", 'C', 8, 0}}, {{Value("a")}, {Value("b")}, {Value("c")}});
  const std::string before = fileBytes("t.dbf");
  ASSERT_TRUE(use("t"));
  qb::DBGOTO(rt, Value(2));
  qb::putFieldByName(rt, "NR", Value("changed"));
  fs->fail({Op::Write, "t.dbf", 1, EIO, true});
  quits([&] { qb::DBCLOSEALL(rt); });
  ASSERT_EQ(errors.size(), 1u);
  expectError(errors[0], "DBFNTX/1011", qb::gen::Write, "t.dbf", 29, false, false);
  EXPECT_EQ(fileBytes("t.dbf"), before);
}

TEST_F(WriteFaultsTest, NewTableWhoseBytesCannotBeWritten) {
  struct Case {
    const char* what;
    Fault fault;
    const char* file;
    int os;
  } cases[] = {
      {"the new file's bytes", {Op::Write, "n.dbf", 1, ENOSPC, true}, "n.dbf", 39},
      {"its header", {Op::Write, "n.dbf", 2, EIO, true}, "n.dbf", 29},
      {"the header of its memo file", {Op::Write, "n.dbt", 1, ENOSPC, true}, "n.dbt", 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    fs->clear();
    fs->fail(c.fault);
    EXPECT_THROW(qb::DbfTable::create(rt, "n", defs({{"a", 'C', 5, 0}, {"m", 'M', 10, 0}})), qb::Unwind);
    rt.quitRequested = false;
    ASSERT_EQ(errors.size(), 1u);
    expectError(errors[0], "DBFNTX/1011", qb::gen::Write, c.file, c.os, false, false);
    OnDisk d = onDisk(fileBytes("n.dbf"));
    EXPECT_EQ(d.count, 0u);
  }
}

// Records copied in one call (a transfer, a text import) that cannot all be
// written: a long run goes straight to the file and leaves the count at
// once; a short one through the cache keeps the copies that reached the
// file (the header could not be written here, the fault lasting). The
// records before them stay as they were.
TEST_F(WriteFaultsTest, CopiedRecordsThatCannotBeWrittenAreNotCounted) {
  std::vector<std::vector<Value>> rows;
  for (int r = 1; r <= 10; ++r) rows.push_back({Value("old " + std::to_string(r))});
  createFilled("t", {{"text", 'C', 215, 0}}, rows);
  const std::string before = fileBytes("t.dbf");
  struct Case {
    const char* what;
    uint32_t records;
    int64_t moves;
    size_t rows;  // whole records left in the file
  } cases[] = {{"a long run", 2000, 100000, 10}, {"a short run", 50, 5000, 10 + 5000 / 216}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("t.dbf", before);
    errors.clear();
    fs->clear();
    ASSERT_TRUE(use("t"));
    std::string copies(size_t(c.records) * 216, 'c');
    for (size_t i = 0; i < c.records; ++i) copies[i * 216] = ' ';
    fs->fail({Op::Write, "t.dbf", 1, ENOSPC, true, c.moves});
    quits([&] {
      A().current().table->appendRecords(rt, reinterpret_cast<const uint8_t*>(copies.data()), c.records);
      qb::DBCLOSEALL(rt);
    });
    ASSERT_GE(errors.size(), 1u);
    expectError(errors[0], "DBFNTX/1011", qb::gen::Write, "t.dbf", 39, false, false);
    shutDown();
    OnDisk d = onDisk(fileBytes("t.dbf"));
    EXPECT_EQ(d.count, 10u);
    EXPECT_EQ(d.rows, c.rows);
    EXPECT_EQ(d.bytes.size(), d.hlen + c.rows * 216) << "cut after the last whole record";
    EXPECT_EQ(d.bytes.substr(0, before.size() - 1), before.substr(0, before.size() - 1));
    for (size_t r = 10; r < d.rows; ++r) EXPECT_EQ(d.record(r), copies.substr(0, 216)) << r;
  }
}

TEST_F(WriteFaultsTest, OpenAndCreateErrorsRetryOnceTheFaultClears) {
  createFilled("t", {{"nr", 'C', 8, 0}}, {{Value("a")}});
  struct Case {
    const char* what;
    Fault fault;
    std::function<bool()> step;
    const char* sub;
    int genCode;
    const char* file;
    int os;
    bool dflt;
  } cases[] = {
      {"creating a table", {Op::Create, "n.dbf", 1, ENOSPC, true},
       [&] { return qb::DbfTable::create(rt, "n", defs({{"a", 'C', 1, 0}})) != nullptr; }, "DBFNTX/1004",
       qb::gen::Create, "n.dbf", 39, true},
      {"opening a table", {Op::Open, "t.dbf", 1, EACCES, true}, [&] { return use("t"); }, "DBFNTX/1001",
       qb::gen::Open, "t.dbf", 5, true},
      {"reading its header", {Op::Read, "t.dbf", 1, EIO, true}, [&] { return use("t"); }, "DBFNTX/1010",
       qb::gen::Read, "t.dbf", 30, true},
      {"creating a memo file", {Op::Create, "memo.dbt", 1, ENOSPC, true},
       [&] { return qb::DbfTable::create(rt, "memo", defs({{"ab", 'M', 10, 0}})) != nullptr; }, "DBFNTX/1005",
       qb::gen::Create, "memo.dbt", 39, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    qb::DBCLOSEALL(rt);
    errors.clear();
    fs->clear();
    fs->fail(c.fault);
    answers = "R";
    clearOnError();
    EXPECT_TRUE(c.step());
    ASSERT_EQ(errors.size(), 1u);
    expectError(errors[0], c.sub, c.genCode, c.file, c.os, true, c.dflt);
  }
}

// --- memo files ------------------------------------------------------------

// The memo file's next free block goes out after the blocks it covers: when
// they cannot be written it keeps its old value, and it never claims a block
// the file does not hold.
TEST_F(WriteFaultsTest, MemoBlocksGoOutBeforeTheirNextFreeBlock) {
  struct Case {
    const char* what;
    Fault fault;
    int os;
    uint32_t next;  // the next free block on disk afterwards
  } cases[] = {
      {"the blocks cannot be written", {Op::Write, "memo.dbt", 1, ENOSPC, true}, 39, 1},
      {"the next free block cannot be written", {Op::Write, "memo.dbt", 2, EIO, true}, 29, 1},
      {"the disk fills inside the last block", {Op::Write, "memo.dbt", 1, ENOSPC, true, 1200}, 39, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs->clear();
    errors.clear();
    create("memo", {{"nr", 'C', 4, 0}, {"ab", 'M', 10, 0}});
    for (int r = 1; r <= 3; ++r) {
      qb::DBAPPEND(rt);
      qb::putFieldByName(rt, "NR", Value("r" + std::to_string(r)));
      qb::putFieldByName(rt, "AB", Value(std::string(600, char('a' + r))));
    }
    fs->fail(c.fault);
    quits([&] { qb::DBCLOSEALL(rt); });
    ASSERT_GE(errors.size(), 1u);
    expectError(errors[0], "DBFNTX/1011", qb::gen::Write, "memo.dbt", c.os, false, false);
    std::string memo = fileBytes("memo.dbt");
    ASSERT_GE(memo.size(), 512u) << "the header of a new memo file is on disk at once";
    uint32_t next = get32(memo, 0);
    EXPECT_EQ(next, c.next);
    EXPECT_LE(int64_t(next - 1) * 512, int64_t(memo.size()) - 512);
    // The records went out after the memo error, and their count with them.
    OnDisk d = onDisk(fileBytes("memo.dbf"));
    EXPECT_EQ(d.count, 3u);
    EXPECT_EQ(d.rows, 3u);
  }
}

TEST_F(WriteFaultsTest, MemoStoreThatCannotBeWrittenOffersDefault) {
  A().pageBudget()->setCapacity(0);  // a memo of 1 MB sends its pages out early
  create("memo", {{"nr", 'C', 4, 0}, {"ab", 'M', 10, 0}});
  qb::DBAPPEND(rt);
  qb::putFieldByName(rt, "AB", Value(std::string("first")));
  auto abField = [&] {
    const uint8_t* r = A().current().table->recordBytes(rt);
    return std::string(reinterpret_cast<const char*>(r) + 5, 10);
  };
  fs->fail({Op::Write, "memo.dbt", 1, ENOSPC, true});
  answers = "D";
  qb::putFieldByName(rt, "AB", Value(std::string(size_t(1) << 20, 'x')));
  ASSERT_EQ(errors.size(), 1u);
  expectError(errors[0], "DBFNTX/1011", qb::gen::Write, "memo.dbt", 39, false, true);
  EXPECT_EQ(abField(), "         1") << "the field keeps its reference";
  // Once the disk has room again the next store takes the same block.
  fs->clear();
  qb::putFieldByName(rt, "AB", Value(std::string("second")));
  EXPECT_EQ(field("AB").text(), "second");
  qb::DBCLOSEALL(rt);
  std::string memo = fileBytes("memo.dbt");
  EXPECT_EQ(get32(memo, 0), 3u);
  EXPECT_EQ(memo.substr(1024, 8), std::string("second\x1A\x1A"));
  ASSERT_TRUE(use("memo"));
  EXPECT_EQ(field("AB").text(), "second");
}

TEST_F(WriteFaultsTest, MemoFileOpenErrorRetriesAndDefaults) {
  create("memo", {{"ab", 'M', 10, 0}});
  qb::DBCLOSEALL(rt);
  fs->fail({Op::Open, "memo.dbt", 1, EACCES, true});
  answers = "RD";
  EXPECT_FALSE(use("memo"));
  ASSERT_EQ(errors.size(), 2u);
  expectError(errors[0], "DBFNTX/1002", qb::gen::Open, "memo.dbt", 5, true, true);
  EXPECT_EQ(errors[1].tries, 2);
  EXPECT_FALSE(A().current().used());
  errors.clear();
  answers = "R";
  clearOnError();
  EXPECT_TRUE(use("memo"));
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(WriteFaultsTest, PackingAMemoTable) {
  auto fill = [&] {
    create("memo", {{"nr", 'C', 4, 0}, {"ab", 'M', 10, 0}});
    for (int r = 1; r <= 4; ++r) {
      qb::DBAPPEND(rt);
      qb::putFieldByName(rt, "NR", Value("r" + std::to_string(r)));
      qb::putFieldByName(rt, "AB", Value(std::string(700, char('a' + r))));
      qb::putFieldByName(rt, "AB", Value(std::string(10 * r, char('A' + r))));
    }
    qb::DBGOTO(rt, Value(2));
    qb::DBDELETE(rt);
  };
  // Without a temporary file the records are packed and the memo file stays.
  fill();
  qb::DBCLOSEALL(rt);
  const std::string memo = fileBytes("memo.dbt");
  ASSERT_TRUE(use("memo"));
  fs->fail({Op::Create, "memo.dbt.", 1, ENOSPC, true});
  qb::__DBPACK(rt);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(qb::RECCOUNT(rt), 3);
  qb::DBGOTO(rt, Value(2));
  EXPECT_EQ(field("AB").text(), std::string(30, 'D'));
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(fileBytes("memo.dbt"), memo);

  // A memo file that cannot take the compacted blocks: Quit only.
  fs->clear();
  fill();
  fs->fail({Op::Write, "memo.dbt", 1, EIO, true});
  quits([&] { qb::__DBPACK(rt); });
  ASSERT_GE(errors.size(), 1u);
  expectError(errors[0], "DBFNTX/1011", qb::gen::Write, "memo.dbt", 29, false, false);
  shutDown();
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("memo.dbt."), std::string::npos) << "temporary file left";
}

// --- index files -----------------------------------------------------------

// The header page is written last: after a failed write no header points at
// pages that are not there (a rebuilt file's old header is gone first).
TEST_F(WriteFaultsTest, IndexHeaderOnlyAfterItsPages) {
  auto key = [this] {
    Value v;
    qb::getFieldByName(rt, std::string_view("K"), v);
    return v;
  };
  auto table = [&](int rows) {
    create("t", {{"k", 'C', 20, 0}});
    for (int r = 0; r < rows; ++r) {
      qb::DBAPPEND(rt);
      qb::putFieldByName(rt, "K", Value("key " + std::to_string(r * 7919 % 5000)));
    }
  };
  struct Case {
    const char* what;
    bool rebuild;  // the fault hits the rebuild at pack, not the first build
    Fault fault;
    int os;
  } cases[] = {
      {"the first pages", false, {Op::Write, "x.ntx", 1, ENOSPC, true}, 39},
      {"the disk fills among the pages", false, {Op::Write, "x.ntx", 1, ENOSPC, true, 70000}, 39},
      {"the header", false, {Op::Write, "x.ntx", 2, EIO, true}, 29},
      {"the pages of a rebuild", true, {Op::Write, "x.ntx", 2, ENOSPC, true}, 39},
      {"the cut of a rebuild", true, {Op::Truncate, "x.ntx", 1, EIO, true}, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs->clear();
    errors.clear();
    table(5000);
    if (c.rebuild) {
      qb::DBCREATEINDEX(rt, "x", "k", key);
      ASSERT_EQ(checkNtx(fileBytes("x.ntx")).error, "");
      qb::DBEVAL(rt, [&] { qb::DBDELETE(rt); }, [&] { return qb::RECNO(rt) > 100; });
      fs->fail(c.fault);
      quits([&] { qb::__DBPACK(rt); });
    } else {
      fs->fail(c.fault);
      quits([&] { qb::DBCREATEINDEX(rt, "x", "k", key); });
    }
    ASSERT_EQ(errors.size(), 1u);
    expectError(errors[0], "DBFNTX/1011", qb::gen::Write, "x.ntx", c.os, false, false);
    std::string ntx = fileBytes("x.ntx");
    EXPECT_EQ(ntx.substr(0, 1024).find_first_not_of('\0'), std::string::npos) << "a header was left";
    shutDown();
  }
}

TEST_F(WriteFaultsTest, IndexCreateErrorRetriesOnceTheFaultClears) {
  create("t", {{"k", 'C', 4, 0}});
  qb::DBAPPEND(rt);
  fs->fail({Op::Create, "x.ntx", 1, ENOSPC, true});
  answers = "RD";
  auto key = [this] {
    Value v;
    qb::getFieldByName(rt, std::string_view("K"), v);
    return v;
  };
  qb::DBCREATEINDEX(rt, "x", "k", key);  // Retry while full, then Default
  ASSERT_EQ(errors.size(), 2u);
  expectError(errors[0], "DBFNTX/1006", qb::gen::Create, "x.ntx", 39, true, true);
  EXPECT_EQ(A().current().controlling, nullptr);
  errors.clear();
  answers = "R";
  clearOnError();
  qb::DBCREATEINDEX(rt, "x", "k", key);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_NE(A().current().controlling, nullptr);
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(checkNtx(fileBytes("x.ntx")).error, "");
}

// --- commits at the end of the run ------------------------------------------

TEST_F(WriteFaultsTest, ACommitThatFailsIsAWriteError) {
  createFilled("first", {{"nr", 'C', 4, 0}}, {{Value("x")}});
  createFilled("second", {{"nr", 'C', 4, 0}}, {{Value("y")}});
  fs->fail({Op::Sync, "first.dbf", 1, EIO, false});
  quits([&] { A().finish(); });
  ASSERT_EQ(errors.size(), 1u);
  expectError(errors[0], "DBFNTX/1011", qb::gen::Write, "first.dbf", 29, false, false);
  EXPECT_EQ(fs->calls(Op::Sync, "second.dbf"), 1) << "the other files are committed all the same";
  // Each file once; nothing is left to commit at the end.
  errors.clear();
  A().finish();
  rt.tables.reset();
  EXPECT_EQ(fs->calls(Op::Sync), 2);
  EXPECT_TRUE(errors.empty());
}

// --- the page cache ----------------------------------------------------------

class CacheFaultsTest : public ::testing::Test {
 protected:
  Scratch dir;
  std::shared_ptr<FaultyFiles> fs = std::make_shared<FaultyFiles>();
  qb::CachedFile cache;
  int fd = -1;

  void SetUp() override {
    int os = 0;
    fd = fs->open(dir.file("c"), qb::plat::Access::ReadWrite, qb::plat::Share::Exclusive,
                  qb::plat::Disposition::CreateOrTruncate, os);
    ASSERT_GE(fd, 0);
    cache.attach(fs, fd, false);
  }
  void TearDown() override {
    cache.detach();
    fs->close(fd);
  }
  std::string block(size_t n, char c) { return std::string(n, c); }
};

// A write-back that fails tells the first offset it lost; every pending byte
// below it is on disk and none above it.
TEST_F(CacheFaultsTest, FailedWriteBackTellsWhereTheLossBegins) {
  struct Case {
    const char* what;
    Fault fault;
    int64_t lostFrom;
    int os;
  } cases[] = {
      {"the first write", {Op::Write, "", 1, ENOSPC, true}, 100, 39},
      {"in the middle of a run", {Op::Write, "", 1, ENOSPC, true, 20000}, 20100, 39},
      {"the second run", {Op::Write, "", 2, EIO, true}, 100000, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cache.detach();
    cache.attach(fs, fd, false);
    ASSERT_TRUE(cache.truncate(0));
    fs->clear();
    ASSERT_TRUE(cache.write(block(50000, 'a').data(), 50000, 100));
    ASSERT_TRUE(cache.write(block(1000, 'b').data(), 1000, 100000));
    fs->fail(c.fault);
    EXPECT_FALSE(cache.flush());
    EXPECT_TRUE(cache.failure().write);
    EXPECT_EQ(cache.failure().osCode, c.os);
    EXPECT_EQ(cache.lostFrom(), c.lostFrom);
    std::string disk = readFile(dir.file("c"));
    EXPECT_LE(int64_t(disk.size()), std::max<int64_t>(c.lostFrom, 0));
    size_t written = size_t(std::min<int64_t>(c.lostFrom, 50100) - 100);
    EXPECT_EQ(disk.substr(std::min<size_t>(100, disk.size()), written), block(written, 'a'));
    EXPECT_TRUE(cache.flush()) << "reported once";
    cache.forgetLost();
    EXPECT_EQ(cache.lostFrom(), qb::CachedFile::kNothingLost);
  }
}

// Pages let go early because the budget is full: a failure there is told at
// the next flush, with the offset.
TEST_F(CacheFaultsTest, EarlyWriteBackFailureIsToldAtTheFlush) {
  auto budget = std::make_shared<qb::PageBudget>(0);  // 16 pages
  qb::CachedFile small(budget);
  small.attach(fs, fd, false);
  fs->fail({Op::Write, "", 1, ENOSPC, true});
  const std::string page = block(size_t(qb::CachedFile::kPage), 'p');
  int64_t off = 0;
  bool refused = false;
  for (int i = 0; i < 40 && !refused; ++i, off += qb::CachedFile::kPage)
    refused = !small.write(page.data(), qb::CachedFile::kPage, off);
  EXPECT_TRUE(refused) << "its own pages could not go out";
  EXPECT_EQ(small.lostFrom(), 0);
  EXPECT_EQ(small.failure().osCode, 39);
  small.detach();
}

TEST_F(CacheFaultsTest, CutNeverLengthensTheFileOnDisk) {
  ASSERT_TRUE(cache.write("abc", 3, 0));
  ASSERT_TRUE(cache.truncate(5000));
  EXPECT_EQ(readFile(dir.file("c")).size(), 0u) << "no zero-filled tail before the bytes";
  EXPECT_EQ(cache.size(), 5000);
  fs->fail({Op::Write, "", 1, ENOSPC, true});
  EXPECT_FALSE(cache.flush());
  EXPECT_EQ(readFile(dir.file("c")).size(), 0u);
  fs->clear();
  // A longer file on disk is cut at once.
  ASSERT_TRUE(cache.write("0123456789", 10, 0));
  ASSERT_TRUE(cache.flush());
  ASSERT_TRUE(cache.truncate(4));
  EXPECT_EQ(readFile(dir.file("c")), "0123");
  fs->fail({Op::Truncate, "", 1, EIO, false});
  EXPECT_FALSE(cache.truncate(2));
  EXPECT_EQ(cache.failure().osCode, 29);
}

TEST_F(CacheFaultsTest, ReadAndDirectWriteFailures) {
  ASSERT_TRUE(cache.write(block(40000, 'r').data(), 40000, 0));
  ASSERT_TRUE(cache.flush());
  cache.detach();
  cache.attach(fs, fd, false);
  fs->fail({Op::Read, "", 1, EIO, false});
  char buf[10];
  EXPECT_EQ(cache.read(buf, 10, 20000), -1);
  EXPECT_FALSE(cache.failure().write);
  EXPECT_EQ(cache.failure().osCode, 30);
  EXPECT_EQ(cache.read(buf, 10, 20000), 10) << "the next read goes through";

  fs->fail({Op::Write, "", 1, ENOSPC, true, 3000});
  std::string big = block(300000, 'w');
  EXPECT_FALSE(cache.writeThrough(big.data(), int64_t(big.size()), 40000));
  EXPECT_EQ(cache.lostFrom(), 43000);
  EXPECT_EQ(readFile(dir.file("c")).size(), 43000u);
}

}  // namespace
