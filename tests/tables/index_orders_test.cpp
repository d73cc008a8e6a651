// Index orders on work areas: creation through DBCREATEINDEX (file bytes,
// key formats, errors), seek, navigation in key order, key maintenance on
// write-back, rebuild at pack, clearing and closing; files checked byte for
// byte on small cases and by the independent reader on random tables.
#include <algorithm>
#include <cstdio>
#include <random>

#include <sys/stat.h>

#include "tables/ntx_expected.h"
#include "console/text.h"
#include "platform/files.h"
#include "tables/area_order.h"
#include "tables/index_orders.h"
#include "tables/ntx_checker.h"
#include "tables/table_fixture.h"

using namespace qbtest;
using qb::Value;

namespace {

// Adds helpers to TableTest that build key blocks and one-field text tables, and read back the
// position and the index files. The tests drive rt, errors, answers, dir and A() from the fixture.
class IndexOrdersTest : public TableTest {
 protected:
  // The block of a key that is just a field.
  qb::KeyBlock fieldKey(const char* name) {
    // The block captures the name pointer, not a copy of its text, so the text must outlive the
    // order. Every caller passes a string literal or a Case field pointing at one.
    return [this, name] {
      Value v;
      qb::getFieldByName(rt, std::string_view(name), v);
      return v;
    };
  }
  // Same lookup as fieldKey, but the text is upper-cased. It is paired with the key text
  // "upper(sc)" so that the block and the text stored in the header agree.
  qb::KeyBlock upperKey(const char* name) {
    return [this, name] {
      Value v;
      qb::getFieldByName(rt, std::string_view(name), v);
      return Value(qb::UPPER(v.text()));
    };
  }

  // A table of one character field with the given rows, open in the current
  // area (whose table is closed first); the other areas stay as they are.
  void textTable(const std::string& name, int length, const std::vector<std::string>& rows) {
    // Closing first lets create() open the new table in this same area. Tests that switch areas
    // rely on the other areas keeping their tables and orders.
    A().closeArea(A().current());
    create(name, {{"sc", 'C', length, 0}});
    qb::DbfTable& t = *A().current().table;
    for (const std::string& r : rows) {
      // An ASSERT failing here only returns from this void helper. The test then goes on with
      // fewer rows and fails on its own checks.
      ASSERT_TRUE(qb::DBAPPEND(rt));
      // Field 1 is the table's only field. The random test expects short rows to come back
      // blank-padded to the field length.
      t.putValue(rt, 1, Value(r));
    }
    // Leaves the area on the first record, in record order, since no order exists yet.
    qb::DBGOTOP(rt);
  }

  // Records in the current order, from the top to the end.
  std::vector<int64_t> walk() {
    // Follows whatever order controls the area. It leaves the area at EOF, so a where() straight
    // after a walk sees the record past the last.
    std::vector<int64_t> out;
    qb::DBGOTOP(rt);
    while (!qb::EOF_(rt)) {
      out.push_back(qb::RECNO(rt));
      qb::DBSKIP(rt, 1);
    }
    return out;
  }

  // Current record, EOF, BOF, FOUND.
  std::string where() {
    // EOF shows as the record count plus one. For example, "5 EOF" on a four-record table, or "1
    // EOF BOF" on an empty one.
    return std::to_string(qb::RECNO(rt)) + (qb::EOF_(rt) ? " EOF" : "") + (qb::BOF(rt) ? " BOF" : "") +
           (qb::FOUND(rt) ? " FOUND" : "");
  }

  NtxContents checked(const std::string& file) {
    // Reads the file with the independent reader. A non-empty error fails the test, but the parsed
    // contents are still returned for further checks.
    NtxContents c = checkNtx(fileBytes(file));
    EXPECT_EQ(c.error, "") << file;
    return c;
  }

  std::vector<uint32_t> entryRecords(const std::string& file) {
    std::vector<uint32_t> out;
    // Record numbers in the order the file holds its entries, which is key order.
    for (const auto& e : checked(file).entries) out.push_back(e.first);
    return out;
  }

  // Null when there is no controlling order or it is not an IndexOrder, since dynamic_cast of a
  // null pointer gives null.
  qb::IndexOrder* controlling() { return dynamic_cast<qb::IndexOrder*>(A().current().controlling); }
};

using Recs = std::vector<int64_t>;
using Entries = std::vector<uint32_t>;

// --- the worked examples ----------------------------------------------------

using qbtest::ExpectedIndex;

std::vector<std::string> increasing(int n) {
  std::vector<std::string> rows;
  // Three-character prefixes of the expected keys. The eleven-row walk below shows they come out
  // already in increasing order, records 1 to 11.
  for (int k = 1; k <= n; ++k) rows.push_back(ExpectedIndex::key(k).substr(0, 3));
  return rows;
}

TEST_F(IndexOrdersTest, FiveKeysFourPerPageByteForByte) {
  textTable("five", 170, increasing(5));
  // Moving to record 4 first shows that creation repositions the area at the top of the new order,
  // record 1.
  qb::DBGOTO(rt, Value(4));
  // The key text passed here is also passed to expectedFiveKeys, because it is stored in the file
  // and must match byte for byte.
  qb::DBCREATEINDEX(rt, "x5", "upper(sc)", upperKey("SC"));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(where(), "1") << "at the top of the new order";
  EXPECT_EQ(hex(fileBytes("x5.ntx")), hex(qbtest::expectedFiveKeys("upper(sc)")));
}

TEST_F(IndexOrdersTest, ElevenKeysFourPerPageByteForByte) {
  textTable("eleven", 170, increasing(11));
  qb::DBCREATEINDEX(rt, "x11", "upper(sc)", upperKey("SC"));
  EXPECT_TRUE(errors.empty());

  std::string got = fileBytes("x11.ntx");
  // Checking the size first gives a plain failure before the long hex comparison. That comparison
  // is five blocks of 1024 bytes, the block size that also puts the empty file's root at 1024.
  ASSERT_EQ(got.size(), 5120u);
  EXPECT_EQ(hex(got), hex(qbtest::expectedElevenKeys("upper(sc)")));
  EXPECT_EQ(walk(), (Recs{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// --- key formats ------------------------------------------------------------

TEST_F(IndexOrdersTest, NumericKeysInNumericOrderWithTheirBytes) {
  createFilled("nums", {{"n", 'N', 6, 0}}, {{Value(10)}, {Value(-5)}, {Value(0)}, {Value(-17)}});
  ASSERT_TRUE(use("nums"));
  qb::DBCREATEINDEX(rt, "n", "n", fieldKey("N"));
  EXPECT_TRUE(errors.empty());
  // Values 10, -5, 0, -17 sort as -17, -5, 0, 10, which are records 4, 2, 3, 1.
  EXPECT_EQ(walk(), (Recs{4, 2, 3, 1}));

  NtxContents c = checked("n.ntx");
  EXPECT_EQ(c.keyLength, 6);
  EXPECT_EQ(c.decimals, 0);
  EXPECT_EQ(c.keyText, "n");
  ASSERT_EQ(c.entries.size(), 4u);
  // Non-negative numbers are zero-padded digits. A negative number's padded text has each byte
  // taken from 0x5C. For example, -5 as 000005 gives 2C 2C 2C 2C 2C 27, and -17 gives ...2B 25.
  // Every negative then sorts below the 0x30 of positives, and -17 sorts below -5.
  const char* bytes[] = {"2C 2C 2C 2C 2B 25", "2C 2C 2C 2C 2C 27", "30 30 30 30 30 30", "30 30 30 30 31 30"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(hex(c.entries[i].second), bytes[i]) << "entry " << i;

  // A number is sought over the whole key.
  EXPECT_TRUE(qb::DBSEEK(rt, Value(-5)));
  EXPECT_EQ(where(), "2 FOUND");
  // A number must match the whole key, not a prefix. A miss leaves the area at EOF, record 5 of
  // four, with FOUND off.
  EXPECT_FALSE(qb::DBSEEK(rt, Value(7)));
  EXPECT_EQ(where(), "5 EOF");
  EXPECT_TRUE(qb::DBSEEK(rt, Value(10)));
  EXPECT_EQ(where(), "1 FOUND");
}

TEST_F(IndexOrdersTest, KeyWithDecimalsDateAndLogical) {
  createFilled("mixed", {{"amount", 'N', 8, 2}, {"day", 'D', 8, 0}, {"ok", 'L', 1, 0}},
               {{Value(qb::Numeric::fraction(2.5, 2)), Value(qb::Date{2024, 3, 1}), Value(true)},
                {Value(qb::Numeric::fraction(-1.25, 2)), Value(qb::Date{1999, 12, 31}), Value(false)}});
  ASSERT_TRUE(use("mixed"));
  struct Case {
    const char* file;
    const char* field;
    int length, decimals;
    Recs order;
  };
  // Each case expects record 2 first: -1.25 before 2.5, 1999-12-31 before 2024-03-01, and false
  // before true.
  const Case cases[] = {{"amount", "AMOUNT", 8, 2, {2, 1}}, {"day", "DAY", 8, 0, {2, 1}}, {"ok", "OK", 1, 0, {2, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each creation leaves the new order as the area's only one, as FileNamesAndOrderNames checks.
    // So walk() follows the order just built.
    qb::DBCREATEINDEX(rt, c.file, c.field, fieldKey(c.field));
    NtxContents n = checked(std::string(c.file) + ".ntx");
    EXPECT_EQ(n.keyLength, c.length);
    EXPECT_EQ(n.decimals, c.decimals);
    EXPECT_EQ(walk(), c.order);
  }
  // Record 2's value -1.25 is 00001.25 in the 8-byte key. Taking each byte from 0x5C gives
  // ,,,,+.*' and the point 0x2E maps to itself.
  EXPECT_EQ(checked("amount.ntx").entries[0].second, ",,,,+.*'") << "-1.25: digits mirrored";
  // Entry 1 is record 1. Its date key is the eight digits year, month, day.
  EXPECT_EQ(checked("day.ntx").entries[1].second, "20240301");
  EXPECT_TRUE(errors.empty());
}

TEST_F(IndexOrdersTest, KeyTypeAndWidthErrors) {
  textTable("t", 10, {"a", "b"});
  qb::DBGOTO(rt, Value(2));
  struct Case {
    qb::KeyBlock key;
    const char* description;
  };
  const Case cases[] = {
      {[] { return Value(); }, "Data type error"},
      {[] { return Value::list(); }, "Data type error"},
      {[this] { return Value(qb::TRIM(fieldKey("SC")().text())); }, "Data width error"},
  };
  for (const Case& c : cases) {
    errors.clear();
    // The error unwinds out of DBCREATEINDEX. quitRequested is reset so the next case starts
    // without a pending quit.
    EXPECT_THROW(qb::DBCREATEINDEX(rt, "bad", "k", c.key), qb::Unwind);
    rt.quitRequested = false;
    ASSERT_EQ(errors.size(), 1u);
    const qb::ErrorRecord& e = errors[0];
    EXPECT_EQ(code(e), "DBFNTX/1026");
    EXPECT_EQ(e.description, c.description);
    EXPECT_EQ(e.operation, "");
    EXPECT_EQ(e.fileName, "");
    EXPECT_FALSE(e.canRetry || e.canDefault);
    // The key is evaluated and rejected before the file is made, so a failed creation leaves
    // nothing on disk.
    EXPECT_FALSE(dir.exists("bad.ntx")) << "no file before the key is known";
  }
}

// --- seek -------------------------------------------------------------------

TEST_F(IndexOrdersTest, SeekMatchesOnTheSoughtLength) {
  // In key order the records are 4 ACOUSTICS, 2 CHEMISTRY, 1 PHYSICS, APPLIED and 3 PHYSICS,
  // NUCLEAR.
  textTable("cats", 60, {"PHYSICS, APPLIED", "CHEMISTRY", "PHYSICS, NUCLEAR", "ACOUSTICS"});
  qb::DBCREATEINDEX(rt, "sc", "sc", fieldKey("SC"));
  struct Seek {
    const char* sought;
    const char* where;
  };
  const Seek before[] = {
      {"PHYSICS", "1 FOUND"},          // the longer name that begins with it
      {"PHYSICS, N", "3 FOUND"},
      {"PHYSICS ", "5 EOF"},           // a blank after the name: not "PHYSICS, APPLIED"
      {"", "4 FOUND"},                 // the first key in order
      {"B", "5 EOF"},
      {"ZOOLOGY", "5 EOF"},
  };
  for (const Seek& s : before) {
    // The expected return value is read from the expected position string, found exactly when it
    // contains FOUND.
    EXPECT_EQ(qb::DBSEEK(rt, Value(s.sought)), std::string(s.where).find("FOUND") != std::string::npos) << s.sought;
    EXPECT_EQ(where(), s.where) << s.sought;
  }

  // With the blank-padded name present it comes first (a blank sorts before ",").
  qb::DBAPPEND(rt);
  // Record 5, "PHYSICS" blank-padded to 60 characters, sorts first among the PHYSICS keys because
  // a blank (0x20) sorts below ',' (0x2C). So both "PHYSICS" and "PHYSICS " now stop on it.
  qb::putFieldByName(rt, "SC", Value("PHYSICS"));
  const Seek after[] = {{"PHYSICS", "5 FOUND"}, {"PHYSICS ", "5 FOUND"}, {"PHYSICS,", "1 FOUND"}};
  for (const Seek& s : after) {
    EXPECT_TRUE(qb::DBSEEK(rt, Value(s.sought))) << s.sought;
    EXPECT_EQ(where(), s.where) << s.sought;
  }
  // A sought text longer than the key is cut to it.
  EXPECT_TRUE(qb::DBSEEK(rt, Value(std::string("ACOUSTICS") + std::string(51, ' ') + "XYZ")));
  EXPECT_EQ(where(), "4 FOUND");
  EXPECT_TRUE(errors.empty());
}

// The seek of a whole key: the sought text padded with blanks to the key's
// length, so only a key that is the whole text matches.
TEST_F(IndexOrdersTest, SeekOfAWholeKey) {
  textTable("cats", 60, {"PSYCHOLOGY, APPLIED", "PSYCHOLOGY", "HISTORY & PHILOSOPHY OF SCIENCE", "ACOUSTICS"});
  qb::DBCREATEINDEX(rt, "sc", "sc", fieldKey("SC"));
  struct Seek {
    std::string sought;
    const char* where;
  };
  const Seek seeks[] = {
      {"PSYCHOLOGY", "2 FOUND"},
      {"PSYCHOLOGY, APPLIED", "1 FOUND"},
      {"HISTORY", "5 EOF"},     // only the beginning of a key
      {"PSYCH", "5 EOF"},
      {"", "5 EOF"},            // the empty text names nothing
      {" ACOUSTICS", "5 EOF"},
      {"ACOUSTICS ", "4 FOUND"},  // blanks at the end are part of the padding
      {"ACOUSTICS" + std::string(51, ' ') + "XYZ", "4 FOUND"},  // longer: compared on the key's length
      {"ZOOLOGY", "5 EOF"},
  };
  for (const Seek& s : seeks) {
    // Each seek starts from the top, so no case depends on where the previous one left the area or
    // its FOUND flag.
    qb::DBGOTOP(rt);
    EXPECT_EQ(qb::seekWholeKey(rt, Value(s.sought)), std::string(s.where).find("FOUND") != std::string::npos)
        << "'" << s.sought << "'";
    EXPECT_EQ(where(), s.where) << "'" << s.sought << "'";
  }
  // A key of blanks is not found by the empty text either.
  qb::DBAPPEND(rt);
  qb::DBGOTOP(rt);
  EXPECT_FALSE(qb::seekWholeKey(rt, Value("")));
  EXPECT_EQ(where(), "6 EOF");
  EXPECT_TRUE(qb::seekWholeKey(rt, Value(" ")));
  EXPECT_EQ(where(), "5 FOUND");
  EXPECT_TRUE(errors.empty());

  // Without an order it fails as DBSEEK does.
  qb::ORDLISTCLEAR(rt);
  EXPECT_FALSE(qb::seekWholeKey(rt, Value("ACOUSTICS")));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1201");
}

TEST_F(IndexOrdersTest, EmptyTableGivesAnEmptyPageAndEverySeekFails) {
  createFilled("none", {{"wc", 'C', 60, 0}}, {});
  ASSERT_TRUE(use("none"));
  qb::DBCREATEINDEX(rt, "none", "wc", fieldKey("WC"));
  // On an empty table the area sits on record 1, the record past the end, with both EOF and BOF
  // set.
  EXPECT_EQ(where(), "1 EOF BOF");
  std::string bytes = fileBytes("none.ntx");
  // Two blocks: the header and one empty page, whose offset is the root checked below.
  ASSERT_EQ(bytes.size(), 2048u);
  NtxContents c = checked("none.ntx");
  EXPECT_EQ(c.root, 1024u);
  EXPECT_TRUE(c.entries.empty());
  EXPECT_FALSE(qb::DBSEEK(rt, Value("")));
  EXPECT_EQ(where(), "1 EOF");
  EXPECT_FALSE(qb::DBSEEK(rt, Value("A")));
  // Skipping back from the end of an empty table gives BOF and clears EOF, as the expected string
  // shows.
  qb::DBSKIP(rt, -1);
  EXPECT_EQ(where(), "1 BOF");
  EXPECT_TRUE(errors.empty());
}

TEST_F(IndexOrdersTest, SeekErrors) {
  textTable("t", 4, {"a", "b", "c"});
  // No order: "Workarea not indexed"; Default leaves position and FOUND.
  qb::__DBLOCATE(rt, [this] { return fieldKey("SC")().text() == "b   "; });
  ASSERT_EQ(where(), "2 FOUND");
  EXPECT_FALSE(qb::DBSEEK(rt, Value("c")));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1201");
  EXPECT_EQ(errors[0].description, "Workarea not indexed");
  EXPECT_EQ(errors[0].operation, "");
  // The default answer makes DBSEEK return false without moving. The Q answer set below quits
  // instead and throws Unwind.
  EXPECT_TRUE(errors[0].canDefault);
  EXPECT_FALSE(errors[0].canRetry);
  EXPECT_EQ(where(), "2 FOUND");
  answers = "Q";
  EXPECT_THROW(qb::DBSEEK(rt, Value("c")), qb::Unwind);
  rt.quitRequested = false;

  // Without a key, and on an empty area.
  qb::DBCREATEINDEX(rt, "t", "sc", fieldKey("SC"));
  errors.clear();
  // Now that an order exists, a nil search value is an argument error, DBCMD/1001, named after
  // DBSEEK.
  EXPECT_THROW(qb::DBSEEK(rt, Value()), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBCMD/1001");
  EXPECT_EQ(errors[0].operation, "DBSEEK");
  // Area 3 has no table, so the seek fails as "not in use" before any order is consulted.
  qb::DBSELECTAREA(rt, Value(3));
  errors.clear();
  EXPECT_THROW(qb::DBSEEK(rt, Value("a")), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBCMD/2001");
  EXPECT_EQ(errors[0].description, "Workarea not in use");
  EXPECT_EQ(errors[0].operation, "DBSEEK");
}

TEST_F(IndexOrdersTest, SeekWritesThePendingRecordFirst) {
  textTable("t", 4, {"a", "b"});
  qb::DBCREATEINDEX(rt, "t", "sc", fieldKey("SC"));
  qb::DBAPPEND(rt);
  qb::putFieldByName(rt, "SC", Value("c"));
  // Record 3's new key is only pending when the seek starts. Finding it shows the record is
  // written to the order before the search.
  EXPECT_TRUE(qb::DBSEEK(rt, Value("c")));
  EXPECT_EQ(where(), "3 FOUND");
}

// --- navigation -------------------------------------------------------------

TEST_F(IndexOrdersTest, EqualKeysInRecordOrderAndSkipsFromAnyRecord) {
  textTable("eq", 1, {"B", "A", "B"});
  qb::DBCREATEINDEX(rt, "eq3", "sc", fieldKey("SC"));
  // Equal keys stay in record order at creation: A (record 2), then B (records 1 and 3).
  EXPECT_EQ(walk(), (Recs{2, 1, 3}));

  textTable("eq5", 1, {"A", "B", "A", "B", "A"});
  qb::DBCREATEINDEX(rt, "eq5", "sc", fieldKey("SC"));
  EXPECT_EQ(walk(), (Recs{1, 3, 5, 2, 4}));
  struct Step {
    int gotoRec;  // 0: move on from where the last step ended
    int skip;
    const char* where;
  };
  // Traced on the order 1, 3, 5, 2, 4. For example, goto 3 and skip 2 passes 5 to reach 2. Skip -1
  // from EOF lands on the last entry, 4. Goto 9, beyond the five records, then skip -1 also lands
  // on 4.
  const Step steps[] = {
      {3, 1, "5"},        {5, -1, "3"},       {4, -1, "2"},  {2, -1, "5"}, {3, 2, "2"},
      {4, 1, "6 EOF"},    {0, -1, "4"},       {0, -4, "1"},  {0, -1, "1 BOF"},
      {1, -3, "1 BOF"},   {5, 2, "4"},        {5, 4, "6 EOF"}, {9, -1, "4"}, {0, 1, "6 EOF"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("goto " + std::to_string(s.gotoRec) + ", skip " + std::to_string(s.skip));
    if (s.gotoRec) qb::DBGOTO(rt, Value(s.gotoRec));
    qb::DBSKIP(rt, s.skip);
    EXPECT_EQ(where(), s.where);
  }
  // After a seek the walk goes on from the entry found.
  ASSERT_TRUE(qb::DBSEEK(rt, Value("B")));
  // The seek stops on record 2, the first B, and the next entry is record 4.
  qb::DBSKIP(rt, 1);
  EXPECT_EQ(where(), "4");
  EXPECT_TRUE(errors.empty());
}

TEST_F(IndexOrdersTest, DbevalAndLocateFollowTheOrder) {
  textTable("t", 2, {"c", "a", "b"});
  qb::DBCREATEINDEX(rt, "t", "sc", fieldKey("SC"));
  Recs seen;
  // DBEVAL visits records in key order: a, b, c, which are records 2, 3, 1.
  qb::DBEVAL(rt, [&] { seen.push_back(qb::RECNO(rt)); });
  EXPECT_EQ(seen, (Recs{2, 3, 1}));
  // The locate starts at the top of the order and takes the first record other than 2, which is
  // record 3.
  qb::__DBLOCATE(rt, [this] { return qb::RECNO(rt) != 2; });
  EXPECT_EQ(where(), "3 FOUND");
}

// --- key maintenance ----------------------------------------------------------

TEST_F(IndexOrdersTest, ReplacedKeyWalksAfterEqualKeysAndPackRebuilds) {
  textTable("t", 3, {"k1", "k2", "k3", "k4", "k5"});
  qb::DBCREATEINDEX(rt, "t", "sc", fieldKey("SC"));
  qb::DBGOTO(rt, Value(1));
  qb::putFieldByName(rt, "SC", Value("k5"));
  // The changed record goes after the existing k5 entry, even though its record number is lower.
  EXPECT_EQ(walk(), (Recs{2, 3, 4, 5, 1}));
  NtxContents c = checked("t.ntx");
  // The version counts are consistent with 1 at build and one more for each key change written, as
  // the next test's count of 3 after two appends also shows.
  EXPECT_EQ(c.version, 2);
  EXPECT_EQ(entryRecords("t.ntx"), (Entries{2, 3, 4, 5, 1}));

  // Packed: again by record number among equal keys, version 1.
  qb::DBGOTO(rt, Value(3));
  qb::DBDELETE(rt);
  // After the pack, old records 1, 2, 4, 5 become 1, 2, 3, 4. The rebuild orders equal keys by
  // record number again and resets the version to 1.
  qb::__DBPACK(rt);
  EXPECT_EQ(where(), "2") << "the top of the order";
  EXPECT_EQ(walk(), (Recs{2, 3, 1, 4}));  // k2, k4, k5 (old 1), k5 (old 5)
  c = checked("t.ntx");
  EXPECT_EQ(c.version, 1);
  EXPECT_EQ(entryRecords("t.ntx"), (Entries{2, 3, 1, 4}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(IndexOrdersTest, FileChangesOnlyWithTheKeys) {
  createFilled("t", {{"nr", 'C', 2, 0}, {"n", 'N', 3, 0}},
               {{Value("b"), Value(1)}, {Value("a"), Value(2)}, {Value("b"), Value(3)}});
  ASSERT_TRUE(use("t"));
  qb::DBCREATEINDEX(rt, "t", "nr", fieldKey("NR"));
  const std::string built = fileBytes("t.ntx");

  // Other fields, the deletion mark, and a key stored again unchanged.
  qb::DBEVAL(rt, [this] { qb::putFieldByName(rt, "N", Value(9)); });
  qb::DBGOTO(rt, Value(2));
  qb::DBDELETE(rt);
  qb::putFieldByName(rt, "NR", Value("a"));
  // Moving off record 2 writes it back. The file bytes still equal the built ones.
  qb::DBGOTO(rt, Value(3));
  EXPECT_EQ(fileBytes("t.ntx"), built);

  // An appended record goes after the keys equal to it.
  qb::DBAPPEND(rt);
  qb::putFieldByName(rt, "NR", Value("a"));
  EXPECT_EQ(fileBytes("t.ntx"), built) << "not written back yet";
  // The second append writes back record 4, and DBGOTOP then writes record 5. That is two key
  // changes, bringing the version to 3.
  qb::DBAPPEND(rt);
  qb::putFieldByName(rt, "NR", Value("b"));
  qb::DBGOTOP(rt);
  EXPECT_EQ(walk(), (Recs{2, 4, 1, 3, 5}));
  NtxContents c = checked("t.ntx");
  EXPECT_EQ(c.version, 3);
  EXPECT_EQ(entryRecords("t.ntx"), (Entries{2, 4, 1, 3, 5}));

  // A key changed back and forth before the write-back: no change.
  qb::DBGOTO(rt, Value(1));
  qb::putFieldByName(rt, "NR", Value("z"));
  // Only the key at write-back time is compared with the key at the last write. Going from b to z
  // and back to b writes nothing.
  qb::putFieldByName(rt, "NR", Value("b"));
  qb::DBGOTO(rt, Value(2));
  EXPECT_EQ(checked("t.ntx").version, 3);
  EXPECT_TRUE(errors.empty());
}

TEST_F(IndexOrdersTest, AppendedRecordsKeepTheirPlaceAfterEqualKeysThroughMoves) {
  textTable("t", 1, {"b", "a"});
  qb::DBCREATEINDEX(rt, "t", "sc", fieldKey("SC"));
  // Record 3 appended as "a" comes after record 2; then record 2 turns into
  // "b" and goes after record 1; record 1 turned into "a" goes after record 3.
  qb::DBAPPEND(rt);
  qb::putFieldByName(rt, "SC", Value("a"));
  qb::DBGOTO(rt, Value(2));
  qb::putFieldByName(rt, "SC", Value("b"));
  // The skip forces record 2's write-back before the walk.
  qb::DBSKIP(rt, 1);
  EXPECT_EQ(walk(), (Recs{3, 1, 2}));
  qb::DBGOTO(rt, Value(1));
  qb::putFieldByName(rt, "SC", Value("a"));
  // Closing writes record 1's pending change. It goes after record 3, the existing "a", giving 3,
  // 1, 2.
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(entryRecords("t.ntx"), (Entries{3, 1, 2}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(IndexOrdersTest, MissingOldEntryIsCorruption) {
  // A key that depends on a variable: after the variable changed, the old
  // key of a changed record is not in the order.
  textTable("t", 2, {"x", "y"});
  std::string prefix = "A";
  // The block captures prefix by reference, so later changes to prefix change what the block
  // computes.
  qb::DBCREATEINDEX(rt, "bad", "prefix+sc", [&] { return Value(prefix + fieldKey("SC")().text()); });
  prefix = "B";
  qb::DBGOTO(rt, Value(1));
  qb::putFieldByName(rt, "SC", Value("z"));
  // At write-back the old key of record 1 is recomputed with prefix B. That key is not in the
  // order, so the move off the record reports corruption naming the index file.
  EXPECT_THROW(qb::DBGOTO(rt, Value(2)), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1012");
  EXPECT_EQ(errors[0].description, "Corruption detected");
  EXPECT_EQ(errors[0].fileName, "bad.ntx");
  EXPECT_FALSE(errors[0].canRetry || errors[0].canDefault);
}

// --- clearing, closing, creation errors -------------------------------------

TEST_F(IndexOrdersTest, OrdListClearKeepsTheRecordAndTheFile) {
  textTable("t", 1, {"c", "b", "a"});
  qb::DBCREATEINDEX(rt, "t", "sc", fieldKey("SC"));
  qb::DBGOTO(rt, Value(2));
  qb::putFieldByName(rt, "SC", Value("d"));
  // Clearing first writes the pending change of record 2 (d), then drops the order. The file ends
  // with a, c, d, which are records 3, 1, 2.
  qb::ORDLISTCLEAR(rt);
  EXPECT_EQ(where(), "2");
  EXPECT_EQ(entryRecords("t.ntx"), (Entries{3, 1, 2})) << "the pending change reached the order first";
  EXPECT_EQ(A().current().orders.size(), 0u);
  qb::DBSKIP(rt, 1);
  EXPECT_EQ(where(), "3") << "record order";
  EXPECT_EQ(walk(), (Recs{1, 2, 3}));
  // The file is free again.
  int os = 0;
  // An exclusive open succeeds only if the area no longer holds the file.
  int fd = qb::plat::FileSystem().open("t.ntx", qb::plat::Access::ReadWrite, qb::plat::Share::Exclusive,
                              qb::plat::Disposition::OpenExisting, os);
  EXPECT_GE(fd, 0);
  qb::plat::FileSystem().close(fd);
  EXPECT_TRUE(errors.empty());

  qb::DBSELECTAREA(rt, Value(7));
  EXPECT_THROW(qb::ORDLISTCLEAR(rt), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBCMD/2001");
  EXPECT_EQ(errors[0].operation, "ORDLISTCLEAR");
}

TEST_F(IndexOrdersTest, ClosingTheTableClosesTheFilesWithoutWriting) {
  textTable("t", 1, {"b", "a"});
  qb::DBCREATEINDEX(rt, "t", "sc", fieldKey("SC"));
  const std::string built = fileBytes("t.ntx");
  int os = 0;
  auto tryOpen = [&] {
    int fd = qb::plat::FileSystem().open("t.ntx", qb::plat::Access::ReadWrite, qb::plat::Share::Exclusive,
                                qb::plat::Disposition::OpenExisting, os);
    if (fd >= 0) qb::plat::FileSystem().close(fd);
    return fd >= 0;
  };
  EXPECT_FALSE(tryOpen());
  // The platform's code for this refused open. The same value appears as the osCode of the
  // held-file create error below.
  EXPECT_EQ(os, 32);
  qb::DBCLOSEALL(rt);
  EXPECT_TRUE(tryOpen());
  // Closing releases the file without rewriting it. The bytes match those just after creation.
  EXPECT_EQ(fileBytes("t.ntx"), built);

  // Opening another table in the area closes its orders too.
  ASSERT_TRUE(use("t"));
  qb::DBCREATEINDEX(rt, "t", "sc", fieldKey("SC"));
  // Opening the table again in the same area closes the previous table together with its order.
  ASSERT_TRUE(use("t"));
  EXPECT_TRUE(tryOpen());
  EXPECT_EQ(A().current().controlling, nullptr);
  EXPECT_TRUE(errors.empty());
}

TEST_F(IndexOrdersTest, FileNamesAndOrderNames) {
  textTable("t", 1, {"a"});
  struct Case {
    const char* file;
    const char* onDisk;
    const char* name;
  };
  // The order name is the base name, upper-cased and cut to 10 characters. The extension .ntx is
  // added only when the name has none, and the directory part is not part of the order name.
  const Case cases[] = {
      {"nr", "nr.ntx", "NR"},
      {"data.idx", "data.idx", "DATA"},
      {"averylongindexname", "averylongindexname.ntx", "AVERYLONGI"},
      {"sub/Index1", "sub/Index1.ntx", "INDEX1"},
  };
  ::mkdir((dir.path() + "/sub").c_str(), 0755);
  for (const Case& c : cases) {
    qb::DBCREATEINDEX(rt, c.file, "sc", fieldKey("SC"));
    EXPECT_TRUE(dir.exists(c.onDisk)) << c.file;
    ASSERT_TRUE(controlling()) << c.file;
    EXPECT_EQ(controlling()->name(), c.name);
    EXPECT_EQ(A().current().orders.size(), 1u) << "the only order";
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(IndexOrdersTest, CreationArgumentErrors) {
  struct Case {
    const char* file;
    const char* keyText;
    bool block;
  };
  textTable("t", 1, {"a"});
  // Cases in turn: no file name, no key text, and no key block. Each is an argument error reported
  // under ORDCREATE, through which DBCREATEINDEX works.
  const Case cases[] = {{"", "sc", true}, {"x", "", true}, {"x", "sc", false}};
  for (const Case& c : cases) {
    errors.clear();
    EXPECT_THROW(qb::DBCREATEINDEX(rt, c.file, c.keyText, c.block ? fieldKey("SC") : qb::KeyBlock()), qb::Unwind);
    rt.quitRequested = false;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(code(errors[0]), "DBCMD/1006");
    EXPECT_EQ(errors[0].description, "Argument error");
    EXPECT_EQ(errors[0].operation, "ORDCREATE");
  }
  // An order name alone names the file.
  errors.clear();
  // With an empty file name, the order name "byname" gives the file byname.ntx.
  qb::ORDCREATE(rt, "", "byname", "sc", fieldKey("SC"));
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(dir.exists("byname.ntx"));

  qb::DBSELECTAREA(rt, Value(5));
  EXPECT_THROW(qb::DBCREATEINDEX(rt, "x", "sc", fieldKey("SC")), qb::Unwind);
  rt.quitRequested = false;
  EXPECT_EQ(code(lastError()), "DBCMD/2001");
  EXPECT_EQ(lastError().operation, "ORDCREATE");
  EXPECT_FALSE(dir.exists("x.ntx"));
}

TEST_F(IndexOrdersTest, FileHeldByAnotherAreaIsACreateError) {
  textTable("one", 1, {"a", "b"});
  qb::DBCREATEINDEX(rt, "held", "sc", fieldKey("SC"));
  qb::DBSELECTAREA(rt, Value(2));
  textTable("two", 1, {"z", "y", "x"});
  qb::DBCREATEINDEX(rt, "own", "sc", fieldKey("SC"));
  qb::DBGOTO(rt, Value(2));
  errors.clear();

  // The default answer returns normally. The area keeps its record, its own order and its walk,
  // and the file held by area 1 keeps its entries.
  qb::DBCREATEINDEX(rt, "held", "sc", fieldKey("SC"));  // Default
  ASSERT_EQ(errors.size(), 1u);
  const qb::ErrorRecord& e = errors[0];
  EXPECT_EQ(code(e), "DBFNTX/1006");
  EXPECT_EQ(e.description, "Create error");
  EXPECT_EQ(e.fileName, "held.ntx");
  EXPECT_EQ(e.osCode, 32);
  EXPECT_TRUE(e.canRetry && e.canDefault);
  EXPECT_EQ(where(), "2") << "the record stays";
  ASSERT_TRUE(controlling());
  EXPECT_EQ(controlling()->name(), "OWN") << "the other order stays";
  EXPECT_EQ(walk(), (Recs{3, 2, 1}));
  EXPECT_EQ(entryRecords("held.ntx"), (Entries{1, 2})) << "untouched";

  // The area's own order on a file is replaced without an error.
  errors.clear();
  // Re-creating a file the area itself holds closes that order first. No error occurs, and one
  // order remains.
  qb::DBCREATEINDEX(rt, "own", "sc", fieldKey("SC"));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(A().current().orders.size(), 1u);
}

// --- random tables, checked from outside ---------------------------------------

TEST_F(IndexOrdersTest, RandomTablesMatchAStableSortOfTheirKeys) {
  // A fixed seed makes every run build the same tables.
  std::mt19937 rng(7);
  struct Shape {
    int length;
    size_t rows;
    int alphabet;
  };
  // Each shape is {key length, rows, alphabet size}. Small alphabets and short rows make many
  // equal keys, which tests their order. Lengths up to 256 cover wide keys.
  const Shape shapes[] = {{1, 300, 5}, {8, 2000, 3}, {60, 5000, 6}, {170, 700, 3}, {256, 400, 2}, {80, 20000, 26}};
  int n = 0;
  for (const Shape& s : shapes) {
    SCOPED_TRACE("L = " + std::to_string(s.length));
    std::vector<std::string> rows(s.rows);
    for (std::string& r : rows) {
      // Row length is 0 to min(L, 12). For L = 1 that is 0 or 1, so empty rows give all-blank
      // keys.
      size_t len = rng() % size_t(std::min(s.length, 12) + 1);
      for (size_t i = 0; i < len; ++i) r += char('A' + rng() % unsigned(s.alphabet));
    }
    std::string name = "r" + std::to_string(n++);
    textTable(name, s.length, rows);
    // Some deleted records: they are indexed too.
    for (size_t i = 1; i <= rows.size(); i += 7) {
      qb::DBGOTO(rt, Value(int64_t(i)));
      qb::DBDELETE(rt);
    }
    qb::DBCREATEINDEX(rt, name, "sc", fieldKey("SC"));
    NtxContents c = checked(name + ".ntx");
    ASSERT_EQ(c.keyLength, s.length);
    std::vector<size_t> idx(rows.size());
    for (size_t i = 0; i < idx.size(); ++i) {
      idx[i] = i;
      // Rows are padded with blanks to the key length so they compare like the stored keys.
      // std::string compares byte by byte.
      rows[i].resize(size_t(s.length), ' ');
    }
    // stable_sort keeps equal keys in record order, which is the order creation must produce.
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return rows[a] < rows[b]; });
    ASSERT_EQ(c.entries.size(), rows.size());
    for (size_t i = 0; i < idx.size(); ++i) {
      ASSERT_EQ(c.entries[i].first, idx[i] + 1) << "entry " << i;
      ASSERT_EQ(c.entries[i].second, rows[idx[i]]) << "entry " << i;
    }
    Recs expect;
    for (size_t i : idx) expect.push_back(int64_t(i + 1));
    // The walk, like the file, includes the deleted records in the same order.
    ASSERT_EQ(walk(), expect);
  }
  EXPECT_TRUE(errors.empty());
}

}  // namespace
