// A table whose header misdescribes its file stops the run at the
// corruption error naming it (exit code 1), the table byte for byte as it
// was, and no row added to the results table: the results table itself
// with its header length raised past where its rows begin, or lowered into
// the padding before them, cut short of the rows its header counts, or with
// bytes after its end mark that would pass for a row; the base map and the
// similarity table (which the run only reads, or rewrites in place) with
// their header lengths moved by a byte (the base map also as a writer that
// pads nothing after the descriptors leaves it, where each row would still
// begin with a blank, its fields read a byte off), the base map with a row's
// worth of zero bytes after its rows, which its count from the file's size
// would take for one more category, and the similarity table with its last
// row repeated past its count. Retry typed ahead meets the same error again.
//
// A results table whose header still describes it takes the run's row: one
// that lacks only its end mark, and one with a whole row past its count
// that begins with a blank, as a run stopped between its row and its header
// leaves it (the row is the table's).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/dbf_file.h"
#include "support/test_support.h"

using qbtest::RunResult;
using qbtest::Scratch;
using std::string;

namespace {

unsigned get16(const string& table, size_t at) {
  return unsigned(uint8_t(table[at])) | unsigned(uint8_t(table[at + 1])) << 8;
}
unsigned headerLength(const string& table) { return get16(table, 8); }
unsigned recordLength(const string& table) { return get16(table, 10); }

string withHeaderLength(string table, unsigned length) {
  table[8] = char(length & 0xFF);
  table[9] = char(length >> 8);
  return table;
}

string withCount(string table, unsigned count) {
  for (size_t i = 0; i < 4; ++i) table[4 + i] = char((count >> (8 * i)) & 0xFF);
  return table;
}

// The rows of a table written by this program (its last byte the end mark).
string rowsOf(const string& table) {
  return table.substr(headerLength(table), table.size() - headerLength(table) - 1);
}

// The table with the field `first` moved to the front of its descriptors
// and of every row, as a writer that pads nothing after the descriptors'
// 0x0D leaves it (its header length 32 + 32n + 1).
string withFieldFirst(const string& table, const string& first) {
  const unsigned n = (headerLength(table) - 32) / 32;
  std::vector<size_t> offsets;  // of each field in a row
  std::vector<unsigned> lengths;
  size_t moved = n, at = 1;
  for (unsigned i = 0; i < n; ++i) {
    const string d = table.substr(32 + 32 * i, 32);
    if (d[0] == '\x0D') break;
    if (d.substr(0, d.find('\0')) == first) moved = offsets.size();
    const unsigned len = d[11] == 'C' ? get16(d, 16) : unsigned(uint8_t(d[16]));
    offsets.push_back(at);
    lengths.push_back(len);
    at += len;
  }
  EXPECT_LT(moved, offsets.size()) << "no field " << first;
  std::vector<size_t> order{moved};
  for (size_t i = 0; i < offsets.size(); ++i)
    if (i != moved) order.push_back(i);
  string out = withHeaderLength(table.substr(0, 32), unsigned(32 + 32 * offsets.size() + 1));
  for (size_t i : order) out += table.substr(32 + 32 * i, 32);
  out += '\x0D';
  const string rows = rowsOf(table);
  const size_t reclen = recordLength(table);
  for (size_t r = 0; r + reclen <= rows.size(); r += reclen) {
    out += rows[r];
    for (size_t i : order) out += rows.substr(r + offsets[i], lengths[i]);
  }
  return out + '\x1A';
}

TEST(MisdescribedTables, StopTheRunAtTheCorruptionError) {
  // A folder after a first run: its results table holds the row "first".
  Scratch earlier;
  qbtest::earlierRun(earlier);
  const std::map<string, string> before = qbtest::folderFiles(earlier);
  ASSERT_EQ(headerLength(before.at("div_wc19.dbf")), 482u);
  ASSERT_EQ(recordLength(before.at("div_wc19.dbf")), 196u);

  struct Case {
    const char* what;
    const char* table;
    std::function<string(const string&)> change;
  };
  auto moved = [](int by) {
    return [by](const string& t) { return withHeaderLength(t, unsigned(int(headerLength(t)) + by)); };
  };
  // The results table with its row twice, counted twice, cut by `by` bytes.
  auto twoRowsCut = [](size_t by) {
    return [by](const string& t) {
      const string two = withCount(t.substr(0, headerLength(t)), 2) + rowsOf(t) + rowsOf(t) + "\x1A";
      return two.substr(0, two.size() - by);
    };
  };
  auto appended = [](const string& bytes) { return [bytes](const string& t) { return t + bytes; }; };
  string junk;
  while (junk.size() < 196) junk += "junk after the end mark ";
  junk.resize(196);
  const Case cases[] = {
      {"the results table's header length raised by 1", "div_wc19.dbf", moved(1)},
      {"... by 2", "div_wc19.dbf", moved(2)},
      {"... by 18", "div_wc19.dbf", moved(18)},
      {"... by a row", "div_wc19.dbf", moved(196)},
      {"... lowered by 1", "div_wc19.dbf", moved(-1)},
      {"the results table of two rows cut by 10 bytes (its last row partly gone)", "div_wc19.dbf", twoRowsCut(10)},
      {"... cut by a row and its end mark", "div_wc19.dbf", twoRowsCut(197)},
      {"the results table with 196 bytes of junk after its end mark", "div_wc19.dbf", appended(junk)},
      {"... with 196 zero bytes after it", "div_wc19.dbf", appended(string(196, '\0'))},
      {"the base map's header length raised by 1", "cosmap.dbf", moved(1)},
      {"... lowered by 1", "cosmap.dbf", moved(-1)},
      {"the base map, X first and no 0x00 after the end mark, its header length raised by 1", "cosmap.dbf",
       [](const string& t) {
         const string unpadded = withFieldFirst(t, "X");
         return withHeaderLength(unpadded, headerLength(unpadded) + 1);
       }},
      {"the base map with 90 zero bytes appended", "cosmap.dbf", appended(string(90, '\0'))},
      {"the similarity table's header length raised by 1", "cosine.dbf", moved(1)},
      {"the similarity table with its last row repeated past its count", "cosine.dbf",
       [](const string& t) {
         const string rows = rowsOf(t);
         return t.substr(0, t.size() - 1) + rows.substr(rows.size() - recordLength(t)) + "\x1A";
       }},
  };
  for (const Case& c : cases) {
    // The base map is opened before the run's name is asked for.
    const string keys = string(c.table) == "cosmap.dbf" ? "xx" : "xxsecond\r";
    for (bool retry : {false, true}) {
      SCOPED_TRACE(string(c.what) + (retry ? ", Retry" : ""));
      Scratch dir;
      qbtest::copyFolder(earlier, dir);
      const string damaged = c.change(before.at(c.table));
      dir.write(c.table, damaged);
      RunResult r = qbtest::runProgram(dir.path(), keys + (retry ? "r" : ""));
      EXPECT_EQ(r.exitCode, 1);
      const string report =
          "\r\nError DBFNTX/1012  Corruption detected: " + string(c.table) + "\r\nCalled from DBUSEAREA(0)  \r\n";
      EXPECT_EQ(r.err.substr(0, report.size()), report) << r.err;
      EXPECT_TRUE(dir.read(c.table) == damaged) << "the damaged table changed";
      if (string(c.table) != "div_wc19.dbf") {
        EXPECT_TRUE(dir.read("div_wc19.dbf") == before.at("div_wc19.dbf")) << "a row was added";
      }
    }
  }
}

TEST(MisdescribedTables, AResultsTableItsHeaderStillDescribesTakesTheRunsRow) {
  Scratch earlier;
  qbtest::earlierRun(earlier);
  const string table = earlier.read("div_wc19.dbf");
  const string row = rowsOf(table);
  ASSERT_EQ(row.size(), 196u);
  string stopped = row;
  stopped.replace(1, 50, string("stopped") + string(43, ' '));
  const string withoutEndMark = table.substr(0, table.size() - 1);
  struct Case {
    const char* what;
    string bytes;
    std::vector<string> names;  // the rows' names after the run
  } cases[] = {
      {"without its end mark", withoutEndMark, {"first", "second"}},
      {"a stopped run's row past its count, beginning with a blank", withoutEndMark + stopped,
       {"first", "stopped", "second"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    qbtest::copyFolder(earlier, dir);
    dir.write("div_wc19.dbf", c.bytes);
    RunResult r = qbtest::runProgram(dir.path(), "xxsecond\r");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const string after = dir.read("div_wc19.dbf");
    const size_t rows = c.names.size();
    ASSERT_EQ(after.size(), 482 + 196 * rows + 1);
    EXPECT_EQ(after.substr(482, 196 * (rows - 1)), c.bytes.substr(482)) << "the rows it held, as they were";
    EXPECT_EQ(after.back(), '\x1A');
    qbtest::DbfFile t = qbtest::readDbf(dir.file("div_wc19.dbf"));
    EXPECT_EQ(t.headerCount, rows);
    ASSERT_EQ(t.records.size(), rows);
    for (size_t i = 0; i < rows; ++i) EXPECT_EQ(t.text(i, "NAME"), c.names[i]) << i;
    EXPECT_EQ(after.substr(482 + 196 * (rows - 1) + 51, 145), row.substr(51)) << "the run's values";
  }
}

}  // namespace
