// Text import into tables: one record per CR LF line, stored as is or field
// by field, appended in bulk; the open errors.
#include <cstdlib>
#include <random>

#include "tables/sdf_import.h"
#include "support/faulty_files.h"
#include "tables/table_fixture.h"

using namespace qbtest;
using qb::Value;

namespace {

class SdfImportTest : public TableTest {
 protected:
  // The record bytes of a table file (after its header, without the 0x1A).
  std::string records(const std::string& file) {
    std::string b = fileBytes(file);
    size_t hlen = uint8_t(b[8]) | uint8_t(b[9]) << 8;
    return b.substr(hlen, b.size() - hlen - 1);
  }
};

std::string letters(size_t n, size_t seed = 0) {
  std::string s(n, 'x');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i + seed) % 26);
  return s;
}

// The table `lines` (LINE C 180) after importing `bytes`, as its records.
TEST_F(SdfImportTest, LinesOfTheTextFile) {
  const size_t R = 180;
  auto rec = [&](const std::string& s) { return " " + s + std::string(R - s.size(), ' '); };
  std::string lf = "one\ntwo\n" + letters(200);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", "", {}},
      {"lone 1A", "\x1a", {}},
      {"abc CR LF", "abc\r\n", {"abc"}},
      {"abc CR LF CR LF", "abc\r\n\r\n", {"abc", ""}},
      {"abc without end", "abc", {"abc"}},
      {"abc CR LF 1A", "abc\r\n\x1a", {"abc"}},
      {"ab 1A", "ab\x1a", {"ab"}},
      {"1A inside", std::string("a\x1a" "b\r\nc\x1a\r\n", 9), {std::string("a\x1a" "b", 3), "c\x1a"}},
      {"LF only: one line", lf, {lf.substr(0, R)}},
      {"lone CR kept", "a\rb\r\nc", {"a\rb", "c"}},
      {"line of R", letters(R) + "\r\nnext\r\n", {letters(R), "next"}},
      {"line of R+1", letters(R + 1) + "\r\nnext\r\n", {letters(R), "next"}},
      {"line of R+2", letters(R + 2) + "\r\nnext\r\n", {letters(R), "next"}},
      {"line of R+3", letters(R + 3) + "\r\nnext\r\n", {letters(R), "next"}},
      {"line of 3R", letters(3 * R) + "\r\nnext", {letters(R), "next"}},
      {"CR LF after R", letters(R) + "\r" + "\r\n", {letters(R)}},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string table = "lines" + std::to_string(k), text = "temp" + std::to_string(k++) + ".txt";
    dir.write(text, c.bytes);
    create(table, {{"line", 'C', R, 0}});
    EXPECT_TRUE(qb::__DBSDF(rt, false, text));
    EXPECT_EQ(qb::RECCOUNT(rt), int64_t(c.lines.size()));
    EXPECT_EQ(qb::EOF_(rt), c.lines.empty());
    EXPECT_EQ(qb::RECNO(rt), int64_t(c.lines.size() + c.lines.empty()));
    qb::DBCLOSEALL(rt);
    std::string want;
    for (const std::string& l : c.lines) want += rec(l);
    EXPECT_EQ(records(table + ".dbf"), want);
    EXPECT_EQ(fileBytes(text), c.bytes);  // the text file is only read
  }
  EXPECT_TRUE(errors.empty());
}

// Without memo fields the line's bytes are the record, whatever the field
// types: a numeric field takes the characters as they stand.
TEST_F(SdfImportTest, StoredAsIs) {
  dir.write("data2.txt", "PT J\r\nAU " + letters(215) + "\r\n" + "ab\r\n");
  create("data", {{"data", 'C', 210, 0}, {"fieldn", 'C', 3, 0}});
  ASSERT_TRUE(qb::__DBSDF(rt, false, "data2"));  // ".txt" added
  EXPECT_EQ(qb::RECCOUNT(rt), 3);
  qb::DBGOTOP(rt);
  EXPECT_EQ(field("DATA").text(), "PT J" + std::string(206, ' '));
  EXPECT_EQ(field("FIELDN").text(), "   ");  // a short line leaves later fields blank
  qb::DBSKIP(rt);
  std::string l2 = "AU " + letters(215);
  EXPECT_EQ(field("DATA").text(), l2.substr(0, 210));
  EXPECT_EQ(field("FIELDN").text(), l2.substr(210, 3));
  qb::DBCLOSEALL(rt);

  dir.write("mixed.txt", "ab x12T2024013X\r\n  -1.5?\r\n");
  create("mixed", {{"a", 'C', 2, 0}, {"n", 'N', 4, 0}, {"ok", 'L', 1, 0}, {"day", 'D', 8, 0}});
  ASSERT_TRUE(qb::__DBSDF(rt, false, "mixed.txt"));
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(records("mixed.dbf"), " ab x12T2024013X" "   -1.5?        ");
  EXPECT_TRUE(errors.empty());
}

// With a memo field the line is cut field by field: the memo takes no
// characters, numbers are read and written back, dates and logicals read.
TEST_F(SdfImportTest, FieldByFieldWithAMemo) {
  dir.write("in.txt", "ab 2.5y20240229x\r\nab9999.5\r\nzz\r\n");
  create("t", {{"a", 'C', 2, 0}, {"m", 'M', 10, 0}, {"n", 'N', 4, 1}, {"ok", 'L', 1, 0}, {"day", 'D', 8, 0}});
  ASSERT_TRUE(qb::__DBSDF(rt, false, "in"));
  EXPECT_EQ(qb::RECNO(rt), 3);
  qb::DBCLOSEALL(rt);
  // 99999 does not fit N 4 1: "****" and "Data width error", then on.
  const std::string memo(10, ' '), day(8, ' ');
  EXPECT_EQ(records("t.dbf"), " ab" + memo + " 2.5T20240229" + " ab" + memo + "****F" + day + " zz" + memo + " 0.0F" + day);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1021");
  EXPECT_EQ(errors[0].operation, "N");
  EXPECT_EQ(fileBytes("t.dbt").size(), 512u);
}

// A line hook sets fields of each record from its line as it is appended,
// on both paths: the layout it makes is the record written, in one write.
TEST_F(SdfImportTest, LineHookSetsFieldsAsLinesAreAppended) {
  auto splitTag = [](std::string_view line, qb::SdfRow& row) {
    row.setText(2, line.substr(0, 3));
    row.setText(1, line.size() > 3 ? line.substr(3) : std::string_view());
  };
  dir.write("data2.txt", "PT J\r\nAU " + letters(215) + "\r\nab\r\n   cont\r\n");
  create("data", {{"data", 'C', 210, 0}, {"fieldn", 'C', 3, 0}});
  ASSERT_TRUE(qb::__DBSDF(rt, false, "data2.txt", splitTag));
  qb::DBCLOSEALL(rt);
  auto row = [](const std::string& data, const std::string& tag) {
    std::string d = data.substr(0, 210);
    return " " + d + std::string(210 - d.size(), ' ') + tag;
  };
  // The hook sees the line's first 213 bytes: DATA gets characters 4 to 213.
  EXPECT_EQ(records("data.dbf"), row("J", "PT ") + row(letters(210), "AU ") + row("", "ab ") + row("cont", "   "));

  // With a memo field the hook's fields are stored through the record buffer.
  dir.write("in.txt", "ab 2.5\r\nxyz\r\n");
  create("t", {{"a", 'C', 2, 0}, {"m", 'M', 10, 0}, {"n", 'N', 4, 1}});
  ASSERT_TRUE(qb::__DBSDF(rt, false, "in", [](std::string_view line, qb::SdfRow& r) { r.setText(1, line.substr(1)); }));
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(records("t.dbf"), " b " + std::string(10, ' ') + " 2.5" + " yz" + std::string(10, ' ') + " 0.0");
  EXPECT_TRUE(errors.empty());
}

TEST_F(SdfImportTest, AppendsAfterExistingRecords) {
  createFilled("lines", {{"line", 'C', 5, 0}}, {{Value("old")}});
  dir.write("temp.txt", "new1\r\nnew2");
  ASSERT_TRUE(use("lines"));
  ASSERT_TRUE(qb::__DBSDF(rt, false, "temp.txt"));
  EXPECT_EQ(qb::RECNO(rt), 3);
  EXPECT_FALSE(qb::EOF_(rt) || qb::BOF(rt));
  EXPECT_EQ(field("LINE").text(), "new2 ");
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(records("lines.dbf"), " old   new1  new2 ");
}

TEST_F(SdfImportTest, Errors) {
  EXPECT_THROW(qb::__DBSDF(rt, false, "temp"), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBCMD/2001");
  EXPECT_EQ(errors[0].operation, "APPEND FROM");
  errors.clear();

  create("lines", {{"line", 'C', 10, 0}});
  // Missing: SDF/1001 with the name as completed and code 2; Default gives up.
  EXPECT_FALSE(qb::__DBSDF(rt, false, "temp"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "SDF/1001");
  EXPECT_EQ(errors[0].description, "Open error");
  EXPECT_EQ(errors[0].fileName, "temp.txt");
  EXPECT_EQ(errors[0].osCode, 2);
  EXPECT_TRUE(errors[0].canRetry && errors[0].canDefault);
  EXPECT_EQ(qb::RECCOUNT(rt), 0);

  // Retry opens again: the file has appeared meanwhile.
  errors.clear();
  rt.errorHandler = [this](qb::Runtime&, qb::ErrorRecord& e) -> Value {
    errors.push_back(e);
    dir.write("late.txt", "here\r\n");
    return Value(true);
  };
  EXPECT_TRUE(qb::__DBSDF(rt, false, "late"));
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(qb::RECCOUNT(rt), 1);
  EXPECT_EQ(field("LINE").text(), "here      ");
}

// A text file whose reading fails part way (through the file-system seam):
// the read error, and the lines read before it stay in the table as whole
// records.
TEST_F(SdfImportTest, AReadThatFailsPartWayIsTheReadError) {
  auto faulty = std::make_shared<FaultyFiles>();
  rt.fileSystem = faulty;
  std::string text;
  for (int i = 0; text.size() < (size_t(3) << 20); ++i) text += letters(100, size_t(i)) + "\r\n";
  dir.write("big.txt", text);
  create("lines", {{"line", 'C', 100, 0}});
  faulty->fail({FaultyFiles::Read, "big.txt", 2, EIO});
  EXPECT_FALSE(qb::__DBSDF(rt, false, "big"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "SDF/1010");
  EXPECT_EQ(errors[0].fileName, "big.txt");
  EXPECT_EQ(errors[0].osCode, 30);
  int64_t kept = qb::RECCOUNT(rt);
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, int64_t(text.size() / 102));
  qb::DBCLOSEALL(rt);
  std::string r = records("lines.dbf");
  ASSERT_EQ(r.size(), size_t(kept) * 101);
  for (int64_t i = 0; i < kept; ++i) ASSERT_EQ(r.substr(size_t(i) * 101, 101), " " + letters(100, size_t(i)));
}

// Many lines across several read buffers and record batches, against the
// cutting rule stated plainly; an outside reader takes the table.
TEST_F(SdfImportTest, ManyLines) {
  const size_t R = 213;
  std::mt19937 gen(7);
  std::string text, want;
  size_t n = 0;
  while (text.size() < (size_t(6) << 20)) {
    size_t len = gen() % 3 == 0 ? gen() % 700 : gen() % 90;
    std::string line = letters(len, gen());
    // Lone CR and LF bytes (never a CR LF pair: both at even positions).
    if (len > 5 && gen() % 7 == 0) line[gen() % len & ~size_t(1)] = '\r';
    if (len > 5 && gen() % 7 == 0) line[gen() % len & ~size_t(1)] = '\n';
    text += line + "\r\n";
    line.resize(std::min(line.size(), R));
    want += " " + line + std::string(R - line.size(), ' ');
    ++n;
  }
  dir.write("data2.txt", text + "\x1a");
  create("data", {{"data", 'C', 210, 0}, {"fieldn", 'C', 3, 0}});
  ASSERT_TRUE(qb::__DBSDF(rt, false, "data2"));
  EXPECT_EQ(qb::RECCOUNT(rt), int64_t(n));
  qb::DBCLOSEALL(rt);
  EXPECT_TRUE(records("data.dbf") == want);

  std::string script =
      "import dbfread\n"
      "t = dbfread.DBF('data.dbf', encoding='cp437')\n"
      "print(len(list(t)), [f.name for f in t.fields])\n";
  dir.write("check.py", script);
  std::string cmd = "cd '" + dir.path() + "' && /usr/bin/python3 check.py > out.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << fileBytes("out.txt");
  EXPECT_EQ(fileBytes("out.txt"), std::to_string(n) + " ['DATA', 'FIELDN']\n");
}

}  // namespace
