// Work areas: selection, opening, the cursor state after every move, the
// errors on an empty area, evaluation and search over all records, field
// access by name, and the hooks an index order relies on.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/default_error.h"
#include "tables/table_fixture.h"

using namespace qbtest;
using qb::Value;

namespace {

// Adds a builder for a five-record table and a snapshot of the four cursor queries to the shared
// table fixture.
class WorkAreasTest : public TableTest {
 protected:
  // Writes five.dbf with NR "r1".."r5" and N 1..5, then closes it, because createFilled closes all
  // areas. Each record is 1 + 2 + 3 = 6 bytes, a width later size and byte checks rely on.
  void five() {
    createFilled("five", {{"nr", 'C', 2, 0}, {"n", 'N', 3, 0}},
                 {{Value("r1"), Value(1)}, {Value("r2"), Value(2)}, {Value("r3"), Value(3)},
                  {Value("r4"), Value(4)}, {Value("r5"), Value(5)}});
  }
  struct State {
    int64_t recno;
    bool eof, bof, found;
  };
  // Reads RECNO, EOF, BOF and FOUND at one moment so a step can be checked against all four
  // together.
  State state() { return {qb::RECNO(rt), qb::EOF_(rt), qb::BOF(rt), qb::FOUND(rt)}; }
};

// Joins the four values into one string so a failing expectation shows the whole state; for
// example show(6, true, false, false) gives "6 EOF - -".
std::string show(int64_t r, bool e, bool b, bool f) {
  return std::to_string(r) + (e ? " EOF" : " -") + (b ? " BOF" : " -") + (f ? " FOUND" : " -");
}

// One step of a table-driven test: its label, the operation to run, and the state expected after
// it.
struct Row {
  const char* after;
  std::function<void(qb::Runtime&)> op;
  int64_t recno;
  bool eof, bof, found;
};

// The rows run in order and each starts where the previous one left the cursor. With five records
// the position past the end is 6. A goto outside 1..5 lands there with both EOF and BOF set. Goto
// 1.9 takes record 1. FOUND lasts through delete and a field store but not a skip. After the
// append the end is 7, and the pack drops record 3 and returns to record 1.
TEST_F(WorkAreasTest, StateAfterEveryOperation) {
  five();
  ASSERT_TRUE(use("five"));
  // The locate condition: true only on the record whose N is 3, so the hit lands on record 3.
  auto at3 = [](qb::Runtime& r) {
    Value v;
    qb::getFieldByName(r, "N", v);
    return v.number().asDouble() == 3;
  };
  std::vector<Row> rows = {
      {"open", [](qb::Runtime&) {}, 1, false, false, false},
      {"goto 3", [](qb::Runtime& r) { qb::DBGOTO(r, Value(3)); }, 3, false, false, false},
      {"gotop", [](qb::Runtime& r) { qb::DBGOTOP(r); }, 1, false, false, false},
      {"goto 0", [](qb::Runtime& r) { qb::DBGOTO(r, Value(0)); }, 6, true, true, false},
      {"goto 9", [](qb::Runtime& r) { qb::DBGOTO(r, Value(9)); }, 6, true, true, false},
      {"goto -2", [](qb::Runtime& r) { qb::DBGOTO(r, Value(-2)); }, 6, true, true, false},
      {"skip 1 at the end", [](qb::Runtime& r) { qb::DBSKIP(r, 1); }, 6, true, false, false},
      {"skip -1 from the end", [](qb::Runtime& r) { qb::DBSKIP(r, -1); }, 5, false, false, false},
      {"skip 1 past the last", [](qb::Runtime& r) { qb::DBSKIP(r, 1); }, 6, true, false, false},
      {"goto 1.9", [](qb::Runtime& r) { qb::DBGOTO(r, Value(qb::Numeric::fraction(1.9, 1))); }, 1, false, false, false},
      {"skip -1 on the first", [](qb::Runtime& r) { qb::DBSKIP(r, -1); }, 1, false, true, false},
      {"skip 2", [](qb::Runtime& r) { qb::DBSKIP(r, 2); }, 3, false, false, false},
      {"skip -1", [](qb::Runtime& r) { qb::DBSKIP(r, -1); }, 2, false, false, false},
      {"skip -5", [](qb::Runtime& r) { qb::DBSKIP(r, -5); }, 1, false, true, false},
      {"locate hit", [&](qb::Runtime& r) { qb::__DBLOCATE(r, [&] { return at3(r); }); }, 3, false, false, true},
      {"delete", [](qb::Runtime& r) { qb::DBDELETE(r); }, 3, false, false, true},
      {"field store", [](qb::Runtime& r) { qb::putFieldByName(r, "NR", Value("x3")); }, 3, false, false, true},
      {"skip 1 after a hit", [](qb::Runtime& r) { qb::DBSKIP(r, 1); }, 4, false, false, false},
      {"locate miss", [](qb::Runtime& r) { qb::__DBLOCATE(r, [] { return false; }); }, 6, true, false, false},
      {"append", [](qb::Runtime& r) { qb::DBAPPEND(r); }, 6, false, false, false},
      {"dbeval", [](qb::Runtime& r) { qb::DBEVAL(r, [] {}); }, 7, true, false, false},
      {"skip 0 at the end", [](qb::Runtime& r) { qb::DBSKIP(r, 0); }, 7, true, false, false},
      {"pack", [](qb::Runtime& r) { qb::__DBPACK(r); }, 1, false, false, false},
  };
  for (const Row& row : rows) {
    // Cleared for each row so the check below covers only that row's operation.
    errors.clear();
    row.op(rt);
    State s = state();
    EXPECT_EQ(show(s.recno, s.eof, s.bof, s.found), show(row.recno, row.eof, row.bof, row.found))
        << "after " << row.after;
    EXPECT_TRUE(errors.empty()) << row.after;
  }
  // Six records after the append, less the deleted record 3, leave five.
  EXPECT_EQ(qb::RECCOUNT(rt), 5) << "the deleted record 3 is gone, the appended one counted";
  EXPECT_EQ(field("NR").text(), "r1");
}

// On an empty table the cursor sits on record 1, past the end. Open and gotop set both EOF and
// BOF, a forward skip clears BOF, and a backward skip clears EOF. Eval, locate and pack run
// without error.
TEST_F(WorkAreasTest, StateOnAnEmptyTable) {
  createFilled("none", {{"nr", 'C', 2, 0}}, {});
  ASSERT_TRUE(use("none"));
  int visits = 0;
  std::vector<Row> rows = {
      {"open", [](qb::Runtime&) {}, 1, true, true, false},
      {"skip 1", [](qb::Runtime& r) { qb::DBSKIP(r, 1); }, 1, true, false, false},
      {"gotop", [](qb::Runtime& r) { qb::DBGOTOP(r); }, 1, true, true, false},
      {"skip -1", [](qb::Runtime& r) { qb::DBSKIP(r, -1); }, 1, false, true, false},
      {"dbeval", [&](qb::Runtime& r) { qb::DBEVAL(r, [&] { ++visits; }); }, 1, true, true, false},
      {"locate", [&](qb::Runtime& r) { qb::__DBLOCATE(r, [&] { return ++visits > 0; }); }, 1, true, true, false},
      {"pack", [](qb::Runtime& r) { qb::__DBPACK(r); }, 1, true, true, false},
  };
  for (const Row& row : rows) {
    row.op(rt);
    State s = state();
    EXPECT_EQ(show(s.recno, s.eof, s.bof, s.found), show(row.recno, row.eof, row.bof, row.found))
        << "after " << row.after;
  }
  // Neither the eval block nor the locate condition was ever called.
  EXPECT_EQ(visits, 0);
  EXPECT_TRUE(errors.empty());
}

// With no table in the area, the queries answer without raising errors: record 0, EOF and BOF, no
// field name. Each operation below raises exactly one error that cannot be defaulted. With the
// script empty, the fixture's handler then answers Quit and the operation throws Unwind.
TEST_F(WorkAreasTest, EmptyAreaQueriesAndErrors) {
  State s = state();
  EXPECT_EQ(show(s.recno, s.eof, s.bof, s.found), show(0, true, true, false));
  EXPECT_EQ(qb::RECCOUNT(rt), 0);
  EXPECT_EQ(qb::FIELDNAME(rt, 1), "");
  Value v;
  EXPECT_FALSE(qb::getFieldByName(rt, "NR", v));
  EXPECT_TRUE(errors.empty());

  // The expected subsystem code, generic code and Retry flag of each operation. The store is named
  // by its upper-cased field name, and locate is the one reporting DBCMD/35.
  struct Op {
    const char* name;
    std::function<void()> run;
    std::string code;
    int genCode;
    bool retry;
  } ops[] = {
      {"DBAPPEND", [&] { qb::DBAPPEND(rt); }, "DBCMD/2001", 35, false},
      {"DBDELETE", [&] { qb::DBDELETE(rt); }, "DBCMD/2001", 35, false},
      {"__DBPACK", [&] { qb::__DBPACK(rt); }, "DBCMD/2001", 35, false},
      {"DBGOTOP", [&] { qb::DBGOTOP(rt); }, "DBCMD/2001", 35, false},
      {"DBGOTO", [&] { qb::DBGOTO(rt, Value(1)); }, "DBCMD/2001", 35, false},
      {"DBSKIP", [&] { qb::DBSKIP(rt, 1); }, "DBCMD/2001", 35, false},
      {"DBEVAL", [&] { qb::DBEVAL(rt, [] {}); }, "DBCMD/2001", 35, false},
      {"__DBLOCATE", [&] { qb::__DBLOCATE(rt, [] { return true; }); }, "DBCMD/35", 35, false},
      {"NR", [&] { qb::putFieldByName(rt, "nr", Value("x")); }, "BASE/1003", 14, true},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    errors.clear();
    EXPECT_THROW(op.run(), qb::Unwind);
    // Cleared so the next operation is not taken for one after a Quit.
    rt.quitRequested = false;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(code(errors[0]), op.code);
    EXPECT_EQ(errors[0].genCode, op.genCode);
    EXPECT_EQ(errors[0].description, qb::genCodeDescription(op.genCode));
    EXPECT_EQ(errors[0].operation, op.name);
    EXPECT_EQ(errors[0].canRetry, op.retry);
    EXPECT_FALSE(errors[0].canDefault);
  }
  // Unwinding out of each operation leaves no call level pushed.
  EXPECT_EQ(rt.calls.depth(), 0u) << "call levels are popped on the way out";
}

// A nil record number raises an argument error and a text one raises a data type error. Neither
// can be defaulted, so both end in Quit and throw.
TEST_F(WorkAreasTest, GotoArgumentErrors) {
  five();
  ASSERT_TRUE(use("five"));
  EXPECT_THROW(qb::DBGOTO(rt, Value()), qb::Unwind);
  rt.quitRequested = false;
  EXPECT_THROW(qb::DBGOTO(rt, Value("2")), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(code(errors[0]), "DBCMD/1003");
  EXPECT_EQ(errors[0].description, "Argument error");
  EXPECT_EQ(code(errors[1]), "DBFNTX/1020");
  EXPECT_EQ(errors[1].description, "Data type error");
}

// The cases run in order, with five in area 5 throughout. Text gives the number it starts with,
// after leading blanks (" 3" is 3, "12abc" is 12), or a single letter by its place in the alphabet
// ("K " is 11), or an alias ("five" is 5). "0", 0, -4 and 65535 all give area 1, the lowest one
// without a table here.
TEST_F(WorkAreasTest, SelectingAreas) {
  five();
  qb::DBSELECTAREA(rt, Value("5"));
  ASSERT_TRUE(use("five"));
  struct Case {
    Value arg;
    int area;
  } cases[] = {
      {Value("1"), 1}, {Value("9"), 9},  {Value(" 3"), 3},     {Value("12abc"), 12}, {Value("a"), 1},
      {Value("K "), 11}, {Value("five"), 5}, {Value("0"), 1},  {Value(0), 1},        {Value(-4), 1},
      {Value(65534), 65534}, {Value(65535), 1}, {Value("65535"), 1}, {Value(7), 7},
  };
  for (const Case& c : cases) {
    qb::DBSELECTAREA(rt, c.arg);
    EXPECT_EQ(A().currentNumber(), c.area) << (c.arg.isText() ? c.arg.text() : "number");
  }
  qb::DBSELECTAREA(rt, Value(1));
  // The source is missing, so the open error is answered Default, use returns false and area 1
  // stays empty.
  ASSERT_TRUE(use("other") == false);  // missing: Default, area 1 stays empty
  errors.clear();
  qb::DBSELECTAREA(rt, Value("5"));
  qb::DBSELECTAREA(rt, Value("0"));
  // Even from area 5, "0" picks area 1, the lowest empty area, not the current one.
  EXPECT_EQ(A().currentNumber(), 1) << "the lowest area without a table";
  // An unknown alias raises BASE/1002 with Retry. It cannot be defaulted, so the empty script
  // answers Quit.
  EXPECT_THROW(qb::DBSELECTAREA(rt, Value("nosuch")), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "BASE/1002");
  EXPECT_EQ(errors[0].operation, "nosuch");
  EXPECT_TRUE(errors[0].canRetry);
  EXPECT_EQ(A().currentNumber(), 1);
  // Closing all from area 6 still leaves area 1 selected and area 5 empty.
  qb::DBSELECTAREA(rt, Value(6));
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(A().currentNumber(), 1);
  EXPECT_FALSE(A().area(5).used());
}

TEST_F(WorkAreasTest, TableInUseFailsQuietly) {
  five();
  ASSERT_TRUE(use("five"));
  // Installs the default handler, which answers the in-use case below without throwing.
  qb::ERRORSYS(rt);
  qb::DBSELECTAREA(rt, Value(2));
  // Area 1 already holds five, so this open sets NETERR and returns false instead of raising an
  // error.
  EXPECT_FALSE(use("five"));
  EXPECT_TRUE(rt.netErr);
  EXPECT_FALSE(A().current().used());
  // The recording handler again, for the next operation on the empty area.
  rt.errorHandler = [this](qb::Runtime& r, qb::ErrorRecord& e) {
    errors.push_back(e);
    r.quitRequested = true;
    return Value(false);
  };
  EXPECT_THROW(qb::DBAPPEND(rt), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBCMD/2001");
  // A successful open clears NETERR.
  qb::DBSELECTAREA(rt, Value(1));
  qb::DBCLOSEALL(rt);
  EXPECT_TRUE(use("five"));
  EXPECT_FALSE(rt.netErr);
}

// Holds a file the way another run does: an exclusive flock on an open of
// its own, in this process (another open file description) or in a child.
class OtherHolder {
 public:
  // In-process, a second open gives a separate open file description, so its flock conflicts with
  // the runtime's own open of the same file. In the child case, the ready pipe carries the child's
  // lock result and the done pipe keeps the child alive.
  OtherHolder(const std::string& path, bool child) {
    if (!child) {
      fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      // If the lock fails, release closes fd_ and sets it to -1, so held_ below becomes false.
      if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) release();
      held_ = fd_ >= 0;
      return;
    }
    int ready[2], done[2];
    // If a pipe cannot be made, held_ stays false and the test's ASSERT on held() fails.
    if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      int fd = ::open(path.c_str(), O_RDWR);
      // The child's lock lasts until _exit closes its descriptor.
      char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
      ssize_t n = ::write(ready[1], &ok, 1);
      char b;
      // Returns 0 once the parent closes its write end in release.
      n = ::read(done[0], &b, 1);  // until the parent lets go
      (void)n;
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    stop_ = done[1];
    char ok = 0;
    // Held only when the fork succeeded and the child wrote 1.
    held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  // release resets fd_ and stop_ to -1, so calling it again here after an earlier release does
  // nothing.
  ~OtherHolder() { release(); }
  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Closing stop_ lets the child exit, and waitpid waits for it, so the lock is gone before
    // release returns.
    if (stop_ >= 0) {
      ::close(stop_);  // the child ends, and its lock with it
      stop_ = -1;
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  int fd_ = -1, stop_ = -1;
  pid_t pid_ = -1;
  bool held_ = false;
};

// One rule for the data file and the memo file. In use by this run
// (another area holds the table, or a table whose memo file it is, under any
// name of the file, a link's included) an open fails quietly as above; in
// use by another process it raises the open error with Retry and without
// Default, and Retry opens the table once the other has let it go.
TEST_F(WorkAreasTest, InUseByAnotherProcessAsksToRetry) {
  // linked.dbf is a hard link to five.dbf. other.dbf is a copy of notes.dbf whose memo other.dbt
  // is a hard link to notes.dbt, so opening "other" meets the memo file already held by area 1.
  five();
  createFilled("notes", {{"nr", 'C', 2, 0}, {"text", 'M', 10, 0}}, {{Value("r1"), Value("a memo")}});
  ::mkdir("sub", 0755);
  ASSERT_EQ(::link("five.dbf", "linked.dbf"), 0);
  dir.write("other.dbf", fileBytes("notes.dbf"));
  ASSERT_EQ(::link("notes.dbt", "other.dbt"), 0);
  struct Case {
    const char* file;   // the file in use
    const char* table;  // the table whose open meets it
    std::vector<const char*> sameFile;  // other tables that hold the file
    std::string code;
    std::function<void()> check;  // on the table opened at last
  } cases[] = {
      {"five.dbf", "five", {"five", "./five.dbf", "sub/../five", "linked"}, "DBFNTX/1001",
       [&] { EXPECT_EQ(qb::RECCOUNT(rt), 5); }},
      {"notes.dbt", "notes", {"other"}, "DBFNTX/1002", [&] { EXPECT_EQ(field("TEXT").text(), "a memo"); }},
  };
  // Kept so it can be restored and wrapped below.
  const qb::ErrorHandler recording = rt.errorHandler;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Held in area 1: the same file under any name is this run's own.
    rt.errorHandler = recording;
    ASSERT_TRUE(use(c.table));
    qb::DBSELECTAREA(rt, Value(2));
    for (const char* name : c.sameFile) {
      errors.clear();
      // Each name reaches the same held file: osCode 32 with Default allowed, which the empty
      // script takes, so the open returns false.
      EXPECT_FALSE(use(name)) << name;
      ASSERT_EQ(errors.size(), 1u) << name;
      EXPECT_EQ(code(errors[0]), c.code) << name;
      EXPECT_EQ(errors[0].osCode, 32) << name;
      EXPECT_TRUE(errors[0].canDefault) << name << ": the quiet failure";
      EXPECT_FALSE(A().current().used());
    }
    qb::DBCLOSEALL(rt);

    for (bool child : {false, true}) {
      SCOPED_TRACE(child ? "held by a child process" : "held by another open of the file");
      OtherHolder other(dir.file(c.file), child);
      ASSERT_TRUE(other.held());
      errors.clear();
      // Both errors are answered Retry. The first call sees no recorded errors and keeps the lock.
      // The second sees one and releases it, so the third attempt opens the table.
      answers = "RR";
      rt.errorHandler = [&](qb::Runtime& r, qb::ErrorRecord& e) {
        if (errors.size() == 1) other.release();  // the other run ends meanwhile
        return recording(r, e);
      };
      qb::DBSELECTAREA(rt, Value(2));
      EXPECT_TRUE(use(c.table));
      ASSERT_EQ(errors.size(), 2u);
      for (const qb::ErrorRecord& e : errors) {
        EXPECT_EQ(code(e), c.code);
        EXPECT_EQ(e.description, "Open error");
        EXPECT_EQ(e.fileName, c.file);
        EXPECT_EQ(e.osCode, 32);
        EXPECT_TRUE(e.canRetry);
        EXPECT_FALSE(e.canDefault);
      }
      // tries counts the attempts made so far, so the second error reports 2.
      EXPECT_EQ(errors[1].tries, 2);
      c.check();
      qb::DBCLOSEALL(rt);
    }
  }
}

// The default handler shows that error's box; with the input at its end
// nobody answers it, and the run ends as after "Quit" with exit code 1.
TEST_F(WorkAreasTest, InUseByAnotherProcessEndsABatchRunWithItsReport) {
  // The default handler writes its report to the pipe set as stderrFd, and with no answer the run
  // ends with errorLevel 1. NETERR stays clear because this is not the quiet in-use case.
  five();
  OtherHolder other(dir.file("five.dbf"), false);
  ASSERT_TRUE(other.held());
  qb::ERRORSYS(rt);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  rt.stderrFd = fds[1];
  EXPECT_THROW(use("five"), qb::Unwind);
  ::close(fds[1]);
  char buf[256];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  // A failed read returns -1, clamped to 0 so the string is built from no bytes.
  EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))),
            "\r\nError DBFNTX/1001  Open error: five.dbf (DOS Error 32)\r\nCalled from DBUSEAREA(0)  ");
  EXPECT_EQ(rt.errorLevel, 1);
  EXPECT_FALSE(rt.netErr);
  EXPECT_FALSE(A().current().used());
}

// A table opened without an alias takes one from its file name, upper-cased. For "1abc" and "b"
// the open fails with 1010 and 1011, and "sub/five" gives FIVE, which area 1 already uses. Each
// failure is answered Default and leaves area 2 empty.
TEST_F(WorkAreasTest, AliasRules) {
  five();
  dir.write("1abc.dbf", fileBytes("five.dbf"));
  dir.write("b.dbf", fileBytes("five.dbf"));
  ::mkdir("sub", 0755);
  dir.write("sub/five.dbf", fileBytes("five.dbf"));
  ASSERT_TRUE(use("five"));
  struct Case {
    const char* file;
    std::string code;
    std::string op;
  } cases[] = {{"1abc", "DBCMD/1010", "1ABC"}, {"b", "DBCMD/1011", "B"}, {"sub/five", "DBCMD/1011", "FIVE"}};
  for (const Case& c : cases) {
    errors.clear();
    qb::DBSELECTAREA(rt, Value(2));
    EXPECT_FALSE(use(c.file)) << c.file;
    ASSERT_EQ(errors.size(), 1u) << c.file;
    EXPECT_EQ(code(errors[0]), c.code);
    EXPECT_EQ(errors[0].operation, c.op);
    EXPECT_TRUE(errors[0].canDefault);
    EXPECT_FALSE(A().current().used());
  }
  // The files stay free: a later open of the same file in another way works.
  errors.clear();
  // A given alias is upper-cased, and an empty one is kept empty without an error.
  EXPECT_TRUE(qb::DBUSEAREA(rt, true, "b", std::string("bee")));
  EXPECT_EQ(A().current().alias, "BEE");
  EXPECT_TRUE(qb::DBUSEAREA(rt, true, "1abc", std::string("")));
  EXPECT_EQ(A().current().alias, "");
  EXPECT_TRUE(errors.empty());
}

// The deleted record 2 is reached by skipping and counted by eval, which visits all five records.
TEST_F(WorkAreasTest, DeletedRecordsStayVisible) {
  five();
  ASSERT_TRUE(use("five"));
  qb::DBGOTO(rt, Value(2));
  qb::DBDELETE(rt);
  qb::DBSKIP(rt, 1);
  qb::DBSKIP(rt, -1);
  EXPECT_EQ(qb::RECNO(rt), 2);
  EXPECT_TRUE(A().current().table->isDeleted(rt));
  int visits = 0;
  qb::DBEVAL(rt, [&] { ++visits; });
  EXPECT_EQ(visits, 5);
}

TEST_F(WorkAreasTest, EvalReplacesWhereTheConditionHolds) {
  five();
  ASSERT_TRUE(use("five"));
  std::vector<int64_t> seen;
  // The condition picks records 1, 4 and 5. The block selects area 2, yet the next stores still
  // land in area 1, as the file bytes below show.
  qb::DBEVAL(
      rt,
      [&] {
        seen.push_back(qb::RECNO(rt));
        qb::putFieldByName(rt, "NR", Value("ev"));
        qb::DBSELECTAREA(rt, Value(2));  // the loop still walks its own area
      },
      [&] {
        Value n;
        qb::getFieldByName(rt, "N", n);
        return n.number().asDouble() >= 4 || qb::RECNO(rt) == 1;
      });
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 4, 5}));
  qb::DBCLOSEALL(rt);
  std::string b = fileBytes("five.dbf");
  // The last 31 bytes are the five 6-byte records plus the 0x1A end marker.
  EXPECT_EQ(b.substr(b.size() - 31), std::string(" ev  1 r2  2 r3  3 ev  4 ev  5\x1A"));
}

TEST_F(WorkAreasTest, EvalStopsWhenTheBlockClosesTheArea) {
  five();
  ASSERT_TRUE(use("five"));
  int visits = 0;
  // Closing the area inside the block ends the eval after its first visit.
  qb::DBEVAL(rt, [&] {
    ++visits;
    qb::DBCLOSEALL(rt);
  });
  EXPECT_EQ(visits, 1);
  EXPECT_FALSE(A().current().used());
}

TEST_F(WorkAreasTest, FieldNamesAndFieldAccess) {
  five();
  ASSERT_TRUE(use("five"));
  EXPECT_EQ(qb::FIELDNAME(rt, 1), "NR");
  EXPECT_EQ(qb::FIELDNAME(rt, 2), "N");
  EXPECT_EQ(qb::FIELDNAME(rt, 0), "");
  EXPECT_EQ(qb::FIELDNAME(rt, 99), "");
  // 65537 answers as field 1, while 0 and 99 give an empty name.
  EXPECT_EQ(qb::FIELDNAME(rt, 65537), "NR");
  EXPECT_EQ(field("nr").text(), "r1");
  Value v;
  EXPECT_FALSE(qb::getFieldByName(rt, "NOPE", v));
  EXPECT_THROW(qb::putFieldByName(rt, "nope", Value("x")), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "BASE/1003");
  EXPECT_EQ(errors[0].operation, "NOPE");
  errors.clear();
  // Record 6 is past the end: the store there raises no error, and the field reads back blank.
  qb::DBGOTO(rt, Value(6));
  qb::putFieldByName(rt, "NR", Value("zz"));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(field("NR").text(), "  ");
}

// No table is open, so the store raises BASE/1003. The wrapper opens five when the answer is
// Retry, and the retried store then finds NR; only one error is recorded.
TEST_F(WorkAreasTest, StoreRetryLooksTheFieldUpAgain) {
  five();
  answers = "R";
  // On Retry the handler has opened the table, so the store finds the field.
  auto recording = rt.errorHandler;
  rt.errorHandler = [&](qb::Runtime& r, qb::ErrorRecord& e) {
    qb::Value a = recording(r, e);
    if (a.isLogical() && a.logical()) {
      EXPECT_TRUE(use("five"));
    }
    return a;
  };
  qb::putFieldByName(rt, "NR", Value("rr"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(field("NR").text(), "rr");
}

// The appended record stays in memory: the file keeps its size until the close adds one 6-byte
// record.
TEST_F(WorkAreasTest, AppendedRecordReachesTheFileOnlyLater) {
  five();
  ASSERT_TRUE(use("five"));
  auto size = [&] { return fileBytes("five.dbf").size(); };
  size_t before = size();
  qb::DBAPPEND(rt);
  qb::putFieldByName(rt, "NR", Value("r6"));
  EXPECT_EQ(qb::RECCOUNT(rt), 6);
  EXPECT_EQ(size(), before);
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(size(), before + 6);
}

// An order that walks the records backwards, logging the hooks it gets.
class ReverseOrder : public qb::AreaOrder {
 public:
  ReverseOrder(qb::DbfTable& t, std::vector<std::string>& log) : t_(t), log_(log) {}
  void close(qb::Runtime&) override { log_.push_back("close"); }
  void rebuild(qb::Runtime&) override { log_.push_back("rebuild"); }
  // The top of this order is the highest record number.
  uint32_t first(qb::Runtime&) override { return t_.recordCount(); }
  uint32_t skip(qb::Runtime&, uint32_t recno, int64_t n, bool& top) override {
    // Entry 0 is the last record, and recno 0 stands for the place past the last entry. With five
    // records, skip -1 from there gives to = 4, which is record 1, as the test expects.
    int64_t pos = recno ? int64_t(t_.recordCount()) - recno : int64_t(t_.recordCount());  // 0-based entry
    int64_t to = pos + n;
    // Returning 0 means past the end, which the area shows as EOF.
    if (to >= int64_t(t_.recordCount())) return 0;
    // Running off the front clamps to entry 0 and reports top, which the area shows as BOF; for
    // example, from record 4 a skip of -3 gives to = -2 and lands on record 5.
    if (to < 0) {
      top = true;
      to = 0;
    }
    return t_.recordCount() ? uint32_t(int64_t(t_.recordCount()) - to) : 0;
  }
  void recordChanging(qb::Runtime&, uint32_t r) override { log_.push_back("changing " + std::to_string(r)); }
  void recordWritten(qb::Runtime&, uint32_t r, bool app) override {
    log_.push_back((app ? "appended " : "written ") + std::to_string(r));
  }

 private:
  qb::DbfTable& t_;
  std::vector<std::string>& log_;
};

// With the order installed as controlling, top, skip and eval walk 5 down to 1. The log then shows
// one changing and written pair for the two stores on record 2, appended 6, the pair for the
// deletion of 3, a rebuild at pack and a close at the end.
TEST_F(WorkAreasTest, MovesFollowTheControllingOrder) {
  five();
  ASSERT_TRUE(use("five"));
  std::vector<std::string> log;
  qb::WorkArea& a = A().current();
  a.orders.push_back(std::make_unique<ReverseOrder>(*a.table, log));
  a.controlling = a.orders.back().get();
  qb::DBGOTOP(rt);
  EXPECT_EQ(qb::RECNO(rt), 5);
  qb::DBSKIP(rt, 1);
  EXPECT_EQ(qb::RECNO(rt), 4);
  qb::DBSKIP(rt, -3);
  EXPECT_EQ(show(qb::RECNO(rt), qb::EOF_(rt), qb::BOF(rt), false), show(5, false, true, false));
  qb::DBSKIP(rt, 5);
  EXPECT_EQ(show(qb::RECNO(rt), qb::EOF_(rt), qb::BOF(rt), false), show(6, true, false, false));
  qb::DBSKIP(rt, -1);
  EXPECT_EQ(qb::RECNO(rt), 1) << "back from the end: the last entry";
  std::vector<int64_t> walk;
  qb::DBEVAL(rt, [&] { walk.push_back(qb::RECNO(rt)); });
  EXPECT_EQ(walk, (std::vector<int64_t>{5, 4, 3, 2, 1}));

  log.clear();
  qb::DBGOTO(rt, Value(2));
  qb::putFieldByName(rt, "NR", Value("k2"));
  qb::putFieldByName(rt, "N", Value(9));
  qb::DBAPPEND(rt);
  qb::DBSKIP(rt, 1);
  qb::DBGOTO(rt, Value(3));
  qb::DBDELETE(rt);
  qb::__DBPACK(rt);
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(log, (std::vector<std::string>{"changing 2", "written 2", "appended 6", "changing 3", "written 3",
                                           "rebuild", "close"}));
}

}  // namespace
