// Memo files: the bytes of stores, reads, packing and the memo errors.
#include "tables/table_fixture.h"

using namespace qbtest;
using qb::Value;

namespace {

class MemoTest : public TableTest {
 protected:
  // Table "core" with nr C 2 and ab M, `n` blank records, open in area 1.
  void core(int n) {
    create("core", {{"nr", 'C', 2, 0}, {"ab", 'M', 10, 0}});
    for (int i = 0; i < n; ++i) qb::DBAPPEND(rt);
    qb::DBGOTOP(rt);
  }
  void put(int64_t rec, const std::string& text) {
    qb::DBGOTO(rt, Value(rec));
    qb::putFieldByName(rt, "AB", Value(text));
  }
  std::string abField() {
    // The record starts with one deletion-flag byte and the 2-byte nr field, so the memo field's
    // 10 bytes start at offset 3.
    const uint8_t* r = A().current().table->recordBytes(rt);
    return std::string(reinterpret_cast<const char*>(r) + 3, 10);
  }
  std::string memo() { return fileBytes("core.dbt"); }
};

// Block 0 is the 512-byte header, so "hello" goes to block 1 and the next free block becomes 2,
// giving 512 + 5 + 2 end bytes = 519 bytes.
TEST_F(MemoTest, StoreAppendsAndAdvancesTheNextFreeBlock) {
  core(2);
  put(1, "hello");
  EXPECT_EQ(abField(), "         1");
  qb::DBCLOSEALL(rt);
  std::string m = memo();
  ASSERT_EQ(m.size(), 519u);
  // The header's first 4 bytes hold the next free block as a little-endian number.
  EXPECT_EQ(hex(m.substr(0, 4)), hex(le32(2)));
  EXPECT_EQ(m.substr(512), std::string("hello\x1A\x1A"));

  ASSERT_TRUE(use("core"));
  // The 600 bytes plus two end bytes take 602 bytes from offset 1024, which is blocks 2 and 3, so
  // the next free block becomes 4; the old "hello" copy at block 1 is left in place.
  std::string big(600, 'b');
  put(1, big);
  EXPECT_EQ(abField(), "         2");
  EXPECT_EQ(field("AB").text(), big);
  qb::DBCLOSEALL(rt);
  m = memo();
  EXPECT_EQ(hex(m.substr(0, 4)), hex(le32(4)));
  EXPECT_EQ(m.size(), 1024u + 602);
  EXPECT_EQ(m.substr(512, 7), std::string("hello\x1A\x1A"));
  EXPECT_EQ(m.substr(1024), big + "\x1A\x1A");
}

TEST_F(MemoTest, EmptyTextWritesNothing) {
  core(1);
  put(1, "x");
  qb::DBCLOSEALL(rt);
  std::string before = memo();
  ASSERT_TRUE(use("core"));
  put(1, "");
  EXPECT_EQ(abField(), "          ");
  EXPECT_EQ(field("AB").text(), "");
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(memo(), before);
}

// The 511 bytes start at offset 512 and end at 1022, so the end bytes fall at 1023 and 1024. The
// next free block is 2 (offset 1024), so "next" overwrites the second end byte. The text still
// reads back whole because reading stops at the first end byte.
TEST_F(MemoTest, TextOf511BytesSurvivesTheNextStore) {
  core(2);
  std::string t511(511, 'q');
  put(1, t511);
  put(2, "next");
  EXPECT_EQ(abField(), "         2");
  qb::DBGOTO(rt, Value(1));
  EXPECT_EQ(field("AB").text(), t511);
  qb::DBCLOSEALL(rt);
  std::string m = memo();
  EXPECT_EQ(m.substr(1023, 7), std::string("\x1Anext\x1A\x1A"));
  ASSERT_TRUE(use("core"));
  EXPECT_EQ(field("AB").text(), t511);
}

TEST_F(MemoTest, ReadingStopsAtTheFirstEndByte) {
  core(1);
  put(1, std::string("ab\x1A" "cd", 5));
  EXPECT_EQ(field("AB").text(), "ab");
}

TEST_F(MemoTest, ManyStoresGiveTheSameBytesAsStoreByStore) {
  core(3);
  // Model of the file: header, then each store at the next free block.
  std::string model = std::string("\x01\0\0\0\0\x02\0\0Brimvar", 15) + std::string(497, '\0');
  // The model's next free block starts at 1, just after the header block, as in the real file.
  uint32_t next = 1;
  for (int round = 0; round < 40; ++round) {
    std::string text(size_t(round * 37 % 700 + 1), char('a' + round % 26));
    put(round % 3 + 1, text);
    // Padding up to the block boundary; when the previous text spilled its second end byte into
    // this block, resize also cuts that byte off, as the store over it would.
    model.resize(size_t(next) * 512, '\0');
    model += text + "\x1A\x1A";
    // A text takes (size + 512) / 512 blocks: 510 bytes take 1, 511 bytes take 1 (the spilled end
    // byte is overwritten), and 512 bytes take 2.
    next += uint32_t((text.size() + 512) / 512);
    model.replace(0, 4, le32(next));
  }
  qb::DBCLOSEALL(rt);
  std::string m = memo();
  EXPECT_EQ(m.size(), model.size());
  EXPECT_TRUE(m == model);
}

TEST_F(MemoTest, PackKeepsTheLiveMemosInRecordOrder) {
  core(3);
  put(1, "first");
  put(2, "second, deleted");
  put(3, std::string(700, 't'));
  put(1, "first again");  // the old copy becomes dead space
  qb::DBGOTO(rt, Value(2));
  qb::DBDELETE(rt);
  qb::__DBPACK(rt);
  EXPECT_EQ(qb::RECCOUNT(rt), 2);
  EXPECT_EQ(abField(), "         1");
  EXPECT_EQ(field("AB").text(), "first again");
  qb::DBSKIP(rt, 1);
  EXPECT_EQ(abField(), "         2");
  qb::DBCLOSEALL(rt);
  std::string m = memo();
  // Pack rewrites only live memos, in record order, each with a single end byte: "first again" at
  // block 1 and the 700 bytes at block 2 spanning blocks 2 and 3, so the next free block is 4.
  std::string want = std::string("\x04\0\0\0\0\x02\0\0Brimvar", 15) + std::string(497, '\0');
  want += "first again\x1A";
  want.resize(1024, '\0');
  want += std::string(700, 't') + "\x1A";
  EXPECT_EQ(hex(m.substr(0, 16)), hex(want.substr(0, 16)));
  EXPECT_TRUE(m == want);
  // No temporary file is left behind.
  int files = 0;
  for (const char* n : {"core.dbf", "core.dbt"}) files += dir.exists(n);
  EXPECT_EQ(files, 2);
}

// A memo that ends just before a 16 KiB boundary of the compacted file: the
// next one starts on the following block, past the boundary, and the gap
// between them must read as zeros when the compacted file is copied back.
TEST_F(MemoTest, PackAcrossAGapAtALargeBoundary) {
  core(2);
  const std::string longText(15771, 'L');  // 512 + 15771 + 1 = 16284
  put(1, longText);
  put(2, "second");
  qb::__DBPACK(rt);
  EXPECT_TRUE(errors.empty()) << code(lastError()) << " " << lastError().fileName;
  EXPECT_EQ(abField(), "         1");
  EXPECT_TRUE(field("AB").text() == longText);
  qb::DBSKIP(rt, 1);
  // 15771 bytes plus one end byte run from offset 512 to 16284, inside blocks 1 to 31, so "second"
  // starts at block 32 and the header's next free block is 33.
  EXPECT_EQ(abField(), "        32");
  EXPECT_EQ(field("AB").text(), "second");
  qb::DBCLOSEALL(rt);
  std::string want = std::string("\x21\0\0\0\0\x02\0\0Brimvar", 15) + std::string(497, '\0');
  want += longText + "\x1A";
  want.resize(32 * 512, '\0');
  want += "second\x1A";
  std::string m = memo();
  EXPECT_EQ(m.size(), want.size());
  EXPECT_TRUE(m == want);
}

TEST_F(MemoTest, PackOfAllDeletedLeavesAnEmptyMemoFile) {
  core(2);
  put(1, "a");
  put(2, "b");
  qb::DBEVAL(rt, [&] { qb::DBDELETE(rt); });
  qb::__DBPACK(rt);
  qb::DBCLOSEALL(rt);
  // With no live memo left, only the header remains, with next free block 1.
  EXPECT_EQ(hex(memo()), hex(std::string("\x01\0\0\0\0\x02\0\0Brimvar", 15) + std::string(497, '\0')));
}

TEST_F(MemoTest, FieldReferenceForms) {
  struct Case {
    std::string field;
    bool ok;
    uint32_t block;
  } cases[] = {{"          ", true, 0},         {std::string("\0abc      ", 10), true, 0},
               {"0000000000", true, 0},         {"    000012", true, 12},
               {"12        ", false, 0},        {" 1 2      ", false, 0},
               {"        -1", false, 0},        {"99999999999", false, 0}};
  for (const Case& c : cases) {
    // b is preset to a non-zero value so that a successful parse that yields 0 is shown to write
    // it; b is checked only when the parse succeeds.
    uint32_t b = 7;
    EXPECT_EQ(qb::MemoStore::parseBlockField(reinterpret_cast<const uint8_t*>(c.field.data()), c.field.size(), b),
              c.ok)
        << '"' << c.field << '"';
    if (c.ok) {
      EXPECT_EQ(b, c.block);
    }
  }
}

TEST_F(MemoTest, CorruptReferenceRaisesAndReadsEmpty) {
  core(1);
  put(1, "text");
  qb::DBCLOSEALL(rt);
  std::string f = fileBytes("core.dbf");
  // The file's last 10 bytes before its final byte are the only record's memo field; "12        "
  // is one of the forms parseBlockField rejects.
  f.replace(f.size() - 11, 10, "12        ");
  dir.write("core.dbf", f);
  ASSERT_TRUE(use("core"));
  EXPECT_EQ(field("AB").text(), "");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1012");
  EXPECT_EQ(errors[0].description, "Corruption detected");
  EXPECT_EQ(errors[0].fileName, "core.dbf");
  EXPECT_TRUE(errors[0].canDefault);
}

TEST_F(MemoTest, NonTextIntoAMemoFieldNamesTheMemoFile) {
  core(1);
  put(1, "keep");
  errors.clear();
  // A number stored into a memo field is refused; the error names the memo file and the field
  // keeps "keep".
  qb::putFieldByName(rt, "AB", Value(5));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1020");
  EXPECT_EQ(errors[0].description, "Data type error");
  EXPECT_EQ(errors[0].fileName, "core.dbt");
  EXPECT_TRUE(errors[0].canDefault);
  EXPECT_EQ(field("AB").text(), "keep");
}

TEST_F(MemoTest, ShortHeaderFailsTheStore) {
  core(1);
  qb::DBCLOSEALL(rt);
  // A 5-byte memo file is shorter than the 512-byte header.
  dir.write("core.dbt", "short");
  ASSERT_TRUE(use("core"));
  put(1, "text");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1010");
  EXPECT_EQ(errors[0].fileName, "core.dbt");
  EXPECT_TRUE(errors[0].canDefault);
  EXPECT_EQ(abField(), "          ");
  qb::DBCLOSEALL(rt);
  // The failed store leaves the memo file exactly as it was written.
  EXPECT_EQ(memo(), "short");
}

// A header whose next free block is 0 would make the store overwrite the
// header itself; the memo goes after the end of the file instead.
TEST_F(MemoTest, NextFreeBlockZeroDoesNotOverwriteTheHeader) {
  core(1);
  put(1, "one");
  qb::DBCLOSEALL(rt);
  std::string m = memo();
  m.replace(0, 4, le32(0));
  dir.write("core.dbt", m);
  ASSERT_TRUE(use("core"));
  put(1, "two");
  // With the file at 517 bytes, the new memo goes to block 2, after the end of the file, so the
  // header and "one" at block 1 stay intact.
  EXPECT_EQ(abField(), "         2");
  EXPECT_EQ(field("AB").text(), "two");
  qb::DBCLOSEALL(rt);
  std::string after = memo();
  EXPECT_EQ(after.substr(4, 512 - 4), m.substr(4, 512 - 4));
  EXPECT_EQ(after.substr(512, 5), std::string("one\x1A\x1A"));
}

}  // namespace
