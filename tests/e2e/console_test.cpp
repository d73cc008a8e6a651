// The console of the real program when standard input and output are pipes:
// keys decoded from the input's bytes, the end of input at a key wait as a
// failed run (its report, exit code 1), Alt+C as a cancel, and the last
// screen printed as plain text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run_driver.h"
#include "support/test_support.h"

namespace {

using qbtest::runProgram;
using qbtest::Scratch;

// The 25x80 screen at the introduction's key wait, as plain lines: the 43
// lines and the prompt, each QOUT line below the one before, scrolled so
// that the prompt stands on the last row.
std::string introScreenText() {
  std::vector<std::string> rows = {""};  // the cleared row 0
  for (const std::string& line : qb::introductionLines()) rows.push_back(line);
  rows.push_back("Press any key to continue...");
  rows.erase(rows.begin(), rows.end() - 25);
  std::string out;
  for (std::string r : rows) {
    while (!r.empty() && r.back() == ' ') r.pop_back();
    out += r + "\n";
  }
  return out;
}

// The report at the introduction's key wait: "Cancelled at: " or "Input
// ended at: " and the call levels.
bool isReportAtIntroWait(const std::string& err, const std::string& what) {
  const std::string head = "\r\n" + what + " at: INKEY (0)\r\n__WAIT (0)\r\nMAIN (";
  return err.compare(0, head.size(), head) == 0 && err.size() > head.size() + 2 &&
         err.compare(err.size() - 13, 13, ") in driver\r\n") == 0;
}

TEST(PipeConsole, EndOfInputAtTheKeyWaitFailsAndAltCCancels) {
  Scratch dir;
  const struct Case {
    std::string input;
    int exitCode;
    const char* report;
  } cases[] = {
      {"", 1, "Input ended"},
      {"\x1b" "c", 0, "Cancelled"},
      {"\x1b" "Cxyz", 0, "Cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qbtest::hex(c.input));
    qbtest::RunResult r = runProgram(dir.path(), c.input, {}, 30);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(isReportAtIntroWait(r.err, c.report)) << r.err;
    // No escape sequence, only the screen's text.
    EXPECT_EQ(r.out, introScreenText());
  }
}

// One key answers the introduction; the input then ends at the import's
// notes.
TEST(PipeConsole, AnyKeyAnswersTheKeyWait) {
  Scratch dir;
  // A lone ESC at the end of the input is the Esc key; Ctrl+C is key 3.
  for (std::string input : {"x", "\x1b", "\r\n", "\n", "\x03", "\xC3\xA9", "\x1b[A", "\x7f"}) {
    SCOPED_TRACE(qbtest::hex(input));
    qbtest::RunResult r = runProgram(dir.path(), input, {}, 30);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("\r\nInput ended at: INKEY (0)\r\n__WAIT (0)\r\nISI (", 0), 0u) << r.err;
    EXPECT_NE(r.out, introScreenText());
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  }
}

}  // namespace
