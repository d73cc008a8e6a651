// The console of the real program when standard input and output are pipes:
// keys decoded from the input's bytes, the end of input as the console's
// close (a cancel), and the last screen printed as plain text.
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

bool isCancelAtIntroWait(const std::string& err) {
  const std::string head = "\r\nCancelled at: INKEY (0)\r\n__WAIT (0)\r\nMAIN (";
  return err.compare(0, head.size(), head) == 0 && err.size() > head.size() + 2 &&
         err.compare(err.size() - 13, 13, ") in driver\r\n") == 0;
}

TEST(PipeConsole, EndOfInputOrAltCAtTheKeyWaitCancels) {
  Scratch dir;
  for (std::string input : {std::string(), std::string("\x1b" "c"), std::string("\x1b" "Cxyz")}) {
    SCOPED_TRACE(qbtest::hex(input));
    qbtest::RunResult r = runProgram(dir.path(), input, {}, 30);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(isCancelAtIntroWait(r.err)) << r.err;
    // No escape sequence, only the screen's text.
    EXPECT_EQ(r.out, introScreenText());
  }
}

TEST(PipeConsole, AnyKeyAnswersTheKeyWait) {
  Scratch dir;
  // A lone ESC at the end of the input is the Esc key; Ctrl+C is key 3.
  for (std::string input : {"x", "\x1b", "\r\n", "\n", "\x03", "\xC3\xA9", "\x1b[A", "\x7f"}) {
    SCOPED_TRACE(qbtest::hex(input));
    qbtest::RunResult r = runProgram(dir.path(), input, {}, 30);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(isCancelAtIntroWait(r.err)) << r.err;
    EXPECT_NE(r.out, introScreenText());
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  }
}

}  // namespace
