// COPY TO and APPEND FROM: fields matched by name, deleted records kept, the
// raw copy between identical structures, memo texts written anew, the end
// positions and the errors.
#include <cstdlib>

#include "tables/index_orders.h"
#include "tables/structure.h"
#include "tables/table_fixture.h"
#include "tables/transfer.h"

using namespace qbtest;
using qb::Value;

namespace {

class TransferTest : public TableTest {
 protected:
  // The record bytes of a table file (after its header, without the 0x1A).
  std::string records(const std::string& file) {
    std::string b = fileBytes(file);
    size_t hlen = uint8_t(b[8]) | uint8_t(b[9]) << 8;
    return b.substr(hlen, b.size() - hlen - 1);
  }
  std::string column(const char* name) {
    std::string out;
    qb::DBGOTOP(rt);
    while (!qb::EOF_(rt)) {
      Value v = field(name);
      out += (v.isText() ? v.text() : std::to_string(v.number().i)) + (isDeleted() ? "*" : "") + "|";
      qb::DBSKIP(rt);
    }
    return out;
  }
  bool isDeleted() { return A().current().table->isDeleted(rt); }
};

TEST_F(TransferTest, CopyOfAnEmptyTableHasItsStructure) {
  createFilled("src", {{"nr", 'C', 8, 0}, {"v", 'N', 5, 1}, {"wide", 'C', 300, 0}}, {});
  ASSERT_TRUE(use("src"));
  EXPECT_TRUE(qb::__DBCOPY(rt, "dst"));
  EXPECT_TRUE(qb::EOF_(rt));
  EXPECT_TRUE(qb::BOF(rt));
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(fileBytes("dst.dbf"), fileBytes("src.dbf"));
  EXPECT_TRUE(errors.empty());
}

// Identical structures without memo fields: the stored bytes move unchanged,
// deletion flags and a numeric field's own text included.
TEST_F(TransferTest, RawCopyIsByteIdentical) {
  createFilled("src", {{"nr", 'C', 4, 0}, {"v", 'N', 4, 0}, {"ok", 'L', 1, 0}, {"day", 'D', 8, 0}},
               {{Value("a"), Value(1), Value(true), Value(qb::Date{2024, 2, 29})},
                {Value("b"), Value(22)},
                {Value("c"), Value(333)}});
  // A numeric text a field-by-field copy would rewrite, and a deletion.
  std::string b = fileBytes("src.dbf");
  size_t rec2 = b.size() - 1 - 2 * 18;
  b.replace(rec2, 18, "*b   0022 ABCDEFGH");
  dir.write("src.dbf", b);

  ASSERT_TRUE(use("src"));
  qb::DBGOTO(rt, Value(2));
  EXPECT_TRUE(qb::__DBCOPY(rt, "dst"));
  // The source from its top, left at its end.
  EXPECT_TRUE(qb::EOF_(rt));
  EXPECT_FALSE(qb::BOF(rt));
  EXPECT_EQ(qb::RECNO(rt), 4);
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(fileBytes("dst.dbf"), fileBytes("src.dbf"));

  // APPEND FROM between identical structures is raw as well.
  ASSERT_TRUE(use("src"));
  qb::__DBCOPYSTRUCT(rt, "again");
  ASSERT_TRUE(use("again"));
  ASSERT_TRUE(qb::__DBAPP(rt, "dst"));
  EXPECT_EQ(qb::RECNO(rt), 3);
  EXPECT_FALSE(qb::EOF_(rt));
  ASSERT_TRUE(qb::__DBAPP(rt, "dst"));
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(records("again.dbf"), records("src.dbf") + records("src.dbf"));
  EXPECT_TRUE(errors.empty());
}

// With a memo field the copy goes field by field: the texts are written anew
// into the copy's memo file, without the dead space of the source.
TEST_F(TransferTest, MemoTextsAreRewrittenIntoTheTargetMemoFile) {
  create("src", {{"nr", 'C', 3, 0}, {"ab", 'M', 10, 0}});
  auto& t = *A().current().table;
  for (const char* s : {"first", "", "third"}) {
    ASSERT_TRUE(qb::DBAPPEND(rt));
    t.putValue(rt, 1, Value(std::string("n") + char('0' + qb::RECNO(rt))));
    t.putValue(rt, 2, Value(std::string("old text")));
    t.putValue(rt, 2, Value(std::string(s)));
  }
  qb::DBGOTO(rt, Value(3));
  qb::DBDELETE(rt);
  EXPECT_TRUE(qb::__DBCOPY(rt, "dst"));
  qb::DBCLOSEALL(rt);
  ASSERT_TRUE(use("dst"));
  EXPECT_EQ(column("AB"), "first||third*|");
  EXPECT_EQ(column("NR"), "n1 |n2 |n3 *|");
  qb::DBCLOSEALL(rt);
  // Header block, "first" at block 1, "third" at block 2.
  std::string memo = fileBytes("dst.dbt");
  EXPECT_EQ(memo.size(), 1024u + 7);
  EXPECT_EQ(memo.substr(512, 7), "first\x1A\x1A");
  EXPECT_EQ(memo.substr(1024), "third\x1A\x1A");
  EXPECT_EQ(records("dst.dbf"), " n1          1 n2           *n3          2");
}

TEST_F(TransferTest, AppendFromMatchesFieldsByName) {
  createFilled("wc19", {{"sc", 'C', 6, 0}, {"number", 'N', 5, 0}, {"x", 'N', 6, 2}},
               {{Value("ab"), Value(3), Value(qb::Numeric::fraction(1.5, 2))},
                {Value("cd"), Value(40), Value(qb::Numeric::fraction(-2.25, 2))}});
  // The target has an extra field, its own order and a narrower field.
  create("wc19a", {{"label", 'C', 4, 0}, {"x", 'N', 5, 1}, {"sc", 'C', 3, 0}, {"number", 'N', 5, 0}});
  ASSERT_TRUE(qb::DBAPPEND(rt));
  qb::putFieldByName(rt, "LABEL", Value("keep"));
  qb::DBGOTOP(rt);
  ASSERT_TRUE(qb::__DBAPP(rt, "wc19"));
  EXPECT_EQ(qb::RECNO(rt), 3);
  EXPECT_FALSE(qb::EOF_(rt) || qb::BOF(rt) || qb::FOUND(rt));
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(records("wc19a.dbf"), " keep             " "       1.5ab     3" "      -2.3cd    40");
  EXPECT_TRUE(errors.empty());
}

TEST_F(TransferTest, AppendFromLowerCaseHeaderNames) {
  // A table written elsewhere with lower-case names in its descriptors.
  std::string file = headerBytes(0x03, 2020, 1, 2, 2, 32 + 64 + 2, 1 + 3 + 2) + descriptorBytes("code", 'C', 3, 0) +
                     descriptorBytes("n", 'N', 2, 0) + std::string("\x0D\0", 2) + " abc 7 xyz12" + "\x1A";
  dir.write("lower.dbf", file);
  create("t", {{"N", 'N', 2, 0}, {"CODE", 'C', 3, 0}});
  ASSERT_TRUE(qb::__DBAPP(rt, "lower"));
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(records("t.dbf"), "  7abc 12xyz");
}

TEST_F(TransferTest, AppendFromWithNoCommonFieldAppendsNothing) {
  createFilled("other", {{"a", 'C', 3, 0}}, {{Value("x")}});
  createFilled("t", {{"b", 'C', 3, 0}}, {{Value("1")}, {Value("2")}});
  ASSERT_TRUE(use("t"));
  qb::DBGOTO(rt, Value(1));
  EXPECT_FALSE(qb::__DBAPP(rt, "other"));
  EXPECT_EQ(qb::RECCOUNT(rt), 2);
  EXPECT_EQ(qb::RECNO(rt), 1);
  EXPECT_TRUE(errors.empty());
}

// Values that do not suit the target field: the type error leaves the field
// blank, the width error fills it with "*", and the transfer goes on.
TEST_F(TransferTest, FieldErrorsDefaultAndGoOn) {
  createFilled("src", {{"a", 'C', 3, 0}, {"b", 'N', 6, 0}, {"c", 'C', 2, 0}},
               {{Value("abc"), Value(123456), Value("ok")}, {Value("d"), Value(7), Value("k2")}});
  create("t", {{"a", 'N', 3, 0}, {"b", 'N', 3, 0}, {"c", 'C', 2, 0}});
  ASSERT_TRUE(qb::__DBAPP(rt, "src"));
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(records("t.dbf"), "    ***ok" "      7k2");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1020");
  EXPECT_EQ(errors[0].operation, "A");
  EXPECT_EQ(code(errors[1]), "DBFNTX/1021");
  EXPECT_EQ(errors[1].operation, "B");
  EXPECT_EQ(code(errors[2]), "DBFNTX/1020");
}

TEST_F(TransferTest, Errors) {
  // No table in the current area.
  EXPECT_THROW(qb::__DBCOPY(rt, "x"), qb::Unwind);
  rt.quitRequested = false;
  EXPECT_THROW(qb::__DBAPP(rt, "x"), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(code(errors[0]), "DBCMD/2001");
  EXPECT_EQ(errors[0].description, "Workarea not in use");
  EXPECT_EQ(errors[0].operation, "COPY TO");
  EXPECT_EQ(errors[1].operation, "APPEND FROM");
  errors.clear();

  createFilled("t", {{"a", 'C', 3, 0}}, {{Value("x")}});
  createFilled("busy", {{"a", 'C', 3, 0}}, {});
  ASSERT_TRUE(use("t"));
  // A missing source: "Open error" with the system's code; Default gives up.
  EXPECT_FALSE(qb::__DBAPP(rt, "missing"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1001");
  EXPECT_EQ(errors[0].fileName, "missing.dbf");
  EXPECT_EQ(errors[0].osCode, 2);
  EXPECT_TRUE(errors[0].canRetry && errors[0].canDefault);
  EXPECT_EQ(qb::RECCOUNT(rt), 1);

  // A target open elsewhere cannot be created: "Create error", code 32.
  errors.clear();
  qb::DBSELECTAREA(rt, Value("2"));
  ASSERT_TRUE(use("busy"));
  qb::DBSELECTAREA(rt, Value("1"));
  EXPECT_FALSE(qb::__DBCOPY(rt, "busy"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1004");
  EXPECT_EQ(errors[0].osCode, 32);
  EXPECT_EQ(qb::RECNO(rt), 1);
}

// A deleted row survives the copy and goes at the next pack; the copy is a
// table an outside reader takes.
TEST_F(TransferTest, CopyKeepsDeletedRowsAndReadsOutside) {
  createFilled("src", {{"name", 'C', 6, 0}, {"n", 'N', 4, 1}},
               {{Value("one"), Value(1)}, {Value("two"), Value(2)}, {Value("three"), Value(3)}});
  ASSERT_TRUE(use("src"));
  qb::DBGOTO(rt, Value(2));
  qb::DBDELETE(rt);
  ASSERT_TRUE(qb::__DBCOPY(rt, "dst"));
  qb::DBCLOSEALL(rt);
  std::string script =
      "import dbfread\n"
      "t = dbfread.DBF('dst.dbf', encoding='cp437')\n"
      "print([(r['NAME'], r['N']) for r in t], [r['NAME'] for r in t.deleted])\n";
  dir.write("check.py", script);
  std::string cmd = "cd '" + dir.path() + "' && /usr/bin/python3 check.py > out.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << fileBytes("out.txt");
  EXPECT_EQ(fileBytes("out.txt"), "[('one', 1.0), ('three', 3.0)] ['two']\n");
  ASSERT_TRUE(use("dst"));
  qb::__DBPACK(rt);
  EXPECT_EQ(column("NAME"), "one   |three |");
}

// Raw copies larger than one batch of records.
TEST_F(TransferTest, RawCopyWritesInBulk) {
  create("big", {{"k", 'C', 200, 0}, {"n", 'N', 8, 0}});  // 12.5 MB
  auto& t = *A().current().table;
  const int n = 60000;
  for (int i = 1; i <= n; ++i) {
    ASSERT_TRUE(qb::DBAPPEND(rt));
    t.putValue(rt, 1, Value("key" + std::to_string(i)));
    t.putValue(rt, 2, Value(i));
  }
  qb::DBCLOSEALL(rt);
  ASSERT_TRUE(use("big"));
  qb::__DBCOPYSTRUCT(rt, "big2");
  ASSERT_TRUE(qb::__DBCOPY(rt, "big1"));
  ASSERT_TRUE(use("big2"));
  ASSERT_TRUE(qb::__DBAPP(rt, "big"));
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(fileBytes("big1.dbf"), fileBytes("big.dbf"));
  EXPECT_EQ(records("big2.dbf"), records("big.dbf"));
}

}  // namespace

namespace {

qb::KeyBlock fieldKey(qb::Runtime& rt, const char* name) {
  return [&rt, name] {
    Value v;
    qb::getFieldByName(rt, std::string_view(name), v);
    return v;
  };
}

// COPY TO follows the controlling order; APPEND FROM gives every appended
// record its key in the target's open order, raw or field by field.
TEST_F(TransferTest, IndexOrdersOnBothSides) {
  createFilled("src", {{"sc", 'C', 4, 0}, {"n", 'N', 3, 0}},
               {{Value("cc"), Value(1)}, {Value("aa"), Value(2)}, {Value("bb"), Value(3)}});
  ASSERT_TRUE(use("src"));
  qb::DBCREATEINDEX(rt, "src_sc", "sc", fieldKey(rt, "SC"));
  ASSERT_TRUE(qb::__DBCOPY(rt, "sorted"));
  EXPECT_TRUE(qb::EOF_(rt));
  EXPECT_EQ(qb::RECNO(rt), 4);
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(records("sorted.dbf"), " aa    2 bb    3 cc    1");

  for (const char* target : {"same", "wider"}) {
    SCOPED_TRACE(target);
    if (std::string(target) == "same") {
      createFilled(target, {{"sc", 'C', 4, 0}, {"n", 'N', 3, 0}}, {{Value("zz"), Value(9)}});
    } else {
      createFilled(target, {{"n", 'N', 3, 0}, {"sc", 'C', 4, 0}, {"memo", 'M', 10, 0}},
                   {{Value(9), Value("zz")}});
    }
    ASSERT_TRUE(use(target));
    qb::DBCREATEINDEX(rt, std::string(target) + "_n", "n", fieldKey(rt, "N"));
    ASSERT_TRUE(qb::__DBAPP(rt, "src"));
    EXPECT_EQ(qb::RECNO(rt), 4);
    ASSERT_TRUE(qb::DBSEEK(rt, Value(2)));
    EXPECT_EQ(qb::RECNO(rt), 3);
    EXPECT_EQ(column("SC"), "cc  |aa  |bb  |zz  |");  // in key order
    qb::DBCLOSEALL(rt);
  }
  EXPECT_TRUE(errors.empty());
}

}  // namespace
