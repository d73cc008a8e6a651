// What a character field keeps of a longer text is the table's own: a table
// of UTF-8 text (the default) cuts at a whole character, a table of bytes at
// the byte, whichever other tables are open. Every store into the table
// cuts so: a field store, a line of the text import on both of its paths,
// a record transfer field by field. The options stay with the table from
// its creation or open.
#include "tables/sdf_import.h"
#include "tables/structure.h"
#include "tables/table_fixture.h"
#include "tables/transfer.h"

using namespace qbtest;
using qb::TextCut;
using qb::Value;

namespace {

const std::string kHan = "\xE4\xB8\xAD";  // 3 bytes
const qb::TableOptions kBytes{.text = TextCut::Bytes};

class Utf8FieldsTest : public TableTest {
 protected:
  // The record bytes of a table file (after its header, without the 0x1A).
  std::string records(const std::string& file) {
    std::string b = fileBytes(file);
    size_t hlen = uint8_t(b[8]) | uint8_t(b[9]) << 8;
    return b.substr(hlen, b.size() - hlen - 1);
  }
  void select(int area) { qb::DBSELECTAREA(rt, Value(area)); }
};

// A creation that leaves the table open keeps every option it was given
// (the new file exclusive and writable whatever they say); an open keeps
// every option it was given, shared and read-only too. Without a word on
// sharing, an open is exclusive while the Exclusive setting is on, and
// shared once it is off.
TEST_F(Utf8FieldsTest, TheTableKeepsItsOptions) {
  const qb::TableOptions given{.longFile = qb::LongFile::Damaged, .onDamage = qb::OnDamage::Stop,
                               .text = TextCut::Bytes, .syncRowsBeforeCount = true, .shared = true,
                               .readOnly = true};
  create("made", {{"t", 'C', 5, 0}}, given);
  const qb::DbfTable& made = *A().current().table;
  EXPECT_EQ(made.options().longFile, qb::LongFile::Damaged);
  EXPECT_EQ(made.options().onDamage, qb::OnDamage::Stop);
  EXPECT_TRUE(made.options().syncRowsBeforeCount);
  EXPECT_EQ(made.options().text, TextCut::Bytes);
  EXPECT_FALSE(made.shared());
  EXPECT_FALSE(made.readOnly());
  ASSERT_TRUE(qb::DBAPPEND(rt));  // writable
  qb::DBCLOSEALL(rt);

  ASSERT_TRUE(qb::DBCREATE(rt, "kept", {{"t", "C", 5, 0}}, false, std::nullopt, kBytes));
  EXPECT_EQ(A().current().table->options().text, TextCut::Bytes);
  qb::DBCLOSEALL(rt);

  ASSERT_TRUE(qb::DBUSEAREA(rt, false, "made", std::nullopt, given));
  const qb::DbfTable& opened = *A().current().table;
  EXPECT_EQ(opened.options().text, TextCut::Bytes);
  EXPECT_EQ(opened.options().longFile, qb::LongFile::Damaged);
  EXPECT_EQ(opened.options().onDamage, qb::OnDamage::Stop);
  EXPECT_TRUE(opened.options().syncRowsBeforeCount);
  EXPECT_TRUE(opened.shared());
  EXPECT_TRUE(opened.readOnly());
  struct Case {
    bool exclusiveSetting;
    std::optional<bool> shared;
    bool opensShared;
  } cases[] = {{true, std::nullopt, false}, {false, std::nullopt, true}, {false, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    rt.settings.entry(qb::setting::Exclusive).sw = c.exclusiveSetting;
    ASSERT_TRUE(qb::DBUSEAREA(rt, false, "made", std::nullopt, {.shared = c.shared}));
    const qb::DbfTable& t = *A().current().table;
    EXPECT_EQ(t.options().text, TextCut::Utf8);
    EXPECT_EQ(t.options().longFile, qb::LongFile::Rows);
    EXPECT_EQ(t.options().onDamage, qb::OnDamage::MayGoOn);
    EXPECT_FALSE(t.options().syncRowsBeforeCount);
    EXPECT_EQ(t.shared(), c.opensShared) << c.exclusiveSetting;
    EXPECT_EQ(t.options().shared, c.opensShared) << "kept as the open decided";
    EXPECT_FALSE(t.readOnly());
  }
  rt.settings.entry(qb::setting::Exclusive).sw = true;
  qb::DBCLOSEALL(rt);
  EXPECT_TRUE(errors.empty());
}

// Field stores into four tables open at once, each store in turn: made and
// opened, of UTF-8 text and of bytes. The cut a caller makes for a table
// (DbfTable::fieldText) is the one its stores make.
TEST_F(Utf8FieldsTest, EachTableCutsAFieldStoreItsOwnWay) {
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
  struct Table {
    const char* name;
    TextCut cut;
    bool reopened;
  } tables[] = {
      {"made_utf8", TextCut::Utf8, false},
      {"made_bytes", TextCut::Bytes, false},
      {"open_utf8", TextCut::Utf8, true},
      {"open_bytes", TextCut::Bytes, true},
  };
  for (int k = 0; k < 4; ++k) {
    const Table& t = tables[k];
    select(k + 1);
    create(t.name, {{"t", 'C', 5, 0}}, {.text = t.cut});
    if (t.reopened) {
      ASSERT_TRUE(qb::DBUSEAREA(rt, false, t.name, std::nullopt, {.text = t.cut}));
    }
  }
  for (const Case& c : cases) {
    for (int k = 0; k < 4; ++k) {
      const Table& t = tables[k];
      select(k + 1);
      const std::string& want = t.cut == TextCut::Utf8 ? c.utf8 : c.bytes;
      ASSERT_TRUE(qb::DBAPPEND(rt));
      qb::putFieldByName(rt, "T", Value(c.text));
      EXPECT_EQ(field("T").text(), want) << c.what << ", " << t.name;
      std::string cut(A().current().table->fieldText(c.text, 5));
      cut.resize(5, ' ');
      EXPECT_EQ(cut, want) << c.what << ", fieldText of " << t.name;
    }
  }
  qb::DBCLOSEALL(rt);
  EXPECT_TRUE(errors.empty());
}

// The text import cuts a line longer than the record at its end as the
// table's field cuts a text, stored as is and field by field; a line hook's
// field too. The tables of both kinds are open side by side.
TEST_F(Utf8FieldsTest, TheTextImportCutsALineAsTheTableCuts) {
  dir.write("in.txt", "abc" + kHan + "x\r\nab" + kHan + "\r\nabcd\x80\x80\r\nab\r\n");
  const std::string rowsBytes = " abc\xE4\xB8 ab" + kHan + " abcd\x80 ab   ";
  const std::string rowsUtf8 = " abc   ab" + kHan + " abcd\x80 ab   ";
  auto hook = [](std::string_view line, qb::SdfRow& row) {
    row.setText(1, "");
    row.setText(2, line.substr(1));
  };
  for (TextCut cut : {TextCut::Utf8, TextCut::Bytes}) {
    const std::string kind = cut == TextCut::Utf8 ? "_utf8" : "_bytes";
    const int base = cut == TextCut::Utf8 ? 1 : 4;
    select(base);
    create("asis" + kind, {{"line", 'C', 5, 0}}, {.text = cut});
    ASSERT_TRUE(qb::__DBSDF(rt, false, "in"));
    // Field by field (a memo field takes no characters of the line).
    select(base + 1);
    create("byfield" + kind, {{"line", 'C', 5, 0}, {"m", 'M', 10, 0}}, {.text = cut});
    ASSERT_TRUE(qb::__DBSDF(rt, false, "in"));
    // A hook that stores a piece of the line into a narrower field.
    select(base + 2);
    create("hooked" + kind, {{"a", 'C', 2, 0}, {"b", 'C', 3, 0}}, {.text = cut});
    ASSERT_TRUE(qb::__DBSDF(rt, false, "in", hook));
  }
  qb::DBCLOSEALL(rt);
  for (TextCut cut : {TextCut::Utf8, TextCut::Bytes}) {
    const bool utf8 = cut == TextCut::Utf8;
    const std::string kind = utf8 ? "_utf8" : "_bytes";
    SCOPED_TRACE(kind);
    EXPECT_EQ(records("asis" + kind + ".dbf"), utf8 ? rowsUtf8 : rowsBytes);
    std::string want;
    for (size_t r = 0; r < 4; ++r) want += (utf8 ? rowsUtf8 : rowsBytes).substr(r * 6, 6) + std::string(10, ' ');
    EXPECT_EQ(records("byfield" + kind + ".dbf"), want);
    EXPECT_EQ(records("hooked" + kind + ".dbf"),
              utf8 ? "   bc    b     bcd   b  " : "   bc\xE4   b\xE4\xB8   bcd   b  ");
  }
  EXPECT_TRUE(errors.empty());
}

// APPEND FROM into another structure stores field by field: a narrower
// target field cuts as the target does, whatever the source holds. A raw
// copy between identical structures copies the bytes, which fit.
TEST_F(Utf8FieldsTest, ATransferFieldByFieldCutsAsTheTargetCuts) {
  createFilled("src", {{"t", 'C', 7, 0}}, {{Value("abcd" + kHan)}, {Value("ab" + kHan + "yz")}});
  for (TextCut cut : {TextCut::Utf8, TextCut::Bytes}) {
    const bool utf8 = cut == TextCut::Utf8;
    SCOPED_TRACE(utf8 ? "UTF-8" : "bytes");
    select(utf8 ? 1 : 2);
    create(utf8 ? "dst_utf8" : "dst_bytes", {{"t", 'C', 5, 0}, {"extra", 'C', 1, 0}}, {.text = cut});
    ASSERT_TRUE(qb::__DBAPP(rt, "src"));
  }
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(records("dst_utf8.dbf"), " abcd   ab" + kHan + " ");
  EXPECT_EQ(records("dst_bytes.dbf"), " abcd\xE4  ab" + kHan + " ");

  for (TextCut cut : {TextCut::Utf8, TextCut::Bytes}) {
    ASSERT_TRUE(qb::DBUSEAREA(rt, false, "src", std::nullopt, {.text = cut}));
    ASSERT_TRUE(qb::__DBCOPY(rt, "copy"));
    qb::DBCLOSEALL(rt);
    EXPECT_EQ(records("copy.dbf"), records("src.dbf"));
  }
  EXPECT_TRUE(errors.empty());
}

}  // namespace
