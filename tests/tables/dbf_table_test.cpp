// Table file bytes, value storage, the open rules for files written
// elsewhere, packing and the file-level errors.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <functional>

#include "console/default_error.h"
#include "support/faulty_files.h"
#include "support/name_starts.h"
#include "tables/table_fixture.h"

using namespace qbtest;
using qb::Value;

namespace {

qb::Numeric num(double v, int dec) { return qb::Numeric::fraction(v, dec); }

class DbfTableTest : public TableTest {};

TEST_F(DbfTableTest, NewTableBytes) {
  create("t", {{"nr", 'C', 8, 0}, {"aunr", 'N', 4, 0}});
  qb::DBCLOSEALL(rt);
  int y, m, d;
  today(y, m, d);
  std::string want = headerBytes(0x03, y, m, d, 0, 98, 13) + descriptorBytes("NR", 'C', 8, 0) +
                     descriptorBytes("AUNR", 'N', 4, 0) + std::string("\x0D\x00\x1A", 3);
  EXPECT_EQ(hex(fileBytes("t.dbf")), hex(want));
  EXPECT_FALSE(dir.exists("t.dbt"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(DbfTableTest, MemoTableGetsVersion83AndA512ByteMemoFile) {
  create("mt", {{"nr", 'C', 8, 0}, {"ab", 'M', 10, 0}});
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(uint8_t(fileBytes("mt.dbf")[0]), 0x83);
  std::string memo = fileBytes("mt.dbt");
  ASSERT_EQ(memo.size(), 512u);
  EXPECT_EQ(hex(memo.substr(0, 16)), hex(std::string("\x01\0\0\0\0\x02\0\0Brimvar\0", 16)));
  EXPECT_EQ(memo.substr(16), std::string(496, '\0'));
}

TEST_F(DbfTableTest, LongCharacterFieldAndForcedLengths) {
  create("w", {{"txt", 'C', 300, 7}, {"ok", 'L', 5, 2}, {"day", 'D', 3, 0}});
  qb::DBCLOSEALL(rt);
  std::string b = fileBytes("w.dbf");
  // C 300: low byte 44, high byte 1; L forced to 1, D forced to 8.
  EXPECT_EQ(uint8_t(b[32 + 16]), 44);
  EXPECT_EQ(uint8_t(b[32 + 17]), 1);
  EXPECT_EQ(uint8_t(b[64 + 16]), 1);
  EXPECT_EQ(uint8_t(b[64 + 17]), 0);
  EXPECT_EQ(uint8_t(b[96 + 16]), 8);
  EXPECT_EQ(uint8_t(b[10]) | uint8_t(b[11]) << 8, 1 + 300 + 1 + 8);
  ASSERT_TRUE(use("w"));
  EXPECT_EQ(A().current().table->field(1).length, 300);
}

TEST_F(DbfTableTest, AppendsReachTheFileAtClose) {
  createFilled("t", {{"nr", 'C', 8, 0}, {"aunr", 'N', 4, 0}},
               {{Value("n1"), Value(1)}, {Value("n2"), Value(22)}, {Value("n3"), Value(333)}});
  std::string b = fileBytes("t.dbf");
  int y, m, d;
  today(y, m, d);
  ASSERT_EQ(b.size(), 98u + 3 * 13 + 1);
  EXPECT_EQ(b.substr(0, 12), headerBytes(0x03, y, m, d, 3, 98, 13).substr(0, 12));
  EXPECT_EQ(b.substr(98), std::string(" n1         1 n2        22 n3       333\x1A"));
}

TEST_F(DbfTableTest, ReplacingOnlyKeepsTheOldHeader) {
  createFilled("t", {{"nr", 'C', 8, 0}}, {{Value("a")}, {Value("b")}});
  std::string b = fileBytes("t.dbf");
  b[1] = 99, b[2] = 1, b[3] = 2;  // an old date
  dir.write("t.dbf", b);
  ASSERT_TRUE(use("t"));
  qb::putFieldByName(rt, "NR", Value("zz"));
  qb::DBDELETE(rt);
  qb::DBCLOSEALL(rt);
  std::string after = fileBytes("t.dbf");
  EXPECT_EQ(hex(after.substr(0, 32)), hex(b.substr(0, 32)));
  EXPECT_EQ(after.substr(after.size() - 19), std::string("*zz       b       \x1A"));
}

TEST_F(DbfTableTest, RecordCountComesFromTheFileSize) {
  createFilled("t", {{"nr", 'C', 3, 0}}, {});
  std::string base = fileBytes("t.dbf").substr(0, 66);  // header and terminator
  // A file holding fewer rows than its header counts has lost rows: read as
  // whole, they would pass for blank ones. It is damaged (Retry, no Default),
  // for every table, the results table too. So is one whose whole rows past
  // the count do not all begin as a row does (bytes after the end mark, the
  // end mark first). A file without its end mark is whole.
  struct Case {
    unsigned headerCount, records;
    std::string tail;
    bool damaged;
  } cases[] = {{5, 7, "\x1A", false}, {7, 5, "\x1A", true},        {0, 2, "ab", false},
               {3, 0, "", true},       {2, 2, "\x1A", false},       {3, 2, " r", true},
               {2, 2, "", false},      {2, 2, "\x1A" "123", true},   {1, 3, std::string("\x1A\0\0\0", 4), true},
               {2, 2, "*r9 \x1A", false}};
  const qb::TableOptions openings[] = {{}, {.onDamage = qb::OnDamage::Stop, .syncRowsBeforeCount = true}};
  for (const Case& c : cases) {
    for (const qb::TableOptions& o : openings) {
      SCOPED_TRACE(std::to_string(c.headerCount) + " counted, " + std::to_string(c.records) + " there, then " +
                   hex(c.tail) + (o.onDamage == qb::OnDamage::Stop ? ", as the results table" : ""));
      std::string f = base;
      f.replace(4, 4, le32(c.headerCount));
      for (unsigned i = 0; i < c.records; ++i) f += " r" + std::to_string(i % 10) + " ";
      f += c.tail;
      dir.write("t.dbf", f);
      errors.clear();
      answers = "RQ";  // Retry finds the same file, then Quit
      bool unwound = false;
      bool opened = false;
      try {
        opened = qb::DBUSEAREA(rt, false, "t", std::nullopt, o);
      } catch (const qb::Unwind&) {
        unwound = true;
        rt.quitRequested = false;
      }
      if (c.damaged) {
        EXPECT_TRUE(unwound);
        ASSERT_EQ(errors.size(), 2u);
        for (const qb::ErrorRecord& e : errors) {
          EXPECT_EQ(code(e), "DBFNTX/1012");
          EXPECT_EQ(e.description, "Corruption detected");
          EXPECT_EQ(e.fileName, "t.dbf");
          EXPECT_TRUE(e.canRetry);
          EXPECT_FALSE(e.canDefault);
        }
        EXPECT_EQ(errors[1].tries, 2);
        EXPECT_FALSE(A().current().used());
      } else {
        EXPECT_TRUE(opened);
        EXPECT_TRUE(errors.empty());
        const int64_t rows = (f.size() - 66) / 4;
        EXPECT_EQ(qb::RECCOUNT(rt), rows);
      }
      qb::DBCLOSEALL(rt);
      EXPECT_EQ(fileBytes("t.dbf"), f) << "nothing written by an open and close";
    }
  }
  // Retry after the file was put back whole opens it.
  std::string whole = base;
  whole.replace(4, 4, le32(1));
  whole += " r0 \x1A";
  std::string cut = whole.substr(0, whole.size() - 3);
  dir.write("t.dbf", cut);
  errors.clear();
  rt.errorHandler = [&](qb::Runtime&, qb::ErrorRecord& e) -> Value {
    errors.push_back(e);
    dir.write("t.dbf", whole);
    return Value(true);
  };
  ASSERT_TRUE(use("t"));
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(qb::RECCOUNT(rt), 1);
}

// A header that misdescribes its file is damaged, the file left as it is:
// a length raised past where the rows begin (bytes of a row between the end
// mark and the length, where writers pad with 0x00, from the byte right
// after the end mark on), a length lowered into that padding (the first row
// then begins with no deletion flag), a whole row past the count that does
// not begin with one (bytes after the end mark), and, for a table that
// never grows (LongFile::Damaged), any whole row past the count in its
// header. The corruption error names the file and offers Retry, and Default
// for a header, unless the run stops without the table (as the results
// table is opened); a row count offers Retry alone, as a short file does.
TEST_F(DbfTableTest, AHeaderThatMisdescribesTheFileIsDamaged) {
  createFilled("t", {{"nr", 'C', 3, 0}}, {{Value("r1")}, {Value("r2")}});
  const std::string made = fileBytes("t.dbf");  // a header of 66, two rows of 4, 0x1A
  ASSERT_EQ(made.size(), 66u + 8 + 1);
  auto withLength = [](std::string b, unsigned hlen) { return b.replace(8, 2, le16(hlen)); };
  auto withCount = [](std::string b, unsigned count) { return b.replace(4, 4, le32(count)); };
  auto withByte = [](std::string b, size_t at, char c) {
    b[at] = c;
    return b;
  };
  // Another writer's padding after the end mark, the length past it.
  auto padded = [&](const std::string& pad) { return withLength(made.substr(0, 66) + pad + made.substr(66), unsigned(66 + pad.size())); };
  enum Is {
    Whole,
    Header,     // damaged for every table
    RowCount,   // damaged for every table, Retry alone
    PastCount,  // a whole row past the count: damaged where the table never grows
  };
  struct Case {
    const char* what;
    std::string bytes;
    Is is;
    int64_t rows;  // where it opens
  } cases[] = {
      {"as made", made, Whole, 2},
      {"its length raised by 1", withLength(made, 67), Header, 0},
      {"raised by 2", withLength(made, 68), Header, 0},
      {"raised by a row", withLength(made, 70), Header, 0},
      {"raised past the rows", withLength(made, 74), Header, 0},
      // A writer that pads nothing, its rows' first field beginning with a
      // blank: one byte off, each row would pass for one, its fields shifted.
      {"raised by 1 over rows right after the end mark", made.substr(0, 65) + "  r1  r2\x1A", Header, 0},
      {"lowered by 1: the first row at the 0x00", withLength(made, 65), Header, 0},
      {"a letter for the first row's deletion flag", withByte(made, 66, 'X'), Header, 0},
      {"0x00 for it", withByte(made, 66, '\0'), Header, 0},
      {"the first row deleted", withByte(made, 66, '*'), Whole, 2},
      {"padded with 0x00 past the end mark", padded(std::string(30, '\0')), Whole, 2},
      {"a blank in the padding", padded(std::string(10, '\0') + " " + std::string(19, '\0')), Header, 0},
      {"no 0x00 after the end mark", withLength(made.substr(0, 65) + made.substr(66), 65), Whole, 2},
      {"no end mark", made.substr(0, 74), Whole, 2},
      {"a row past the count", withCount(made, 1), PastCount, 2},
      {"a deleted row past the count", withCount(withByte(made, 70, '*'), 1), PastCount, 2},
      {"a row past the count, then the end mark and a row's worth of bytes",
       withCount(made.substr(0, 74) + " r3 \x1A" + "abc", 2), RowCount, 0},
      {"a whole row of 0x00 appended", made + std::string(4, '\0'), RowCount, 0},
      {"the end mark and 3 letters (a row of them) appended", made + "abc", RowCount, 0},
      {"less than a row appended", made + std::string(2, '\0'), Whole, 2},
      {"no row", withCount(made.substr(0, 66) + "\x1A", 0), Whole, 0},
      {"no row, a 0x00 past the end mark", withCount(made.substr(0, 66) + std::string(3, '\0'), 0), Whole, 0},
      {"no row counted, two there", withCount(made, 0), PastCount, 2},
      {"one row counted, the second of 0x00", withCount(made.substr(0, 70) + std::string(4, '\0'), 1), RowCount, 0},
  };
  struct Opening {
    const char* what;
    qb::TableOptions options;
  } openings[] = {
      {"as any table", {}},
      {"as the results table", {.onDamage = qb::OnDamage::Stop, .syncRowsBeforeCount = true}},
      {"never growing", {.longFile = qb::LongFile::Damaged}},
      {"read-only, never growing", {.longFile = qb::LongFile::Damaged, .readOnly = true}},
  };
  for (const Case& c : cases) {
    for (const Opening& o : openings) {
      SCOPED_TRACE(std::string(c.what) + ", " + o.what);
      dir.write("t.dbf", c.bytes);
      const bool damaged =
          c.is == Header || c.is == RowCount || (c.is == PastCount && o.options.longFile == qb::LongFile::Damaged);
      errors.clear();
      answers = "RQ";  // Retry meets the same file, then Quit
      bool opened = false;
      try {
        opened = qb::DBUSEAREA(rt, false, "t", std::nullopt, o.options);
      } catch (const qb::Unwind&) {
        rt.quitRequested = false;
      }
      EXPECT_EQ(opened, !damaged);
      if (damaged) {
        ASSERT_EQ(errors.size(), 2u);
        for (const qb::ErrorRecord& e : errors) {
          EXPECT_EQ(code(e), "DBFNTX/1012");
          EXPECT_EQ(e.description, "Corruption detected");
          EXPECT_EQ(e.fileName, "t.dbf");
          EXPECT_EQ(e.osCode, 0);
          EXPECT_TRUE(e.canRetry);
          EXPECT_EQ(e.canDefault, c.is == Header && o.options.onDamage == qb::OnDamage::MayGoOn);
        }
        EXPECT_FALSE(A().current().used());
      } else {
        EXPECT_TRUE(errors.empty()) << code(errors.front());
        EXPECT_EQ(qb::RECCOUNT(rt), c.rows);
        if (c.rows > 0) {
          EXPECT_EQ(field("NR").text(), "r1 ");
        }
      }
      qb::DBCLOSEALL(rt);
      EXPECT_EQ(hex(fileBytes("t.dbf")), hex(c.bytes)) << "the file is never changed by an open";
    }
  }
  // A row appended past another writer's padding lands after the rows.
  dir.write("t.dbf", padded(std::string(30, '\0')));
  ASSERT_TRUE(use("t"));
  ASSERT_TRUE(qb::DBAPPEND(rt));
  qb::putFieldByName(rt, "NR", Value("r3"));
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(fileBytes("t.dbf").substr(96), " r1  r2  r3 \x1A");

  // Retry, the file put back whole meanwhile, opens it.
  for (const std::string& bad : {withLength(made, 67), withByte(made, 66, 'X'), withCount(made, 1)}) {
    dir.write("t.dbf", bad);
    errors.clear();
    rt.errorHandler = [&](qb::Runtime&, qb::ErrorRecord& e) -> Value {
      errors.push_back(e);
      dir.write("t.dbf", made);
      return Value(true);
    };
    ASSERT_TRUE(qb::DBUSEAREA(rt, false, "t", std::nullopt, {.longFile = qb::LongFile::Damaged}));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(qb::RECCOUNT(rt), 2);
    qb::DBCLOSEALL(rt);
  }
}

// A table opened read-only shares its file with other readers: a second
// read-only open of it, here or in another process, and a reader's shared
// lock held meanwhile let it open. A writer holding it, here or elsewhere,
// still keeps it from opening (in use, 32), and so does a reader keep a
// writer out.
TEST_F(DbfTableTest, ReadOnlyTablesShareTheirFileWithReadersOnly) {
  createFilled("map", {{"sc", 'C', 8, 0}, {"ab", 'M', 10, 0}}, {{Value("a"), Value("memo")}});
  const std::string before = fileBytes("map.dbf");
  const qb::TableOptions readOnly{.readOnly = true};
  // Two read-only opens in two areas.
  ASSERT_TRUE(qb::DBUSEAREA(rt, false, "map", std::nullopt, readOnly));
  qb::DBSELECTAREA(rt, Value(2));
  ASSERT_TRUE(qb::DBUSEAREA(rt, false, "map", std::string("map2"), readOnly));
  EXPECT_EQ(field("AB").text(), "memo");
  EXPECT_TRUE(errors.empty());
  // A writer is kept out while they read: quietly, as a table in use here.
  qb::DBSELECTAREA(rt, Value(3));
  EXPECT_FALSE(qb::DBUSEAREA(rt, false, "map", std::string("map3")));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1001");
  EXPECT_EQ(errors[0].osCode, 32);
  qb::DBCLOSEALL(rt);

  // Held by another process.
  struct Case {
    const char* what;
    int lock;
    bool opens;
  } cases[] = {{"another reader", LOCK_SH, true}, {"a writer", LOCK_EX, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The holder says when it holds the files, and holds them until its
    // input ends.
    int held[2], release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(release[1]);
      int fd = ::open("map.dbf", O_RDONLY);
      int mfd = ::open("map.dbt", O_RDONLY);
      char ok = fd >= 0 && mfd >= 0 && ::flock(fd, c.lock | LOCK_NB) == 0 && ::flock(mfd, c.lock | LOCK_NB) == 0;
      if (::write(held[1], &ok, 1) != 1) ::_exit(1);
      char done;
      while (::read(release[0], &done, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(held[1]);
    ::close(release[0]);
    char ok = 0;
    const bool told = ::read(held[0], &ok, 1) == 1;
    ::close(held[0]);
    if (!told || !ok) {
      ::close(release[1]);
      ::waitpid(pid, nullptr, 0);
      FAIL() << "the holder could not lock the files";
    }
    errors.clear();
    answers = "Q";
    bool opened = false;
    try {
      opened = qb::DBUSEAREA(rt, false, "map", std::nullopt, readOnly);
    } catch (const qb::Unwind&) {
      rt.quitRequested = false;  // in use elsewhere: Retry and Quit alone
    }
    EXPECT_EQ(opened, c.opens);
    if (c.opens) {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(field("SC").text(), "a       ");
      EXPECT_EQ(field("AB").text(), "memo");
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(code(errors[0]), "DBFNTX/1001");
      EXPECT_EQ(errors[0].osCode, 32);
      EXPECT_FALSE(errors[0].canDefault);
    }
    qb::DBCLOSEALL(rt);
    ::close(release[1]);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  }
  EXPECT_EQ(fileBytes("map.dbf"), before);
}

struct StoreCase {
  const char* what;
  FieldDef def;
  Value value;
  std::string stored;  // field bytes afterwards
  std::string error;   // "" or SUB/code
  int genCode;
};

TEST_F(DbfTableTest, StoringValuesByFieldKind) {
  std::vector<StoreCase> cases = {
      {"seven digits into N 6", {"f", 'N', 6, 0}, Value(1234567), "******", "DBFNTX/1021", 34},
      {"pi into N 8 6", {"f", 'N', 8, 6}, Value(num(3.14159, 5)), "3.141590", "", 0},
      {"-0.5 into N 8 6", {"f", 'N', 8, 6}, Value(num(-0.5, 1)), "********", "DBFNTX/1021", 34},
      {"integer into N 6 2", {"f", 'N', 6, 2}, Value(7), "  7.00", "", 0},
      {"negative integer", {"f", 'N', 5, 0}, Value(-42), "  -42", "", 0},
      {"long text into C 3", {"f", 'C', 3, 0}, Value("abcdef"), "abc", "", 0},
      {"short text into C 3", {"f", 'C', 3, 0}, Value("ab"), "ab ", "", 0},
      {"number into C", {"f", 'C', 3, 0}, Value(5), "old", "DBFNTX/1020", 33},
      {"text into N", {"f", 'N', 3, 0}, Value("12"), "old", "DBFNTX/1020", 33},
      {"nothing into C", {"f", 'C', 3, 0}, Value(), "old", "DBFNTX/1020", 33},
      {"true into L", {"f", 'L', 1, 0}, Value(true), "T", "", 0},
      {"false into L", {"f", 'L', 1, 0}, Value(false), "F", "", 0},
      {"text into L", {"f", 'L', 1, 0}, Value("T"), "o", "DBFNTX/1020", 33},
      {"date into D", {"f", 'D', 8, 0}, Value(qb::Date{2026, 3, 9}), "20260309", "", 0},
      {"empty date into D", {"f", 'D', 8, 0}, Value(qb::Date{}), "        ", "", 0},
      {"logical into D", {"f", 'D', 8, 0}, Value(true), "old     ", "DBFNTX/1020", 33},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    create("s", {c.def});
    ASSERT_TRUE(qb::DBAPPEND(rt));
    qb::DBCLOSEALL(rt);
    // Recognisable old bytes in the field.
    std::string old = std::string("old").substr(0, size_t(c.def.length));
    old.resize(size_t(c.def.length), ' ');
    std::string f = fileBytes("s.dbf");
    f.replace(32 + 32 + 2 + 1, old.size(), old);
    dir.write("s.dbf", f);
    ASSERT_TRUE(use("s"));
    errors.clear();
    A().current().table->putValue(rt, 1, c.value);
    const uint8_t* rec = A().current().table->recordBytes(rt);
    std::string stored(reinterpret_cast<const char*>(rec) + 1, size_t(c.def.length));
    EXPECT_EQ(stored, c.stored);
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << code(errors.front());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(code(errors[0]), c.error);
      EXPECT_EQ(errors[0].genCode, c.genCode);
      EXPECT_EQ(errors[0].operation, "F");
      EXPECT_TRUE(errors[0].fileName.empty());
      EXPECT_TRUE(errors[0].canDefault);
      EXPECT_FALSE(errors[0].canRetry);
    }
    qb::DBCLOSEALL(rt);
  }
}

TEST_F(DbfTableTest, NumericStoreIsExactInTheFile) {
  createFilled("n", {{"a", 'N', 6, 0}, {"b", 'N', 8, 6}},
               {{Value(1234567), Value(num(3.14159, 5))}});
  std::string b = fileBytes("n.dbf");
  EXPECT_EQ(b.substr(b.size() - 16), std::string(" ******3.141590\x1A"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, "Data width error");
  ASSERT_TRUE(use("n"));
  Value a = field("A"), pi = field("B");
  ASSERT_TRUE(a.isNumber());
  EXPECT_EQ(a.number().asDouble(), 0);
  EXPECT_EQ(a.number().width, 6);
  ASSERT_TRUE(pi.isNumber());
  EXPECT_DOUBLE_EQ(pi.number().asDouble(), 3.14159);
  EXPECT_EQ(pi.number().width, 1);
  EXPECT_EQ(pi.number().decimals, 6);
}

TEST_F(DbfTableTest, ReadingFieldsBack) {
  create("r", {{"c", 'C', 4, 0}, {"n", 'N', 5, 0}, {"l", 'L', 1, 0}, {"d", 'D', 8, 0}});
  qb::DBCLOSEALL(rt);
  std::string f = fileBytes("r.dbf");
  f.pop_back();
  f += " ab   12.5y20250102";
  f += " x  a-3   n        ";
  f += "\x1A";
  dir.write("r.dbf", f);
  ASSERT_TRUE(use("r"));
  EXPECT_EQ(field("C").text(), "ab  ");
  EXPECT_DOUBLE_EQ(field("N").number().asDouble(), 12.5);
  EXPECT_FALSE(field("N").number().whole);
  EXPECT_EQ(field("N").number().width, 5);
  EXPECT_TRUE(field("L").logical());
  EXPECT_EQ(field("D").date(), (qb::Date{2025, 1, 2}));
  qb::DBSKIP(rt, 1);
  EXPECT_EQ(field("C").text(), "x  a");
  EXPECT_EQ(field("N").number().asDouble(), -3);
  EXPECT_TRUE(field("N").number().whole);
  EXPECT_FALSE(field("L").logical());
  EXPECT_TRUE(field("D").date().empty());
  qb::DBSKIP(rt, 1);  // the blank record
  EXPECT_EQ(field("C").text(), "    ");
  EXPECT_EQ(field("N").number().asDouble(), 0);
  EXPECT_FALSE(field("L").logical());
}

TEST_F(DbfTableTest, BlankRecordIgnoresStoresAndDeletes) {
  createFilled("t", {{"nr", 'C', 3, 0}}, {{Value("a")}});
  std::string before = fileBytes("t.dbf");
  ASSERT_TRUE(use("t"));
  qb::DBGOTO(rt, Value(2));
  qb::putFieldByName(rt, "NR", Value("zz"));
  qb::DBDELETE(rt);
  qb::DBCLOSEALL(rt);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(fileBytes("t.dbf"), before);
}

// Past the first row (whose flag an open checks), any byte but "*" is live.
TEST_F(DbfTableTest, DeletionFlag) {
  createFilled("t", {{"nr", 'C', 1, 0}}, {{Value("a")}, {Value("b")}, {Value("c")}, {Value("d")}});
  std::string f = fileBytes("t.dbf");
  f[66 + 2] = 'X';  // a letter: live
  f[66 + 4] = '*';  // deleted
  dir.write("t.dbf", f);
  ASSERT_TRUE(use("t"));
  auto& t = *A().current().table;
  EXPECT_FALSE(t.isDeleted(rt));
  qb::DBSKIP(rt, 1);
  EXPECT_FALSE(t.isDeleted(rt));
  qb::DBSKIP(rt, 1);
  EXPECT_TRUE(t.isDeleted(rt));
  t.setDeleted(rt, false);
  qb::DBSKIP(rt, 1);
  t.setDeleted(rt, true);
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(fileBytes("t.dbf").substr(66), std::string(" aXb c*d\x1A"));
}

// Files written elsewhere: what opens, with which error otherwise.
TEST_F(DbfTableTest, OpenAcceptRules) {
  std::string nr = descriptorBytes("NR", 'C', 3, 0);
  // Its rows whole by its fields (a row of bytes that are no row would be
  // damage of its own).
  auto file = [&](unsigned version, std::string descs, unsigned hlen = 0, const std::string& rows = " ab\x1A") {
    if (!hlen) hlen = unsigned(32 + descs.size() + 2);
    std::string f = headerBytes(version, 2020, 1, 1, 0, hlen, 0) + descs + std::string("\x0D\x00", 2);
    return f + rows;
  };
  std::string memoHeader = std::string("\x01\0\0\0\0\x02\0\0Brimvar", 15) + std::string(497, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    bool withMemo;
    std::string error;  // "" opens
    bool retry, dflt;
    int reclen;
  } cases[] = {
      {"version 03", file(0x03, nr), false, "", false, false, 4},
      {"version 07", file(0x07, nr), false, "", false, false, 4},
      {"version 83", file(0x83, nr), true, "", false, false, 4},
      {"version 87", file(0x87, nr), true, "", false, false, 4},
      {"version 83 without memo file", file(0x83, nr), false, "DBFNTX/1002", true, true, 0},
      {"version 30", file(0x30, nr), false, "DBFNTX/1012", true, true, 0},
      {"version F5", file(0xF5, nr), false, "DBFNTX/1012", true, true, 0},
      {"header cut", std::string("\x03\x7e\x01", 3), false, "DBFNTX/1010", true, true, 0},
      {"empty file", std::string(), false, "DBFNTX/1010", true, true, 0},
      {"descriptors cut", file(0x03, nr, 32 + 64 + 2).substr(0, 50), false, "DBFNTX/1012", true, true, 0},
      {"header length past the end", file(0x03, nr, 60000), false, "DBFNTX/1012", true, true, 0},
      {"header length 0", file(0x03, nr, 0x10000), false, "DBFNTX/1012", true, true, 0},
      {"header length inside the header", file(0x03, "", 31), false, "DBFNTX/1012", true, true, 0},
      {"file ends before the descriptors' end mark", file(0x03, nr).substr(0, 64), false, "DBFNTX/1012", true, true, 0},
      {"file ends inside a header without fields", file(0x03, "", 44).substr(0, 33), false, "DBFNTX/1012", true, true,
       0},
      // The descriptors and their end mark must lie within the header.
      {"header length with no room for the end mark", file(0x03, nr, 32 + 32), false, "DBFNTX/1012", true, true, 0},
      {"header length ending on a descriptor where the end mark belongs",
       file(0x03, nr + descriptorBytes("B", 'C', 2, 0), 32 + 32 + 1), false, "DBFNTX/1012", true, true, 0},
      {"header length inside the last descriptor", file(0x03, nr + descriptorBytes("B", 'C', 2, 0), 32 + 48), false,
       "DBFNTX/1012", true, true, 0},
      {"header of 32 + 32n + 1, the records right after the end mark",
       headerBytes(0x03, 2020, 1, 1, 0, 32 + 32 + 1, 0) + nr + "\x0D" + " ab\x1A", false, "", false, false, 4},
      {"empty name", file(0x03, descriptorBytes("", 'C', 3, 0)), false, "DBFNTX/1012", false, true, 0},
      {"blank name", file(0x03, descriptorBytes("  ", 'C', 3, 0)), false, "DBFNTX/1012", false, true, 0},
      {"unknown type", file(0x03, descriptorBytes("X", 'B', 8, 0)), false, "DBFNTX/1012", false, true, 0},
      {"binary date", file(0x03, descriptorBytes("X", 'D', 4, 0)), false, "DBFNTX/1012", false, true, 0},
      {"record too long",
       file(0x03, descriptorBytes("A", 'C', 0xFF, 0xFF) + descriptorBytes("B", 'C', 2, 0)), false,
       "DBFNTX/1012", false, true, 0},
      {"memo field", file(0x03, descriptorBytes("M", 'M', 10, 0)), true, "", false, false, 11},
      {"logical of odd length", file(0x03, descriptorBytes("L", 'L', 9, 0), 0, " T\x1A"), false, "", false, false, 2},
      {"wide character field", file(0x03, descriptorBytes("W", 'C', 0x2C, 1)), false, "", false, false, 301},
      {"no fields", file(0x03, "", 0, "  "), false, "", false, false, 1},
      {"name with lead blanks", file(0x03, descriptorBytes(" \tab c", 'C', 3, 0)), false, "", false, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    dir.write("x.dbf", c.bytes);
    ::unlink("x.dbt");
    if (c.withMemo) dir.write("x.dbt", memoHeader);
    bool ok = use("x");
    EXPECT_EQ(ok, c.error.empty());
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << code(errors.front());
      EXPECT_EQ(A().current().table->recordLength(), c.reclen);
    } else {
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(code(errors[0]), c.error);
      EXPECT_EQ(errors[0].canRetry, c.retry);
      EXPECT_EQ(errors[0].canDefault, c.dflt);
      EXPECT_EQ(errors[0].fileName, c.error == "DBFNTX/1002" ? "x.dbt" : "x.dbf");
      EXPECT_FALSE(A().current().used());
    }
    qb::DBCLOSEALL(rt);
    // Opened as the results table is (the run stops without it), every
    // damage, a file cut inside its header too, is the corruption error
    // with Retry alone. The memo file's own error stays its own.
    errors.clear();
    bool opened = false;
    try {
      opened = qb::DBUSEAREA(rt, false, "x", std::nullopt, {.onDamage = qb::OnDamage::Stop});
    } catch (const qb::Unwind&) {
      rt.quitRequested = false;  // Quit, where Default is not offered
    }
    EXPECT_EQ(opened, c.error.empty());
    if (c.error == "DBFNTX/1002") {
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(code(errors[0]), c.error);
    } else if (!c.error.empty()) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(code(errors[0]), "DBFNTX/1012");
      EXPECT_EQ(errors[0].description, "Corruption detected");
      EXPECT_EQ(errors[0].fileName, "x.dbf");
      EXPECT_EQ(errors[0].osCode, 0);
      EXPECT_TRUE(errors[0].canRetry);
      EXPECT_FALSE(errors[0].canDefault);
    }
    qb::DBCLOSEALL(rt);
    EXPECT_EQ(fileBytes("x.dbf"), c.bytes) << "the file is never changed by an open";
  }
  ASSERT_TRUE(use("x"));
  EXPECT_EQ(qb::FIELDNAME(rt, 1), "AB C");
  qb::DBCLOSEALL(rt);
  // Rows right after an end mark that ends the header are read from there.
  dir.write("x.dbf", headerBytes(0x03, 2020, 1, 1, 2, 65, 4) + nr + "\x0D" + " ab " + " cd \x1A");
  ASSERT_TRUE(use("x"));
  EXPECT_EQ(qb::RECCOUNT(rt), 2);
  qb::DBGOTO(rt, Value(2));
  EXPECT_EQ(field("NR").text(), "cd ");
}

TEST_F(DbfTableTest, HeaderRewriteNormalisesVersionAndByte28) {
  std::string f = headerBytes(0x07, 2001, 2, 3, 0, 66, 4) + descriptorBytes("NR", 'C', 3, 0) +
                  std::string("\x0D\x00\x1A", 3);
  f[12] = 'k';
  f[28] = 0x03;
  f[30] = 'z';
  dir.write("v.dbf", f);
  ASSERT_TRUE(use("v"));
  qb::DBAPPEND(rt);
  qb::DBCLOSEALL(rt);
  std::string b = fileBytes("v.dbf");
  int y, m, d;
  today(y, m, d);
  EXPECT_EQ(uint8_t(b[0]), 0x03);
  EXPECT_EQ(uint8_t(b[1]), (y - 1900) & 0xFF);
  EXPECT_EQ(b[4], 1);
  EXPECT_EQ(b[12], 'k');
  EXPECT_EQ(b[28], 0x01);
  EXPECT_EQ(b[30], 'z');
  EXPECT_EQ(b.size(), 66u + 4 + 1);
}

TEST_F(DbfTableTest, PackWithoutDeletionsLeavesTheFileAsItWas) {
  createFilled("p", {{"nr", 'C', 3, 0}}, {{Value("a")}, {Value("b")}});
  std::string f = fileBytes("p.dbf");
  f[1] = 90;  // an old date shows that the header was not rewritten
  f += "jn";  // with the end mark, less than a row
  dir.write("p.dbf", f);
  A().finish();  // the commits of the writes so far
  auto fs = std::make_shared<FaultyFiles>();
  rt.fileSystem = fs;
  ASSERT_TRUE(use("p"));
  qb::__DBPACK(rt);
  qb::DBCLOSEALL(rt);
  A().finish();
  EXPECT_EQ(fileBytes("p.dbf"), f);
  // Not a byte written, the file not cut, nothing to commit.
  EXPECT_EQ(fs->calls(FaultyFiles::Write, "p.dbf"), 0);
  EXPECT_EQ(fs->calls(FaultyFiles::Truncate, "p.dbf"), 0);
  EXPECT_EQ(fs->calls(FaultyFiles::Commit, "p.dbf"), 0);
}

// A header whose record length disagrees with the fields (one byte changed
// by another program): the records read by the fields, and every change is
// refused with "Corruption detected" before a byte is written. A type letter
// that no record length can follow fails the open.
TEST_F(DbfTableTest, RecordLengthThatDisagreesWithTheFieldsIsNeverWritten) {
  // Enough rows for at least one of the longer records read by the changed fields.
  std::vector<std::vector<Value>> rows;
  for (int r = 0; r < 80; ++r) rows.push_back({Value(r ? "row" : "first"), Value(num(0.25 * r, 6)), Value(r)});
  createFilled("res", {{"name", 'C', 10, 0}, {"rao", 'N', 8, 6}, {"ntot", 'N', 4, 0}}, rows);
  const std::string good = fileBytes("res.dbf");
  ASSERT_EQ(good[10], 23);
  // The count in the header is the one the changed fields give, as a
  // program that changed them would leave it: the rows by them are whole.
  struct Change {
    const char* what;
    size_t at;
    char to;
    uint32_t rows;          // whole rows by the changed fields
    std::string openError;  // "" when the table opens
  } changes[] = {
      {"a field length", 64 + 16, 9, 80 * 23 / 24, ""},
      {"numeric to character (the decimals become the high length byte)", 64 + 11, 'C', 80 * 23 / (23 + 6 * 256),
       ""},
      {"numeric to logical", 96 + 11, 'L', 80 * 23 / 20, ""},
      {"the record length itself", 10, 24, 80, ""},
      {"an unknown type letter", 64 + 11, 'X', 80, "DBFNTX/1012"},
      {"numeric to memo, without a memo file", 64 + 11, 'M', 80, "DBFNTX/1002"},
  };
  struct Step {
    const char* what;
    std::function<void()> run;
  } steps[] = {
      {"append", [&] { EXPECT_FALSE(qb::DBAPPEND(rt)); }},
      {"field store", [&] { qb::putFieldByName(rt, "NAME", Value("x")); }},
      {"delete", [&] { qb::DBDELETE(rt); }},
      {"pack", [&] { qb::__DBPACK(rt); }},
      {"header write", [&] { A().current().table->writeHeader(rt); }},
      {"appended copies", [&] { EXPECT_FALSE(A().current().table->appendRecords(rt, reinterpret_cast<const uint8_t*>(good.data()) + 130, 1)); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::string changed = good;
    changed[c.at] = c.to;
    changed.replace(4, 4, le32(c.rows));
    dir.write("res.dbf", changed);
    errors.clear();
    answers = "";
    auto open = [&] { return qb::DBUSEAREA(rt, false, "res", std::nullopt); };
    if (!c.openError.empty()) {
      EXPECT_FALSE(open());
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(code(errors[0]), c.openError);
    } else {
      ASSERT_TRUE(open());
      EXPECT_TRUE(A().current().table->lengthMismatch());
      const int64_t count = qb::RECCOUNT(rt);
      ASSERT_EQ(count, c.rows);
      EXPECT_EQ(field("NAME").text().substr(0, 5), "first");
      for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        errors.clear();
        qb::DBGOTO(rt, Value(1));
        s.run();  // Default
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(code(errors[0]), "DBFNTX/1012");
        EXPECT_EQ(errors[0].description, "Corruption detected");
        EXPECT_EQ(errors[0].fileName, "res.dbf");
        EXPECT_TRUE(errors[0].canDefault);
        EXPECT_FALSE(errors[0].canRetry);
      }
      EXPECT_EQ(qb::RECCOUNT(rt), count);
      qb::DBCLOSEALL(rt);
    }
    EXPECT_EQ(fileBytes("res.dbf"), changed);
  }
}

TEST_F(DbfTableTest, PackRemovesDeletedRecords) {
  createFilled("p", {{"nr", 'C', 3, 0}}, {{Value("a")}, {Value("b")}, {Value("c")}, {Value("d")}});
  std::string f = fileBytes("p.dbf");
  f[1] = 90;
  dir.write("p.dbf", f);
  ASSERT_TRUE(use("p"));
  qb::DBGOTO(rt, Value(1));
  qb::DBDELETE(rt);
  qb::DBGOTO(rt, Value(3));
  qb::DBDELETE(rt);
  qb::__DBPACK(rt);
  EXPECT_EQ(qb::RECCOUNT(rt), 2);
  EXPECT_EQ(qb::RECNO(rt), 1);
  EXPECT_EQ(field("NR").text(), "b  ");
  qb::DBCLOSEALL(rt);
  std::string b = fileBytes("p.dbf");
  int y, m, d;
  today(y, m, d);
  EXPECT_EQ(uint8_t(b[1]), (y - 1900) & 0xFF);
  EXPECT_EQ(b[4], 2);
  EXPECT_EQ(b.substr(66), std::string(" b   d  \x1A"));
}

TEST_F(DbfTableTest, PackOfAllDeletedLeavesAnEmptyTable) {
  createFilled("p", {{"nr", 'C', 3, 0}, {"n", 'N', 2, 0}}, {{Value("a"), Value(1)}, {Value("b"), Value(2)}});
  std::string f = fileBytes("p.dbf");
  f[1] = 90;
  dir.write("p.dbf", f);
  ASSERT_TRUE(use("p"));
  qb::DBEVAL(rt, [&] { qb::DBDELETE(rt); });
  qb::__DBPACK(rt);
  EXPECT_TRUE(qb::EOF_(rt));
  EXPECT_TRUE(qb::BOF(rt));
  qb::DBCLOSEALL(rt);
  int y, m, d;
  today(y, m, d);
  std::string want = headerBytes(0x03, y, m, d, 0, 98, 6) + f.substr(32, 64) + std::string("\x0D\x00\x1A", 3);
  EXPECT_EQ(hex(fileBytes("p.dbf")), hex(want));
}

TEST_F(DbfTableTest, ReadOnlyAndSharedTablesRefuseChanges) {
  createFilled("t", {{"nr", 'C', 3, 0}}, {{Value("a")}});
  std::string before = fileBytes("t.dbf");
  ASSERT_TRUE(use("t", true));
  struct Step {
    const char* what;
    std::function<void()> run;
  } steps[] = {
      {"store", [&] { qb::putFieldByName(rt, "NR", Value("x")); }},
      {"delete", [&] { qb::DBDELETE(rt); }},
      {"append", [&] { qb::DBAPPEND(rt); }},
      {"pack", [&] { qb::__DBPACK(rt); }},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.what);
    errors.clear();
    EXPECT_THROW(s.run(), qb::Unwind);  // Quit is the only choice
    rt.quitRequested = false;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(code(errors[0]), "DBFNTX/1025");
    EXPECT_EQ(errors[0].description, "Write not allowed");
    EXPECT_FALSE(errors[0].canRetry || errors[0].canDefault);
  }
  qb::DBCLOSEALL(rt);
  errors.clear();
  ASSERT_TRUE(qb::DBUSEAREA(rt, false, "t", std::nullopt, {.shared = true}));
  EXPECT_THROW(qb::__DBPACK(rt), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1023");
  EXPECT_EQ(errors[0].description, "Exclusive required");
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(fileBytes("t.dbf"), before);
}

TEST_F(DbfTableTest, FailedCreationKeepsTheExistingFile) {
  dir.write("keep.dbf", "precious");
  std::vector<qb::FieldDescriptor> many(2047);
  for (size_t i = 0; i < many.size(); ++i) {
    many[i].name = "F" + std::to_string(i);
    many[i].type = 'C';
    many[i].length = 1;
  }
  EXPECT_THROW(qb::DbfTable::create(rt, "keep", many), qb::Unwind);  // Quit is the only choice
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1021");
  EXPECT_EQ(errors[0].description, "Create error");
  EXPECT_EQ(errors[0].fileName, "keep");

  errors.clear();
  EXPECT_THROW(qb::DbfTable::create(rt, "keep", defs({{"a", 'C', 1, 0}, {"b", 'X', 1, 0}})), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1020");
  EXPECT_EQ(errors[0].genCode, 20);

  errors.clear();
  EXPECT_FALSE(qb::DbfTable::create(rt, "keep", defs({{"a", 'C', 65000, 0}, {"b", 'C', 600, 0}})));
  EXPECT_FALSE(qb::DbfTable::create(rt, "keep", defs({{"", 'C', 1, 0}})));
  EXPECT_TRUE(errors.empty()) << "silent failures";
  EXPECT_EQ(fileBytes("keep.dbf"), "precious");
}

// Made only where no table stands: a new file at its name (through a link
// to a missing file, the file the link names, the link staying), also in
// place of an empty file; any other file there stays as it is, and the
// creation fails without a message. The new file has the bytes of any new
// table, and no hidden file is left beside it.
TEST_F(DbfTableTest, CreatedWholeOnlyWhereNoTableStands) {
  const auto fields = defs({{"nr", 'C', 8, 0}, {"aunr", 'N', 4, 0}});
  ASSERT_TRUE(qb::DbfTable::create(rt, "model", fields));
  const std::string made = fileBytes("model.dbf");
  ::mkdir("out", 0755);
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string at;  // the file the table is (or is not) made in
    bool created;
  };
  std::vector<Case> cases;
  for (const qbtest::NameStart& start : qbtest::nameStarts())
    cases.push_back({start.what, [&start] { start.make("t.dbf", "out/t.dbf"); }, start.at("t.dbf", "out/t.dbf"), true});
  cases.push_back({"a table there", [&] { dir.write("t.dbf", "a table"); }, "t.dbf", false});
  cases.push_back({"a link to a table", [&] {
                     dir.write("out/t.dbf", "a table");
                     ASSERT_EQ(::symlink("out/t.dbf", "t.dbf"), 0);
                   },
                   "out/t.dbf", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink("t.dbf");
    ::unlink("out/t.dbf");
    c.make();
    const std::string before = dir.exists(c.at) ? fileBytes(c.at) : "";
    auto t = qb::DbfTable::create(rt, "t", fields, {.create = qb::CreateMode::IfAbsent});
    EXPECT_EQ(t != nullptr, c.created);
    if (t) {
      EXPECT_EQ(t->recordCount(), 0u);
      t->close(rt);
      EXPECT_EQ(fileBytes(c.at), made);
    } else {
      EXPECT_EQ(fileBytes(c.at), before);
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(hiddenIn(".") + hiddenIn("out"), "");
  }
}

TEST_F(DbfTableTest, CreateErrorOffersRetryAndDefault) {
  create("busy", {{"a", 'C', 1, 0}});
  answers = "RD";
  EXPECT_FALSE(qb::DbfTable::create(rt, "busy", defs({{"a", 'C', 1, 0}})));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1004");
  EXPECT_EQ(errors[0].osCode, 32);
  EXPECT_EQ(errors[0].fileName, "busy.dbf");
  EXPECT_TRUE(errors[0].canRetry && errors[0].canDefault);
  EXPECT_EQ(errors[1].tries, 2);
}

TEST_F(DbfTableTest, PermissionProblemIsNotASharingConflict) {
  createFilled("ro", {{"a", 'C', 1, 0}}, {});
  ASSERT_EQ(::chmod("ro.dbf", 0444), 0);
  answers = "D";
  EXPECT_FALSE(use("ro"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1001");
  EXPECT_EQ(errors[0].description, "Open error");
  EXPECT_EQ(errors[0].fileName, "ro.dbf");
  EXPECT_EQ(errors[0].osCode, 5);
  EXPECT_FALSE(rt.netErr);
}

TEST_F(DbfTableTest, MissingFileOpenErrorRetriesAndDefaults) {
  answers = "RD";
  EXPECT_FALSE(use("nothere"));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1001");
  EXPECT_EQ(errors[0].genCode, 21);
  EXPECT_EQ(errors[0].osCode, 2);
  EXPECT_EQ(errors[0].fileName, "nothere.dbf");
  EXPECT_FALSE(A().current().used());
}

// Tables of a large import pass 4 GB: offsets must not wrap.
TEST_F(DbfTableTest, OffsetsBeyondFourGigabytes) {
  createFilled("big", {{"a", 'C', 60000, 0}, {"b", 'C', 4, 0}}, {});
  std::string head = fileBytes("big.dbf");
  head.pop_back();
  const int64_t reclen = 60005, records = 80000;  // 4.8 GB, sparse
  head.replace(4, 4, le32(uint32_t(records)));
  dir.write("big.dbf", head);
  int fd = ::open("big.dbf", O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, int64_t(head.size()) + reclen * records), 0);
  ASSERT_EQ(::pwrite(fd, " ", 1, int64_t(head.size())), 1);  // the first row's deletion flag
  ::close(fd);
  ASSERT_TRUE(use("big"));
  ASSERT_EQ(qb::RECCOUNT(rt), records);
  qb::DBGOTO(rt, Value(int64_t(records)));
  qb::putFieldByName(rt, "B", Value("last"));
  qb::DBCLOSEALL(rt);
  fd = ::open("big.dbf", O_RDONLY);
  char tail[5] = {};
  int64_t at = int64_t(head.size()) + reclen * (records - 1) + 1 + 60000;
  ASSERT_EQ(::pread(fd, tail, 4, at), 4);
  ::close(fd);
  EXPECT_EQ(std::string(tail), "last");
  ::unlink("big.dbf");
}

}  // namespace
