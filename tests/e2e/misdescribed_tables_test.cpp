// A table whose header misdescribes its file stops the run at the
// corruption error naming it (exit code 1), the table byte for byte as it
// was, and no row added to the results table: the results table itself
// with its header length raised past where its rows begin, or lowered into
// the padding before them; the base map and the similarity table (which the
// run only reads, or rewrites in place) with their header lengths moved by
// a byte, and the base map with a row's worth of zero bytes after its rows,
// which its count from the file's size would take for one more category.
// Retry typed ahead meets the same error again.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "support/test_support.h"

using qbtest::RunResult;
using qbtest::Scratch;
using std::string;

namespace {

unsigned headerLength(const string& table) { return unsigned(uint8_t(table[8])) | unsigned(uint8_t(table[9])) << 8; }

string withHeaderLength(string table, unsigned length) {
  table[8] = char(length & 0xFF);
  table[9] = char(length >> 8);
  return table;
}

TEST(MisdescribedTables, StopTheRunAtTheCorruptionError) {
  // A folder after a first run: its results table holds the row "first".
  Scratch earlier;
  qbtest::earlierRun(earlier);
  const std::map<string, string> before = qbtest::folderFiles(earlier);
  ASSERT_EQ(headerLength(before.at("div_wc19.dbf")), 482u);

  struct Case {
    const char* what;
    const char* table;
    std::function<string(const string&)> change;
  };
  auto moved = [](int by) {
    return [by](const string& t) { return withHeaderLength(t, unsigned(int(headerLength(t)) + by)); };
  };
  const Case cases[] = {
      {"the results table's header length raised by 1", "div_wc19.dbf", moved(1)},
      {"... by 2", "div_wc19.dbf", moved(2)},
      {"... by 18", "div_wc19.dbf", moved(18)},
      {"... by a row", "div_wc19.dbf", moved(196)},
      {"... lowered by 1", "div_wc19.dbf", moved(-1)},
      {"the base map's header length raised by 1", "cosmap.dbf", moved(1)},
      {"... lowered by 1", "cosmap.dbf", moved(-1)},
      {"the similarity table's header length raised by 1", "cosine.dbf", moved(1)},
      {"the base map with 90 zero bytes appended", "cosmap.dbf", [](const string& t) { return t + string(90, '\0'); }},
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

}  // namespace
