// Failed writes of table, memo and index files and of the page cache under
// them, made by a file system that fails on purpose: the error box each one
// raises (subsystem, codes, choices, file, operating-system code), Retry
// once the fault is gone, Default, and what stays on disk: a header that
// counts exactly the records present, never one that is not; no row that
// points at a memo not whole in the memo file; no table, memo or index file
// left short by a creation that failed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "support/faulty_files.h"
#include "support/name_starts.h"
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

// The rows of a table on disk whose memo is not in its memo file in full:
// a memo reference past the file's end, or a text without its end mark
// before it. Checks the first `rows` rows (all counted ones when negative)
// and gives the first problem, or "" when there is none; `text` receives
// each row's memo text (of the first memo field).
std::string memoProblem(const OnDisk& d, const std::string& dbt, std::vector<std::string>* text = nullptr,
                        long rows = -1) {
  if (dbt.size() < 512) return "a memo file of " + std::to_string(dbt.size()) + " bytes";
  uint32_t next = get32(dbt, 0);
  if (int64_t(next) * 512 > int64_t(dbt.size()) + 511)
    return "next free block " + std::to_string(next) + " past a file of " + std::to_string(dbt.size());
  std::vector<size_t> memos;  // offsets of the memo fields in a record
  size_t off = 1;
  for (size_t at = 32; at + 32 <= d.hlen && d.bytes[at] != 0x0D; at += 32) {
    unsigned len = uint8_t(d.bytes[at + 16]);
    if (d.bytes[at + 11] == 'C') len += 256u * uint8_t(d.bytes[at + 17]);
    if (d.bytes[at + 11] == 'M') memos.push_back(off);
    off += len;
  }
  size_t n = rows < 0 ? d.count : size_t(rows);
  if (text) text->assign(n, "");
  for (size_t r = 0; r < n; ++r) {
    std::string rec = d.record(r);
    for (size_t m : memos) {
      std::string digits = rec.substr(m, 10);
      digits.erase(0, digits.find_first_not_of(' '));
      if (digits.empty()) continue;
      uint64_t block = std::stoull(digits);
      std::string row = "row " + std::to_string(r + 1) + " points at block " + digits;
      if (block * 512 >= dbt.size()) return row + ", past a memo file of " + std::to_string(dbt.size());
      size_t end = dbt.find('\x1A', size_t(block) * 512);
      if (end == std::string::npos) return row + ", whose text runs past the end of the file";
      if (text && m == memos.front()) (*text)[r] = dbt.substr(size_t(block) * 512, end - size_t(block) * 512);
    }
  }
  return "";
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
      // Past a file-size limit: the row cannot be written, nor a new end
      // mark where it began; the old end mark there stays.
      {"the file may grow no more", {Op::Write, "div.dbf", 1, EFBIG, true, 0}, 39, 18, 18, 1},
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

// A new table is whole or absent: a creation that fails on the way (its
// bytes, its header, its memo file) leaves neither file, not even one of 0
// bytes, also where a table of that name was before. The error is raised as
// always (Quit only, or Retry for the memo file's create error).
TEST_F(WriteFaultsTest, NewTableWhoseBytesCannotBeWritten) {
  struct Case {
    const char* what;
    Fault fault;
    const char* sub;
    int genCode;
    const char* file;
    int os;
    bool retry;
  } cases[] = {
      {"the new file's bytes", {Op::Write, "n.dbf", 1, ENOSPC, true}, "DBFNTX/1011", qb::gen::Write, "n.dbf", 39,
       false},
      {"the disk fills inside the header", {Op::Write, "n.dbf", 1, ENOSPC, true, 40}, "DBFNTX/1011", qb::gen::Write,
       "n.dbf", 39, false},
      {"its header", {Op::Write, "n.dbf", 2, EIO, true}, "DBFNTX/1011", qb::gen::Write, "n.dbf", 29, false},
      {"the header of its memo file", {Op::Write, "n.dbt", 1, ENOSPC, true}, "DBFNTX/1011", qb::gen::Write,
       "n.dbt", 39, false},
      {"the disk fills inside the memo header", {Op::Write, "n.dbt", 1, ENOSPC, true, 100}, "DBFNTX/1011",
       qb::gen::Write, "n.dbt", 39, false},
      {"its memo file cannot be created (Quit)", {Op::Create, "n.dbt", 1, ENOSPC, true}, "DBFNTX/1005",
       qb::gen::Create, "n.dbt", 39, true},
  };
  for (bool before : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (before ? ", over an old table" : ""));
      errors.clear();
      fs->clear();
      std::string oldMemo;
      if (before) {
        createFilled("n", {{"a", 'C', 5, 0}, {"m", 'M', 10, 0}}, {{Value("old"), Value("old memo")}});
        errors.clear();
        oldMemo = fileBytes("n.dbt");
      }
      fs->fail(c.fault);
      answers = "Q";
      EXPECT_THROW(qb::DbfTable::create(rt, "n", defs({{"a", 'C', 5, 0}, {"m", 'M', 10, 0}})), qb::Unwind);
      rt.quitRequested = false;
      ASSERT_EQ(errors.size(), 1u);
      expectError(errors[0], c.sub, c.genCode, c.file, c.os, c.retry, false);
      EXPECT_FALSE(std::filesystem::exists(dir.file("n.dbf")));
      // An old memo file that the creation did not reach yet stays as it was.
      bool memoReached = std::string(c.file) == "n.dbt" && c.fault.op == Op::Write;
      if (before && !memoReached) {
        EXPECT_EQ(fileBytes("n.dbt"), oldMemo);
      } else {
        EXPECT_FALSE(std::filesystem::exists(dir.file("n.dbt")));
      }
    }
  }
  // Default on the data file's create error: nothing was made.
  errors.clear();
  fs->clear();
  fs->fail({Op::Create, "n.dbf", 1, ENOSPC, true});
  answers = "D";
  EXPECT_EQ(qb::DbfTable::create(rt, "n", defs({{"a", 'C', 5, 0}})), nullptr);
  ASSERT_EQ(errors.size(), 1u);
  expectError(errors[0], "DBFNTX/1004", qb::gen::Create, "n.dbf", 39, true, true);
  EXPECT_FALSE(std::filesystem::exists(dir.file("n.dbf")));
}

// A table made only where none stands is written whole before it is put at
// its name: a creation that fails on the way (the hidden file made, locked,
// written, put at its name) leaves what it found there (nothing, or the
// empty file; through a link the link, and nothing at the file it names)
// and no hidden file, with a nameless file or a hidden name alike. Create
// errors offer Retry and Default; Retry once the fault is gone makes the
// table whole.
TEST_F(WriteFaultsTest, ATableMadeOnlyWhereNoneStandsIsWholeOrAbsent) {
  const auto fields = defs({{"name", 'C', 50, 0}, {"rao", 'N', 8, 6}});
  const qb::TableOptions ifAbsent{.create = qb::CreateMode::IfAbsent};
  {
    auto model = qb::DbfTable::create(rt, "model", fields);
    ASSERT_TRUE(model);
    model->close(rt);
  }
  const std::string model = fileBytes("model.dbf");
  ::mkdir("out", 0755);
  auto hiddenLeft = [] { return hiddenIn(".") + hiddenIn("out"); };
  struct Case {
    const char* what;
    Fault fault;
    const char* sub;
    int genCode;
    int os;
    bool retry;  // and Default
  } cases[] = {
      {"the hidden file cannot be made", {Op::Create, "n.dbf", 1, ENOSPC, true}, "DBFNTX/1004", qb::gen::Create, 39,
       true},
      {"it cannot be locked", {Op::Lock, "n.dbf", 1, EWOULDBLOCK, true}, "DBFNTX/1004", qb::gen::Create, 32, true},
      {"its bytes", {Op::Write, "n.dbf", 1, ENOSPC, true}, "DBFNTX/1011", qb::gen::Write, 39, false},
      {"the disk fills inside its header", {Op::Write, "n.dbf", 1, ENOSPC, true, 40}, "DBFNTX/1011", qb::gen::Write,
       39, false},
      {"its header", {Op::Write, "n.dbf", 2, EIO, true}, "DBFNTX/1011", qb::gen::Write, 29, false},
      {"it cannot be put at its name", {Op::Link, "n.dbf", 1, EACCES, true}, "DBFNTX/1004", qb::gen::Create, 5,
       true},
  };
  for (bool named : {false, true}) {
    for (const qbtest::NameStart& start : qbtest::nameStarts()) {
      const std::string at = start.at("n.dbf", "out/n.dbf");  // the file the table is to be
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(start.what) + ", " + c.what + (named ? ", under a hidden name" : ""));
        auto reset = [&] {
          fs->clear();
          ::unlink("n.dbf");
          ::unlink("out/n.dbf");
          start.make("n.dbf", "out/n.dbf");
          errors.clear();
        };
        reset();
        const bool there = dir.exists(at);
        fs->namedHidden = named;
        fs->fail(c.fault);
        answers = "Q";
        EXPECT_THROW(qb::DbfTable::create(rt, "n", fields, ifAbsent), qb::Unwind);
        rt.quitRequested = false;
        ASSERT_EQ(errors.size(), 1u);
        expectError(errors[0], c.sub, c.genCode, "n.dbf", c.os, c.retry, c.retry);
        EXPECT_EQ(dir.exists(at), there);
        if (there) {
          EXPECT_EQ(fileBytes(at), "") << "the empty file it found";
        }
        if (start.linked) {
          EXPECT_TRUE(std::filesystem::is_symlink("n.dbf")) << "the link stays";
        }
        EXPECT_EQ(hiddenLeft(), "");
        if (!c.retry) continue;

        reset();
        fs->fail(c.fault);
        answers = "D";
        EXPECT_EQ(qb::DbfTable::create(rt, "n", fields, ifAbsent), nullptr);
        EXPECT_EQ(dir.exists(at), there);
        EXPECT_EQ(hiddenLeft(), "");

        reset();
        fs->fail(c.fault);
        answers = "R";
        clearOnError();
        auto t = qb::DbfTable::create(rt, "n", fields, ifAbsent);
        rt.errorHandler = scripted;
        ASSERT_TRUE(t);
        t->close(rt);
        EXPECT_EQ(fileBytes(at), model);
        EXPECT_EQ(hiddenLeft(), "");
      }
    }
  }
  // A memo file that cannot be made after the table took its name through a
  // link: the file the link names goes, the link stays.
  fs->clear();
  fs->namedHidden = false;
  errors.clear();
  ::unlink("n.dbf");
  ::unlink("out/n.dbf");
  ASSERT_EQ(::symlink("out/n.dbf", "n.dbf"), 0);
  fs->fail({Op::Create, "n.dbt", 1, ENOSPC, true});
  answers = "Q";
  EXPECT_THROW(qb::DbfTable::create(rt, "n", defs({{"a", 'C', 5, 0}, {"m", 'M', 10, 0}}), ifAbsent), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1005");
  EXPECT_TRUE(std::filesystem::is_symlink("n.dbf"));
  EXPECT_FALSE(dir.exists("out/n.dbf"));
  EXPECT_EQ(hiddenLeft(), "");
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
// the file does not hold. The rows go out after the memo file, those whose
// memo is not whole in it left out.
TEST_F(WriteFaultsTest, MemoBlocksGoOutBeforeTheirNextFreeBlock) {
  struct Case {
    const char* what;
    Fault fault;
    int os;
    uint32_t next;  // the next free block on disk afterwards
    uint32_t rows;  // rows kept (and counted)
  } cases[] = {
      {"the blocks cannot be written", {Op::Write, "memo.dbt", 1, ENOSPC, true}, 39, 1, 0},
      {"the next free block cannot be written", {Op::Write, "memo.dbt", 2, EIO, true}, 29, 1, 3},
      // The first memo (blocks 1-2) is whole, the second (from block 3) not.
      {"the disk fills inside the second memo", {Op::Write, "memo.dbt", 1, ENOSPC, true, 1200}, 39, 1, 1},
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
    OnDisk d = onDisk(fileBytes("memo.dbf"));
    EXPECT_EQ(d.count, c.rows);
    EXPECT_EQ(d.rows, c.rows);
    EXPECT_EQ(d.tail, "\x1A");
    std::vector<std::string> texts;
    EXPECT_EQ(memoProblem(d, memo, &texts), "");
    for (uint32_t r = 1; r <= d.count; ++r) EXPECT_EQ(texts[r - 1], std::string(600, char('a' + r))) << r;
  }
}

// The memo text of row r, as stored the first (1) or second (2) time.
std::string memoText(uint32_t r, int version) {
  std::string t = "row " + std::to_string(r) + " text " + std::to_string(version) + " ";
  return t + std::string(size_t(60 + r * 37 % 900), char('a' + (r + uint32_t(version)) % 26));
}

// A memo table filled with the page budget small, so that memo and record
// pages go out while it fills: rows appended with their memo, or (changing)
// every row of a table closed once before given a new memo.
void fillMemoTable(qb::Runtime& rt, bool changing, uint32_t rows) {
  qb::areas(rt).pageBudget()->setCapacity(0);  // 16 pages
  if (changing) {
    ASSERT_TRUE(qb::DBUSEAREA(rt, false, "mt"));
    for (uint32_t r = 1; r <= rows; ++r) {
      qb::DBGOTO(rt, Value(int64_t(r)));
      qb::putFieldByName(rt, "AB", Value(memoText(r, 2)));
    }
  } else {
    auto t = qb::DbfTable::create(rt, "mt", defs({{"nr", 'C', 8, 0}, {"ab", 'M', 10, 0}}));
    ASSERT_TRUE(t);
    qb::areas(rt).install(qb::areas(rt).current(), std::move(t), std::nullopt);
    for (uint32_t r = 1; r <= rows; ++r) {
      qb::DBAPPEND(rt);
      qb::putFieldByName(rt, "NR", Value(numbered("n", r)));
      qb::putFieldByName(rt, "AB", Value(memoText(r, 1)));
    }
  }
  qb::DBCLOSEALL(rt);
}

// While a memo table fills, the records that reach the disk never point at
// a memo that has not: the memo blocks go out first whenever record pages
// do. (Long records and short memos: a record page ages while the memo page
// of its rows is still in use.)
TEST_F(WriteFaultsTest, RecordsOnDiskNeverPointPastTheMemoFile) {
  A().pageBudget()->setCapacity(0);  // 16 pages
  create("mt", {{"nr", 'C', 8, 0}, {"ab", 'M', 10, 0}, {"pad", 'C', 2000, 0}});
  auto text = [](size_t r) { return "memo of row " + std::to_string(r); };
  size_t seen = 0;  // records found on disk before the close
  for (uint32_t r = 1; r <= 2000; ++r) {
    qb::DBAPPEND(rt);
    qb::putFieldByName(rt, "NR", Value(numbered("n", r)));
    qb::putFieldByName(rt, "AB", Value(text(r)));
    if (r % 10) continue;
    OnDisk d = onDisk(fileBytes("mt.dbf"));
    std::vector<std::string> texts;
    ASSERT_EQ(memoProblem(d, fileBytes("mt.dbt"), &texts, long(d.rows)), "") << "after row " << r;
    for (size_t i = 0; i < d.rows; ++i) ASSERT_EQ(texts[i], text(i + 1)) << i + 1;
    seen = std::max(seen, d.rows);
  }
  EXPECT_GT(seen, 1000u) << "records went out before the close";
  qb::DBCLOSEALL(rt);
  EXPECT_TRUE(errors.empty());
}

// A memo file that stops taking blocks in the middle of a table (at each of
// its writes in turn, whole or cut short), answered with Default (the run
// goes on) or Quit: afterwards the table holds only rows whose memo is whole
// in the memo file, cut before the first row without one, and its header
// counts exactly those; the memo file's next free block is not past its end.
TEST_F(WriteFaultsTest, AMemoFileThatFillsCutsTheTableBeforeTheFirstRowWithoutItsMemo) {
  const uint32_t rows = 1200;
  for (bool changing : {false, true}) {
    // The writes of the memo file in a run without faults.
    int writes = 0;
    {
      Scratch s;
      InDir in(s.path());
      qb::Runtime run;
      auto faults = std::make_shared<FaultyFiles>();
      run.fileSystem = faults;
      if (changing) fillMemoTable(run, false, rows);
      int before = faults->calls(Op::Write, "mt.dbt");
      fillMemoTable(run, changing, rows);
      writes = faults->calls(Op::Write, "mt.dbt") - before;
    }
    ASSERT_GT(writes, 4) << "memo blocks went out before the close";
    // (A new table's memo file gets its header at once: its first write.)
    const int first = changing ? 1 : 2;
    for (int k : {first, first + 1, writes / 2, writes - 1}) {
      for (int64_t moves : {int64_t(0), int64_t(3000)}) {
        for (char answer : {'D', 'Q'}) {
          SCOPED_TRACE(std::string(changing ? "changing" : "appending") + ", memo write " + std::to_string(k) +
                       " fails after " + std::to_string(moves) + " bytes, answered " + answer);
          Scratch s;
          InDir in(s.path());
          qb::Runtime run;
          auto faults = std::make_shared<FaultyFiles>();
          run.fileSystem = faults;
          if (changing) fillMemoTable(run, false, rows);
          std::vector<qb::ErrorRecord> seen;
          run.errorHandler = [&](qb::Runtime& r, qb::ErrorRecord& e) {
            seen.push_back(e);
            if (answer == 'Q' || !e.canDefault) r.quitRequested = true;
            return Value(false);
          };
          faults->fail({Op::Write, "mt.dbt", k, ENOSPC, true, moves});
          try {
            fillMemoTable(run, changing, rows);
          } catch (const qb::Unwind&) {
          }
          run.quitRequested = false;
          try {
            qb::areas(run).finish();
          } catch (const qb::Unwind&) {
          }
          ASSERT_FALSE(seen.empty());
          EXPECT_EQ(code(seen[0]), "DBFNTX/1011");
          EXPECT_EQ(seen[0].fileName, "mt.dbt");
          EXPECT_EQ(seen[0].osCode, 39);

          OnDisk d = onDisk(s.read("mt.dbf"));
          ASSERT_EQ(d.hlen, 98u);
          EXPECT_EQ(d.count, d.rows);
          EXPECT_EQ(d.tail, "\x1A");
          std::vector<std::string> texts;
          ASSERT_EQ(memoProblem(d, s.read("mt.dbt"), &texts), "");
          for (uint32_t r = 1; r <= d.count; ++r) {
            const std::string& t = texts[r - 1];
            bool old = t == memoText(r, 1), changed = changing && t == memoText(r, 2);
            // A store that failed with Default leaves the field as it was.
            bool kept = t.empty() && !changing && answer == 'D';
            if (!old && !changed && !kept) {
              ADD_FAILURE() << "row " << r << " of " << d.count << ": " << t.substr(0, 20);
              break;
            }
            EXPECT_EQ(d.record(r - 1).substr(1, 8), numbered("n", r) + std::string(8 - numbered("n", r).size(), ' '));
          }
          if (k == first) {
            EXPECT_LT(d.count, rows) << "rows left out";
          }
        }
      }
    }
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
  // Once the disk has room again the next store goes past the bytes that
  // were lost (the pages let go with "first" among them).
  fs->clear();
  qb::putFieldByName(rt, "AB", Value(std::string("second")));
  EXPECT_EQ(field("AB").text(), "second");
  std::string ab = abField();
  uint32_t block = uint32_t(std::stoul(ab));
  EXPECT_GT(block, 2u);
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(errors.size(), 1u) << "the loss was told once";
  std::string memo = fileBytes("memo.dbt");
  EXPECT_EQ(get32(memo, 0), block + 1);
  EXPECT_EQ(memo.substr(size_t(block) * 512, 8), std::string("second\x1A\x1A"));
  EXPECT_EQ(memoProblem(onDisk(fileBytes("memo.dbf")), memo), "");
  ASSERT_TRUE(use("memo"));
  EXPECT_EQ(qb::RECCOUNT(rt), 1);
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
    // A new index file that never got a whole index is not left short.
    EXPECT_EQ(std::filesystem::exists(dir.file("x.ntx")), c.rebuild);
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
  fs->fail({Op::Commit, "first.dbf", 1, EIO, false});
  quits([&] { A().finish(); });
  ASSERT_EQ(errors.size(), 1u);
  expectError(errors[0], "DBFNTX/1011", qb::gen::Write, "first.dbf", 29, false, false);
  EXPECT_EQ(fs->calls(Op::Commit, "second.dbf"), 1) << "the other files are committed all the same";
  // Each file once; nothing is left to commit at the end.
  errors.clear();
  A().finish();
  rt.tables.reset();
  EXPECT_EQ(fs->calls(Op::Commit), 2);
  EXPECT_TRUE(errors.empty());
}

// The commit goes by the file's name and takes no lock: a file that another
// process holds by the end of the run is committed all the same (a failure
// there is reported like any other); only a file erased since it was
// written, or whose folder went, is skipped, without a word.
TEST_F(WriteFaultsTest, CommitsReachHeldFilesAndSkipOnlyErasedOnes) {
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  auto holdElsewhere = [](const char* path) {
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
    return fd;
  };
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "the held file's commit fails" : "every commit works");
    errors.clear();
    createFilled("held", {{"nr", 'C', 4, 0}}, {{Value("x")}});
    createFilled("erased", {{"nr", 'C', 4, 0}}, {{Value("y")}});
    createFilled("sub/gone", {{"nr", 'C', 4, 0}}, {{Value("z")}});
    int other = holdElsewhere("held.dbf");
    ASSERT_EQ(::unlink("erased.dbf"), 0);
    std::filesystem::remove_all("sub");
    const int before = fs->calls(Op::Commit);
    if (failing) {
      fs->fail({Op::Commit, "held.dbf", 1, EIO});
      quits([&] { A().finish(); });
      ASSERT_EQ(errors.size(), 1u);
      expectError(errors[0], "DBFNTX/1011", qb::gen::Write, "held.dbf", 29, false, false);
    } else {
      A().finish();
      EXPECT_TRUE(errors.empty()) << code(lastError()) << " " << lastError().fileName;
    }
    EXPECT_EQ(fs->calls(Op::Commit) - before, 3) << "each file tried once";
    ::close(other);
    ::mkdir("sub", 0755);
  }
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
