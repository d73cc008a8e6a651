// Structure-extended tables, table creation from definitions and rows, the
// normalisation of names, types and lengths, and the keep-open rules.
#include <cstdio>
#include <cstdlib>

#include "tables/structure.h"
#include "tables/table_fixture.h"

using namespace qbtest;
using qb::Value;

namespace {

// One row of a structure-extended table, with the four FIELD_* values and a deleted mark; a Nil
// len or dec is not written at all.
struct Row {
  std::string name;
  std::string type;
  Value len;  // Nil: left blank
  Value dec;
  bool deleted = false;
};

class StructureTest : public TableTest {
 protected:
  // Writes a structure-extended table `name` with the given rows, closed.
  void structTable(const std::string& name, const std::vector<Row>& rows) {
    // __DBCREATE given only a name makes the empty structure-extended table and leaves it open in
    // the current area, so the appends below go into it.
    ASSERT_TRUE(qb::__DBCREATE(rt, name));
    for (const Row& r : rows) {
      ASSERT_TRUE(qb::DBAPPEND(rt));
      qb::putFieldByName(rt, "FIELD_NAME", Value(r.name));
      qb::putFieldByName(rt, "FIELD_TYPE", Value(r.type));
      if (!r.len.isNil()) qb::putFieldByName(rt, "FIELD_LEN", r.len);
      if (!r.dec.isNil()) qb::putFieldByName(rt, "FIELD_DEC", r.dec);
      // The row is marked deleted only after its values are put; TableFromRows shows such a row
      // still turns into a field.
      if (r.deleted) qb::DBDELETE(rt);
    }
    // Closing every area writes the file, so it can be read as bytes or used as the source of a
    // later __DBCREATE.
    qb::DBCLOSEALL(rt);
  }

  // "NAME T len dec" per field of the current table.
  std::vector<std::string> structure() {
    std::vector<std::string> out;
    for (const qb::FieldDef& d : qb::DBSTRUCT(rt))
      out.push_back(d.name + " " + d.type + " " + std::to_string(d.length) + " " + std::to_string(d.decimals));
    return out;
  }

  // The rows of a structure-extended table file, as "NAME|T|len|dec".
  std::vector<std::string> rowsOf(const std::string& name) {
    std::vector<std::string> out;
    EXPECT_TRUE(use(name));
    while (!qb::EOF_(rt)) {
      // The name keeps its blank fill to 10 characters, as in "NR        ".
      std::string n = field("FIELD_NAME").text();
      out.push_back(n + "|" + field("FIELD_TYPE").text() + "|" +
                    std::to_string(field("FIELD_LEN").number().i) + "|" +
                    std::to_string(field("FIELD_DEC").number().i));
      qb::DBSKIP(rt);
    }
    qb::DBCLOSEALL(rt);
    return out;
  }
};

TEST_F(StructureTest, EmptyStructureTableIsLeftOpen) {
  qb::DBSELECTAREA(rt, Value("3"));
  ASSERT_TRUE(qb::__DBCREATE(rt, "temp"));
  EXPECT_EQ(A().currentNumber(), 3);
  EXPECT_EQ(A().current().alias, "TEMP");
  EXPECT_TRUE(qb::EOF_(rt));
  EXPECT_EQ(structure(), (std::vector<std::string>{"FIELD_NAME C 10 0", "FIELD_TYPE C 1 0", "FIELD_LEN N 3 0",
                                                   "FIELD_DEC N 3 0"}));
  // 18 = 1 deletion byte + 10 + 1 + 3 + 3.
  EXPECT_EQ(A().current().table->recordLength(), 18);
  qb::DBCLOSEALL(rt);
  // A 32-byte header, one 32-byte descriptor per field, then three bytes: 32 + 128 + 3 = 163 with
  // no records.
  EXPECT_EQ(fileBytes("temp.dbf").size(), 32u + 4 * 32 + 3);
}

// Rows as the procedures write them: lower-case names and letters, FIELD_DEC
// never set, FIELD_LEN blank on memo rows, a deleted row still counting.
TEST_F(StructureTest, TableFromRows) {
  // Types may be lower case, and the deleted row " a b " (C, len 10, dec 2) still becomes a field.
  structTable("temp", {{"nr", "c", Value(8), Value()},
                       {"aunr", "n", Value(4), Value()},
                       {"ab", "m", Value(), Value()},
                       {" a b ", "C", Value(10), Value(2), true},
                       {"x", "n", Value(6), Value(2)}});
  std::string before = fileBytes("temp.dbf");
  qb::DBSELECTAREA(rt, Value("2"));
  ASSERT_TRUE(qb::__DBCREATE(rt, "out", "temp"));
  EXPECT_EQ(A().currentNumber(), 2);
  EXPECT_EQ(A().current().alias, "OUT");
  EXPECT_TRUE(qb::EOF_(rt));
  EXPECT_EQ(qb::RECCOUNT(rt), 0);
  // For C, the length becomes len + 256 * dec with decimals 0, so 10 + 2 * 256 = 522; " a b " is
  // trimmed and upper-cased but keeps its inner blank, and the memo gets 10 although FIELD_LEN was
  // blank.
  EXPECT_EQ(structure(), (std::vector<std::string>{"NR C 8 0", "AUNR N 4 0", "AB M 10 0", "A B C 522 0",
                                                   "X N 6 2"}));
  qb::DBCLOSEALL(rt);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(fileBytes("temp.dbf"), before);  // the source stays as it was
  std::string b = fileBytes("out.dbf");
  // With a memo field the file begins with 0x83 and an out.dbt is made beside it.
  EXPECT_EQ(uint8_t(b[0]), 0x83);
  EXPECT_TRUE(dir.exists("out.dbt"));
  // The 522 field: low byte 10, high byte 2.
  EXPECT_EQ(b.substr(32 + 3 * 32, 4), std::string("A B\0", 4));
  EXPECT_EQ(uint8_t(b[32 + 3 * 32 + 16]), 10);
  EXPECT_EQ(uint8_t(b[32 + 3 * 32 + 17]), 2);
}

TEST_F(StructureTest, LongCharacterFieldRoundTrip) {
  structTable("temp", {{"nr", "C", Value(8), Value()}, {"big", "C", Value(10), Value(2)}});
  ASSERT_TRUE(qb::__DBCREATE(rt, "big", "temp"));
  // Writing the structure back splits the 522 into FIELD_LEN 10 and FIELD_DEC 2 again.
  ASSERT_TRUE(qb::__DBCOPYXSTRUCT(rt, "back"));
  EXPECT_EQ(structure(), (std::vector<std::string>{"NR C 8 0", "BIG C 522 0"}));
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(rowsOf("back"), (std::vector<std::string>{"NR        |C|8|0", "BIG       |C|10|2"}));
}

// One row per case, through the rows of a structure table.
TEST_F(StructureTest, TypeAndLengthRules) {
  struct Case {
    const char* type;
    int len, dec;
    const char* want;  // nullptr: "Argument error" and no file
  } cases[] = {
      {"D", 5, 0, "F D 8 0"},     {"L", 7, 3, "F L 1 0"},      {"C", 5, 2, "F C 517 0"},
      {"m", 0, 0, "F M 10 0"},    {"N", 12, 4, "F N 12 4"},    {"f", 9, 2, "F F 9 2"},
      {"N", 255, 0, "F N 255 0"}, {"C", 0, 0, "F C 0 0"},      {"N", 300, 0, nullptr},
      {" ", 5, 0, nullptr},       {"X", 5, 0, nullptr},        {"F", 256, 0, nullptr},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.len) + " " + std::to_string(c.dec));
    errors.clear();
    // Each case gets its own pair of names (s0/o0, s1/o1, ...), so the check that no output file
    // exists never sees one left by an earlier case.
    std::string src = "s" + std::to_string(k), out = "o" + std::to_string(k++);
    structTable(src, {{"f", c.type, Value(c.len), Value(c.dec)}});
    if (c.want) {
      EXPECT_TRUE(qb::__DBCREATE(rt, out, src));
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(structure(), std::vector<std::string>{c.want});
    } else {
      // The argument error offers Quit only.
      EXPECT_THROW(qb::__DBCREATE(rt, out, src), qb::Unwind);
      // Cleared after the Quit-only error so the next case starts with quitRequested false.
      rt.quitRequested = false;
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(code(errors[0]), "DBCMD/1014");
      EXPECT_EQ(errors[0].description, "Argument error");
      EXPECT_EQ(errors[0].operation, "DBCREATE");
      EXPECT_FALSE(errors[0].canRetry || errors[0].canDefault);
      EXPECT_FALSE(dir.exists(out + ".dbf"));
      EXPECT_FALSE(A().current().used());
    }
    qb::DBCLOSEALL(rt);
  }
}

TEST_F(StructureTest, DefinitionNormalisation) {
  std::string longName(70, 'q');
  // The definitions are trimmed of blanks, tabs, CR and LF and upper-cased; "character" counts as
  // C. Unlike structure rows, a C field's decimals here do not add to the length: C 5 3 gives C 5
  // 0. 65536 + 7 comes out as 7, and negative numbers give 0.
  ASSERT_TRUE(qb::DBCREATE(rt, "n",
                           {{" \t\r\nab c  ", "character", 5, 3},
                            {longName, "N", 65536 + 7, 2},
                            {"neg", "C", -4, -1},
                            {"ab d", "c", 1, 0}},
                           false));
  // The area knows the whole (63-character) name; the file keeps 10.
  EXPECT_EQ(structure(), (std::vector<std::string>{"AB C C 5 0", std::string(63, 'Q') + " N 7 2", "NEG C 0 0",
                                                   "AB D C 1 0"}));
  qb::DBCLOSEALL(rt);
  ASSERT_TRUE(use("n"));
  // Once reopened from the file, the long name is cut to its 10 stored characters.
  EXPECT_EQ(structure(), (std::vector<std::string>{"AB C C 5 0", "QQQQQQQQQQ N 7 2", "NEG C 0 0", "AB D C 1 0"}));
}

// A failed creation leaves an existing file of the same name as it was.
TEST_F(StructureTest, FailedCreationLeavesNoFileAndKeepsAnOldOne) {
  struct Case {
    const char* name;
    std::vector<qb::FieldDef> defs;
    bool message;
  } cases[] = {
      {"blank name", {{"a", "C", 1, 0}, {"   ", "C", 1, 0}}, false},
      {"bad letter", {{"a", "C", 1, 0}, {"b", "", 1, 0}}, true},
      {"numeric too long", {{"a", "C", 1, 0}, {"b", "N", 256, 0}}, true},
      {"record too long", {{"a", "C", 65000, 0}, {"b", "C", 535, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    auto fails = [&](const char* name) {
      if (c.message) {
        EXPECT_THROW(qb::DBCREATE(rt, name, c.defs, false), qb::Unwind);  // Quit only
        rt.quitRequested = false;
      } else {
        // These cases fail quietly: DBCREATE returns false and raises no error.
        EXPECT_FALSE(qb::DBCREATE(rt, name, c.defs, false));
      }
    };
    fails("new");
    EXPECT_FALSE(dir.exists("new.dbf"));
    // An existing file with known bytes, so the test can see that the failed creation leaves it as
    // it was.
    dir.write("old.dbf", "precious");
    fails("old");
    EXPECT_EQ(fileBytes("old.dbf"), "precious");
    // Each failing call with a message raises exactly one error, two in all for "new" and "old".
    EXPECT_EQ(errors.size(), c.message ? 2u : 0u);
    EXPECT_FALSE(A().current().used());
  }
  // The longest record that fits is created.
  EXPECT_TRUE(qb::DBCREATE(rt, "new", {{"a", "C", 65000, 0}, {"b", "C", 534, 0}}));
  EXPECT_TRUE(dir.exists("new.dbf"));
}

// Two fields that the file would keep under one name (its first 10
// characters, upper case) are refused before any file is touched.
TEST_F(StructureTest, ANameTwiceIsACreateError) {
  struct Case {
    const char* what;
    std::vector<qb::FieldDef> defs;
    bool fromRows;     // through the rows of a structure table
    const char* twice;  // nullptr: created
  } cases[] = {
      {"one name twice", {{"label", "C", 20, 0}, {"x", "N", 3, 0}, {"label", "c", 60, 0}}, false, "LABEL"},
      {"from rows, as the portfolio adds its label", {{"sc", "C", 9, 0}, {"label", "c", 20, 0}, {"label", "c", 60, 0}},
       true, "LABEL"},
      {"differing in case only", {{"Label", "C", 1, 0}, {"LABEL", "C", 1, 0}}, false, "LABEL"},
      {"equal in the first 10", {{"abcdefghijk", "C", 1, 0}, {"abcdefghijz", "N", 2, 0}}, false, "ABCDEFGHIJ"},
      {"trailing blanks", {{"ab   ", "C", 1, 0}, {" ab", "C", 1, 0}}, false, "AB"},
      {"blanks where the file cuts", {{"ab", "C", 1, 0}, {"ab        x", "C", 1, 0}}, false, "AB"},
      {"distinct", {{"label", "C", 1, 0}, {"label2", "C", 1, 0}, {"abcdefghi", "C", 1, 0}, {"abcdefghij", "C", 1, 0}},
       false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto make = [&] {
      if (!c.fromRows) return qb::DBCREATE(rt, "t", c.defs, false);
      std::vector<Row> rows;
      // Rows built from the definitions leave FIELD_DEC unset, as the procedures do.
      for (const qb::FieldDef& d : c.defs) rows.push_back({d.name, d.type, Value(d.length), Value()});
      structTable("rows", rows);
      return qb::__DBCREATE(rt, "t", "rows");
    };
    errors.clear();
    if (!c.twice) {
      EXPECT_TRUE(make());
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(A().current().table->fieldCount(), c.defs.size());
      qb::DBCLOSEALL(rt);
      continue;
    }
    // No file made where none stood, none truncated where one stands.
    for (bool old : {false, true}) {
      if (old) dir.write("t.dbf", "precious");
      errors.clear();
      EXPECT_THROW(make(), qb::Unwind);  // Quit is the only choice
      rt.quitRequested = false;
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(code(errors[0]), "DBFNTX/1020");
      EXPECT_EQ(errors[0].genCode, qb::gen::Create);
      EXPECT_EQ(errors[0].description, "Create error (field " + std::string(c.twice) + " named twice)");
      EXPECT_EQ(errors[0].fileName, "t.dbf");
      // The error names the target file and gives the duplicated name as its operation.
      EXPECT_EQ(errors[0].operation, c.twice);
      EXPECT_FALSE(errors[0].canRetry || errors[0].canDefault);
      if (old) EXPECT_EQ(fileBytes("t.dbf"), "precious");
      else EXPECT_FALSE(dir.exists("t.dbf"));
      EXPECT_FALSE(A().current().used());
    }
    // Removes t.dbf so that the next case's check for no file starts clean.
    std::remove(dir.file("t.dbf").c_str());
  }
}

TEST_F(StructureTest, BlankNameRowMakesNoTable) {
  // A row whose name is all blanks makes __DBCREATE return false with no error raised and no file
  // written.
  structTable("temp", {{"a", "C", Value(3), Value()}, {"          ", "C", Value(3), Value()}});
  EXPECT_FALSE(qb::__DBCREATE(rt, "out", "temp"));
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(A().current().used());
  EXPECT_FALSE(dir.exists("out.dbf"));
}

TEST_F(StructureTest, EmptyStructureGivesATableWithoutFields) {
  structTable("temp", {});
  ASSERT_TRUE(qb::__DBCREATE(rt, "none", "temp"));
  EXPECT_TRUE(structure().empty());
  qb::DBCLOSEALL(rt);
  // 35 = 32-byte header + 0x0D + 0x00 + 0x1A, with no field descriptors.
  EXPECT_EQ(fileBytes("none.dbf").size(), 35u);
  EXPECT_EQ(fileBytes("none.dbf").substr(32), std::string("\x0D\x00\x1A", 3));
}

TEST_F(StructureTest, KeepOpenRules) {
  // ta holds two records; area 1 is left on record 2 so the test can check it does not move.
  createFilled("ta", {{"x", 'C', 2, 0}}, {{Value("r1")}, {Value("r2")}});
  createFilled("tb", {{"x", 'C', 2, 0}}, {});
  ASSERT_TRUE(use("ta"));  // area 1
  qb::DBGOTO(rt, Value(2));
  qb::DBSELECTAREA(rt, Value("4"));
  ASSERT_TRUE(use("tb"));

  // Absent: created in a free area and closed; nothing else moves.
  ASSERT_TRUE(qb::DBCREATE(rt, "t1", {{"f", "C", 1, 0}}));
  EXPECT_EQ(A().currentNumber(), 4);
  EXPECT_TRUE(A().current().used());
  EXPECT_FALSE(A().area(2).used());
  EXPECT_EQ(A().area(1).table->recordNumber(), 2u);
  EXPECT_EQ(fileBytes("t1.dbf").size(), 32u + 32 + 3);

  // True: left open in the lowest free area (2), which becomes current.
  ASSERT_TRUE(qb::DBCREATE(rt, "t2", {{"f", "C", 1, 0}}, true, std::string("two")));
  EXPECT_EQ(A().currentNumber(), 2);
  EXPECT_EQ(A().current().alias, "TWO");
  EXPECT_TRUE(qb::EOF_(rt));

  // False: whatever the current area holds is closed; the new table there.
  ASSERT_TRUE(qb::DBCREATE(rt, "t3", {{"f", "C", 1, 0}}, false));
  EXPECT_EQ(A().currentNumber(), 2);
  EXPECT_EQ(A().current().alias, "T3");
  // The table in area 2 was closed to make room for t3, so its alias is gone.
  EXPECT_EQ(A().findAlias("TWO"), nullptr);

  // An alias in use: the file is written but not left open.
  errors.clear();
  // T3 is already the alias of area 2, so DBCMD/1011 is raised and nothing opens in area 3, the
  // lowest free area.
  EXPECT_FALSE(qb::DBCREATE(rt, "t4", {{"f", "C", 1, 0}}, true, std::string("T3")));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBCMD/1011");
  EXPECT_EQ(A().currentNumber(), 2);
  EXPECT_TRUE(dir.exists("t4.dbf"));
  EXPECT_FALSE(A().area(3).used());
}

TEST_F(StructureTest, CreatingAFileInUseIsACreateError) {
  createFilled("busy", {{"x", 'C', 2, 0}}, {{Value("r1")}});
  std::string before = fileBytes("busy.dbf");
  ASSERT_TRUE(use("busy"));
  qb::DBSELECTAREA(rt, Value("2"));
  // The answers are R, which repeats the failing create and so gives the second identical error,
  // then D, after which DBCREATE returns false.
  answers = "RD";
  EXPECT_FALSE(qb::DBCREATE(rt, "busy", {{"f", "C", 1, 0}}, false));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1004");
  EXPECT_EQ(errors[0].description, "Create error");
  EXPECT_EQ(errors[0].fileName, "busy.dbf");
  EXPECT_EQ(errors[0].osCode, 32);
  EXPECT_TRUE(errors[0].canRetry && errors[0].canDefault);
  EXPECT_FALSE(A().current().used());
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(fileBytes("busy.dbf"), before);
}

TEST_F(StructureTest, SourceWithoutAStructureField) {
  createFilled("bad", {{"field_name", 'C', 10, 0}, {"field_type", 'C', 1, 0}, {"field_len", 'N', 3, 0}},
               {{Value("a"), Value("C"), Value(3)}});
  // R retries the missing FIELD_DEC lookup once; Q then quits, which comes out as the Unwind.
  answers = "RQ";
  EXPECT_THROW(qb::__DBCREATE(rt, "out", "bad"), qb::Unwind);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(code(errors[0]), "BASE/1003");
  EXPECT_EQ(errors[0].operation, "FIELD_DEC");
  EXPECT_TRUE(errors[0].canRetry);
  EXPECT_FALSE(errors[0].canDefault);
  EXPECT_FALSE(A().current().used());  // closed before the break goes on
  EXPECT_FALSE(dir.exists("out.dbf"));
}

TEST_F(StructureTest, CopyExtendedStructure) {
  // With no table open, nothing is written and the call returns false.
  EXPECT_FALSE(qb::__DBCOPYXSTRUCT(rt, "x"));  // no table
  EXPECT_FALSE(dir.exists("x.dbf"));
  // The C 300 field comes back in the rows as FIELD_LEN 44 and FIELD_DEC 1, since 300 = 44 + 1 *
  // 256.
  createFilled("t", {{"nr", 'C', 8, 0}, {"v", 'N', 7, 2}, {"ab", 'M', 10, 0}, {"wide", 'C', 300, 0}},
               {{Value("a")}, {Value("b")}});
  ASSERT_TRUE(use("t"));
  qb::DBGOTO(rt, Value(2));
  qb::DBSELECTAREA(rt, Value("2"));
  ASSERT_TRUE(qb::__DBCREATE(rt, "x"));  // alias X, in area 2
  qb::DBSELECTAREA(rt, Value("1"));
  // The new structure table goes to area 3 under the alias of its file name.
  ASSERT_TRUE(qb::__DBCOPYXSTRUCT(rt, "t_str"));
  EXPECT_EQ(A().currentNumber(), 1);
  EXPECT_EQ(qb::RECNO(rt), 2);
  // Area 3 stays free, so the copy was written and closed, and area 1 stays current on record 2.
  EXPECT_FALSE(A().area(3).used());
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(rowsOf("t_str"), (std::vector<std::string>{"NR        |C|8|0", "V         |N|7|2",
                                                        "AB        |M|10|0", "WIDE      |C|44|1"}));
  EXPECT_TRUE(errors.empty());

  // A table with no fields writes nothing.
  ASSERT_TRUE(qb::DBCREATE(rt, "nofields", {}, false));
  // A table with no fields makes __DBCOPYXSTRUCT return false.
  EXPECT_FALSE(qb::__DBCOPYXSTRUCT(rt, "y"));
  EXPECT_FALSE(dir.exists("y.dbf"));
}

TEST_F(StructureTest, CopyStructure) {
  createFilled("t", {{"nr", 'C', 8, 0}, {"v", 'N', 7, 2}, {"ab", 'M', 10, 0}}, {{Value("a")}, {Value("b")}});
  ASSERT_TRUE(use("t"));
  qb::DBGOTO(rt, Value(2));
  qb::__DBCOPYSTRUCT(rt, "all");
  // Names in the list are matched after trimming and case-folding, names not in the table are
  // skipped, and the list's order sets the field order: AB, then NR.
  qb::__DBCOPYSTRUCT(rt, "some", {"ab", "nothere", "NR  "});
  EXPECT_EQ(A().currentNumber(), 1);
  EXPECT_EQ(qb::RECNO(rt), 2);
  // The source table keeps its position and values.
  EXPECT_EQ(field("NR").text(), "b       ");
  qb::DBCLOSEALL(rt);
  ASSERT_TRUE(use("all"));
  EXPECT_EQ(structure(), (std::vector<std::string>{"NR C 8 0", "V N 7 2", "AB M 10 0"}));
  EXPECT_EQ(qb::RECCOUNT(rt), 0);
  ASSERT_TRUE(use("some"));
  EXPECT_EQ(structure(), (std::vector<std::string>{"AB M 10 0", "NR C 8 0"}));
  // Keeping the memo field AB also brings a memo file.
  EXPECT_TRUE(dir.exists("some.dbt"));
}

// An outside reader sees the fields and rows of a table made from rows.
TEST_F(StructureTest, OutsideReaderReadsATableMadeFromRows) {
  // The FIELD_LEN 44 with FIELD_DEC 1 row gives a C field of 300 bytes, while "count" keeps N 6 1.
  structTable("temp", {{"name", "c", Value(12), Value()}, {"count", "n", Value(6), Value(1)},
                       {"wide", "C", Value(44), Value(1)}});
  ASSERT_TRUE(qb::__DBCREATE(rt, "made", "temp"));
  ASSERT_TRUE(qb::DBAPPEND(rt));
  qb::putFieldByName(rt, "NAME", Value("Caf\x82"));
  qb::putFieldByName(rt, "COUNT", Value(qb::Numeric::fraction(12.25, 2)));
  // 299 'w' bytes and a '!' fill all 300 bytes, so the reader must see the full length and '!' as
  // the last character.
  qb::putFieldByName(rt, "WIDE", Value(std::string(299, 'w') + "!"));
  qb::DBCLOSEALL(rt);
  std::string script =
      "import dbfread\n"
      "t = dbfread.DBF('made.dbf', encoding='cp437')\n"
      "print([(f.name, f.type, f.length, f.decimal_count) for f in t.fields])\n"
      "for r in t: print(repr(r['NAME']), r['COUNT'], len(r['WIDE']), r['WIDE'][-1])\n";
  dir.write("check.py", script);
  // The test needs /usr/bin/python3 with the dbfread module installed; the script's output goes to
  // out.txt and is shown if the command fails.
  std::string cmd = "cd '" + dir.path() + "' && /usr/bin/python3 check.py > out.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << fileBytes("out.txt");
  // The reader decodes byte 0x82 as é under cp437, and the value put as 12.25 reads back as 12.3
  // from the N 6 1 field.
  EXPECT_EQ(fileBytes("out.txt"),
            "[('NAME', 'C', 12, 0), ('COUNT', 'N', 6, 1), ('WIDE', 'C', 300, 0)]\n"
            "'Café' 12.3 300 !\n");
}

}  // namespace
