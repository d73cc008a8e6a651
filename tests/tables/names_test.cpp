// Bare names against real tables: the field-first read, TYPE of fields, the
// read by name, and the clear-all sequence closing the tables.
#include "console/calls.h"
#include "tables/table_fixture.h"

using namespace qbtest;
using qb::Value;

namespace {

class NamesTest : public TableTest {};

TEST_F(NamesTest, FieldWinsOverVariable) {
  qb::Procedure p(rt, "MAIN", "main");
  // One record whose rao holds 0.25, and memo field ab holds text, so the reads below can tell a
  // field value from the variable of the same name.
  createFilled("div", {{"rao", 'N', 8, 3}, {"name", 'C', 10, 0}, {"ab", 'M', 10, 0}},
               {{Value(qb::Numeric::fraction(0.25, 2)), Value("run"), Value("memo text")}});
  ASSERT_TRUE(use("div"));
  // The variable RAO has the same name as the field rao. While the area is in use, reads by name
  // return the field's 0.25 whichever case the name is written in.
  qb::assignName(rt, "RAO", Value(99));
  qb::assignName(rt, "NUMBER", Value(5));
  EXPECT_DOUBLE_EQ(qb::readByName(rt, Value("RAO")).number().asDouble(), 0.25);
  EXPECT_DOUBLE_EQ(qb::readName(rt, "rao").number().asDouble(), 0.25);
  // FIELDNAME(rt, 2) gives the second field, name. A C(10) field reads back padded with blanks to
  // its width of 10.
  EXPECT_EQ(qb::readByName(rt, Value(qb::FIELDNAME(rt, 2))).text(), "run       ");
  EXPECT_EQ(qb::readName(rt, "AB").text(), "memo text");
  EXPECT_EQ(qb::TYPE(rt, Value("rao")), "N");
  EXPECT_EQ(qb::TYPE(rt, Value("NAME")), "C");
  EXPECT_EQ(qb::TYPE(rt, Value("ab")), "M");
  // No field is called number, so TYPE falls back to the variable NUMBER, which holds 5.
  EXPECT_EQ(qb::TYPE(rt, Value("number")), "N");
  qb::DBGOTO(rt, Value(2));  // the blank record after the last
  // On the blank record after the last, the numeric field reads 0 and the memo reads empty.
  EXPECT_EQ(qb::readName(rt, "RAO").number().asDouble(), 0);
  EXPECT_EQ(qb::readName(rt, "AB").text(), "");
  qb::DBSELECTAREA(rt, Value(2));  // an empty area: the variable shows
  EXPECT_EQ(qb::readName(rt, "RAO").number().asDouble(), 99);
  EXPECT_TRUE(errors.empty());
}

TEST_F(NamesTest, ClearAllClosesEveryTable) {
  qb::Procedure p(rt, "MAIN", "main");
  createFilled("t", {{"nr", 'C', 2, 0}}, {});
  ASSERT_TRUE(use("t"));
  qb::DBAPPEND(rt);
  qb::putFieldByName(rt, "NR", Value("n1"));
  qb::DBSELECTAREA(rt, Value(6));
  // Area 6 cannot open t.dbf again under the alias other. The failure raises an error, which is
  // cleared so the final check covers only clearAll.
  ASSERT_TRUE(qb::DBUSEAREA(rt, false, "t.dbf", std::string("other")) == false);
  errors.clear();
  qb::assignName(rt, "V", Value(1));
  // After clearAll, area 1 is current again, no area is in use, and variable V is gone.
  qb::clearAll(rt);
  EXPECT_EQ(A().currentNumber(), 1);
  EXPECT_FALSE(A().area(1).used());
  EXPECT_EQ(rt.vars.find(rt.sym("V")), nullptr);
  std::string b = fileBytes("t.dbf");
  // The appended record is written out as a blank flag byte, then n1, then the end-of-file byte.
  // Header byte 4 holds the record count of 1.
  EXPECT_EQ(b.substr(b.size() - 4), std::string(" n1\x1A"));
  EXPECT_EQ(b[4], 1);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
