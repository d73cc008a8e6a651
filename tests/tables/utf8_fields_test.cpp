// Character fields of UTF-8 text: while the run's text fields hold UTF-8, a
// text cut at a field's width ends at a whole character (a field store, a
// line of the text import on both of its paths, a record transfer field by
// field); otherwise the cut is at the byte, as it always was.
#include "tables/sdf_import.h"
#include "tables/table_fixture.h"
#include "tables/transfer.h"

using namespace qbtest;
using qb::Value;

namespace {

const std::string kHan = "\xE4\xB8\xAD";  // 3 bytes

class Utf8FieldsTest : public TableTest {
 protected:
  // The record bytes of a table file (after its header, without the 0x1A).
  std::string records(const std::string& file) {
    std::string b = fileBytes(file);
    size_t hlen = uint8_t(b[8]) | uint8_t(b[9]) << 8;
    return b.substr(hlen, b.size() - hlen - 1);
  }
};

TEST_F(Utf8FieldsTest, TheSwitchIsScopedAndOffByDefault) {
  EXPECT_FALSE(A().utf8Text);
  {
    qb::Utf8TextFields on(rt);
    EXPECT_TRUE(A().utf8Text);
    {
      qb::Utf8TextFields bytes(rt, false);
      EXPECT_FALSE(A().utf8Text);
    }
    EXPECT_TRUE(A().utf8Text);
  }
  EXPECT_FALSE(A().utf8Text);
}

// A field store, with the switch off and on.
TEST_F(Utf8FieldsTest, AFieldStoreEndsAtAWholeCharacter) {
  struct Case {
    const char* what;
    std::string text;
    std::string bytes, utf8;  // the C 5 field after the store
  } cases[] = {
      {"ASCII", "abcdefg", "abcde", "abcde"},
      {"a character cut after its first byte", "abcd" + kHan, "abcd\xE4", "abcd "},
      {"... after its second", "abc" + kHan, "abc\xE4\xB8", "abc  "},
      {"a character that ends at the width", "ab" + kHan + "z", "ab" + kHan, "ab" + kHan},
      {"a text that fits, an incomplete character at its end", "abc\xE4\xB8", "abc\xE4\xB8", "abc\xE4\xB8"},
      {"bytes that are not UTF-8", "abcd\x80\x80", "abcd\x80", "abcd\x80"},
      {"shorter", "ab", "ab   ", "ab   "},
  };
  for (bool utf8 : {false, true}) {
    qb::Utf8TextFields mode(rt, utf8);
    create(utf8 ? "utf8" : "bytes", {{"t", 'C', 5, 0}});
    for (const Case& c : cases) {
      ASSERT_TRUE(qb::DBAPPEND(rt));
      qb::putFieldByName(rt, "T", Value(c.text));
      EXPECT_EQ(field("T").text(), utf8 ? c.utf8 : c.bytes) << c.what << (utf8 ? ", UTF-8" : ", bytes");
    }
    qb::DBCLOSEALL(rt);
  }
  EXPECT_TRUE(errors.empty());
}

// The text import cuts a line longer than the record at its end as a field
// cuts a text, stored as is and field by field; a line hook's field too.
TEST_F(Utf8FieldsTest, TheTextImportCutsALineAtAWholeCharacter) {
  dir.write("in.txt", "abc" + kHan + "x\r\nab" + kHan + "\r\nabcd\x80\x80\r\nab\r\n");
  const std::string rowsBytes = " abc\xE4\xB8 ab" + kHan + " abcd\x80 ab   ";
  const std::string rowsUtf8 = " abc   ab" + kHan + " abcd\x80 ab   ";
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "bytes");
    qb::Utf8TextFields mode(rt, utf8);
    create("asis", {{"line", 'C', 5, 0}});
    ASSERT_TRUE(qb::__DBSDF(rt, false, "in"));
    qb::DBCLOSEALL(rt);
    EXPECT_EQ(records("asis.dbf"), utf8 ? rowsUtf8 : rowsBytes);

    // Field by field (a memo field takes no characters of the line).
    create("byfield", {{"line", 'C', 5, 0}, {"m", 'M', 10, 0}});
    ASSERT_TRUE(qb::__DBSDF(rt, false, "in"));
    qb::DBCLOSEALL(rt);
    std::string want;
    for (size_t r = 0; r < 4; ++r) want += (utf8 ? rowsUtf8 : rowsBytes).substr(r * 6, 6) + std::string(10, ' ');
    EXPECT_EQ(records("byfield.dbf"), want);

    // A hook that stores a piece of the line into a narrower field.
    create("hooked", {{"a", 'C', 2, 0}, {"b", 'C', 3, 0}});
    ASSERT_TRUE(qb::__DBSDF(rt, false, "in", [](std::string_view line, qb::SdfRow& row) {
      row.setText(1, "");
      row.setText(2, line.substr(1));
    }));
    qb::DBCLOSEALL(rt);
    EXPECT_EQ(records("hooked.dbf"), utf8 ? "   bc    b     bcd   b  " : "   bc\xE4   b\xE4\xB8   bcd   b  ");
  }
  EXPECT_TRUE(errors.empty());
}

// APPEND FROM into another structure stores field by field: a narrower
// target field ends at a whole character. A raw copy between identical
// structures copies the bytes, which fit.
TEST_F(Utf8FieldsTest, ATransferFieldByFieldEndsAtAWholeCharacter) {
  createFilled("src", {{"t", 'C', 7, 0}}, {{Value("abcd" + kHan)}, {Value("ab" + kHan + "yz")}});
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "bytes");
    qb::Utf8TextFields mode(rt, utf8);
    create("dst", {{"t", 'C', 5, 0}, {"extra", 'C', 1, 0}});
    ASSERT_TRUE(qb::__DBAPP(rt, "src"));
    qb::DBCLOSEALL(rt);
    EXPECT_EQ(records("dst.dbf"), utf8 ? " abcd   ab" + kHan + " " : " abcd\xE4  ab" + kHan + " ");

    ASSERT_TRUE(use("src"));
    ASSERT_TRUE(qb::__DBCOPY(rt, "copy"));
    qb::DBCLOSEALL(rt);
    EXPECT_EQ(records("copy.dbf"), records("src.dbf"));
  }
  EXPECT_TRUE(errors.empty());
}

}  // namespace
