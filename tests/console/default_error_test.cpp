#include <gtest/gtest.h>
#include <unistd.h>

#include "console/default_error.h"
#include "console/runtime.h"
#include "platform/keycodes.h"
#include "support/console_fixture.h"
#include "support/test_support.h"

using namespace qb;

namespace {

using qbtest::Console;

ErrorRecord openError(const char* file) {
  ErrorRecord e = makeError("DBFNTX", 1001, gen::Open, {}, file, 2);
  e.canRetry = true;
  e.canDefault = true;
  return e;
}

TEST(ErrorMessage, Forms) {
  EXPECT_EQ(ERRORMESSAGE(openError("wc.dbf")), "Error DBFNTX/1001  Open error: wc.dbf");
  ErrorRecord e = makeError("BASE", 1003, gen::NoVar, "DESCRIPT");
  EXPECT_EQ(ERRORMESSAGE(e), "Error BASE/1003  Variable does not exist: DESCRIPT");
  e.operation = "  ";
  EXPECT_EQ(ERRORMESSAGE(e), "Error BASE/1003  Variable does not exist");
  e.severity = 1;
  e.subsystem.clear();
  EXPECT_EQ(ERRORMESSAGE(e), "Warning ?\?\?/1003  Variable does not exist");
}

// The box for "Error DBFNTX/1001  Open error: <file>" with "(DOS Error 2)"
// under it, on a 25x80 screen.
TEST(ErrorBox, GeometryOfTheOpenErrors) {
  for (const char* file : {"wc.dbf", "cosmap.dbf"}) {
    Console c;
    Runtime& rt = *c.rt;
    std::string msg = ERRORMESSAGE(openError(file));
    int W = int(msg.size());  // wider than the buttons (28)
    int top = 9, left = (80 - W - 4) / 2, bottom = 14, right = left + W + 3;
    c.term->hook = [&] {
      if (c.term->keys.empty()) {
        const Screen& s = rt.screen;
        EXPECT_EQ(s.at(top, left).ch, 0xDA);
        EXPECT_EQ(s.at(top, right).ch, 0xBF);
        EXPECT_EQ(s.at(bottom, left).ch, 0xC0);
        EXPECT_EQ(s.at(bottom, right).ch, 0xD9);
        EXPECT_EQ(s.at(top, left + 1).ch, 0xC4);
        EXPECT_EQ(s.at(top + 1, left).ch, 0xB3);
        EXPECT_EQ(s.at(top + 1, left).attr, 0x4F);
        EXPECT_EQ(s.rowText(top + 1, left + 2, W), msg);
        std::string os = "(DOS Error 2)";
        EXPECT_EQ(s.rowText(top + 2, left + 2 + (W + 1 - 13) / 2, 13), os);
        int col = left + (W - 28) / 2 + 3;
        EXPECT_EQ(s.rowText(bottom - 1, col, 26), " Quit    Retry    Default ");
        EXPECT_EQ(s.at(bottom - 1, col).attr, 0x1F);
        EXPECT_EQ(s.at(bottom - 1, col + 8).attr, 0x4F);
        c.term->keys.push_back('d');
      }
    };
    ErrorRecord e = openError(file);
    EXPECT_EQ(launchError(rt, e), ErrorAnswer::Default);
    EXPECT_EQ(rt.screen.at(top, left).ch, ' ');  // screen restored
  }
}

TEST(ErrorBox, KeysChooseOptions) {
  struct Case {
    std::vector<int> keys;
    int expected;  // 0 Retry, 1 Default, 2 Quit
  };
  const Case cases[] = {
      {{'r'}, 0},          {{'R'}, 0},          {{'d'}, 1},
      {{'q'}, 2},          {{key::Enter}, 2},   {{key::Esc, 'd'}, 1},
      {{key::Right, key::Enter}, 0}, {{key::Left, ' '}, 1}, {{key::Tab, key::Tab, key::Tab, key::Enter}, 2},
      {{'x', 'z', 'r'}, 0},
  };
  for (const auto& cs : cases) {
    Console c;
    for (int k : cs.keys) c.term->keys.push_back(k);
    Runtime& rt = *c.rt;
    rt.stderrFd = -1;
    ErrorRecord e = openError("wc.dbf");
    if (cs.expected == 2) {
      EXPECT_THROW(launchError(rt, e), Unwind);
      EXPECT_EQ(rt.errorLevel, 1);
    } else {
      EXPECT_EQ(launchError(rt, e), cs.expected == 0 ? ErrorAnswer::Retry : ErrorAnswer::Default);
      EXPECT_EQ(e.tries, 1);
    }
  }
}

TEST(DefaultHandler, QuietRules) {
  Console c;
  Runtime& rt = *c.rt;
  ErrorRecord zero = makeError("BASE", 1340, gen::ZeroDiv, "/");
  Value v = launchForValue(rt, zero);
  ASSERT_TRUE(v.isNumber());
  EXPECT_EQ(v.number().i, 0);
  ErrorRecord inUse = makeError("DBFNTX", 1001, gen::Open, {}, "core.dbf", 32);
  inUse.canRetry = inUse.canDefault = true;
  EXPECT_EQ(launchError(rt, inUse), ErrorAnswer::Default);
  EXPECT_TRUE(rt.netErr);
  EXPECT_EQ(c.term->presents, 0);  // no box was shown
}

// Only a table in use fails quietly: a text file that another program holds
// (an export locked while the run reads it) is shown in the box.
TEST(DefaultHandler, ATextFileInUseIsShown) {
  Console c({'d'});
  Runtime& rt = *c.rt;
  ErrorRecord inUse = makeError("SDF", 1001, gen::Open, {}, "data.txt", 32);
  inUse.canRetry = inUse.canDefault = true;
  EXPECT_EQ(launchError(rt, inUse), ErrorAnswer::Default);
  EXPECT_FALSE(rt.netErr);
  EXPECT_GT(c.term->presents, 0);
  EXPECT_TRUE(c.term->keys.empty());  // the box took the key
}

TEST(DefaultHandler, QuitReportIsExact) {
  Console c({'q'});
  Runtime& rt = *c.rt;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  rt.stderrFd = fds[1];
  {
    Procedure p(rt, "MAIN", "driver");
    p.line(42);
    Service s(rt, "DBUSEAREA");
    ErrorRecord e = openError("cosmap.dbf");
    EXPECT_THROW(launchError(rt, e), Unwind);
  }
  ::close(fds[1]);
  char buf[512];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buf, size_t(n)),
            "\r\nError DBFNTX/1001  Open error: cosmap.dbf (DOS Error 2)"
            "\r\nCalled from DBUSEAREA(0)  \r\nCalled from MAIN(42)  ");
}

// Input that has ended leaves nobody to answer the box: the handler takes
// it as "Quit" (its report, error level 1), once the keys typed ahead have
// had their say, on a screen with a box and on one too small for it. A break
// signal that comes after the end still cancels, without the report. Every
// case reads its keys during the work first, as a batch run does.
TEST(DefaultHandler, EndOfInputAtTheBoxQuits) {
  const std::string report =
      "\r\nError DBFNTX/1001  Open error: cosmap.dbf (DOS Error 2)"
      "\r\nCalled from DBUSEAREA(0)  \r\nCalled from MAIN(42)  ";
  struct Case {
    const char* what;
    std::vector<int> keys;
    int rows;
    int retries;   // launches answered Retry before the last one
    bool cancel;   // the last launch ends in a cancel, not Quit
  } cases[] = {
      {"nothing typed", {}, 25, 0, false},
      {"keys that choose nothing, and Esc", {'x', key::Esc, key::Up}, 25, 0, false},
      {"Retry typed ahead", {'r'}, 25, 1, false},
      {"input ended during the work", {qb::plat::EndOfInput}, 25, 0, false},
      {"a screen without room for a box", {'x'}, 3, 0, false},
      {"a break signal after the end", {qb::plat::EndOfInput, key::Break}, 25, 0, true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    Console c({}, cs.rows, 80);
    Runtime& rt = *c.rt;
    for (int k : cs.keys) c.term->keys.push_back(k);
    qbtest::StderrCapture err;
    rt.stderrFd = err.fd();
    {
      Procedure p(rt, "MAIN", "driver");
      p.line(42);
      rt.keyboard.poll(rt);
      Service s(rt, "DBUSEAREA");
      ErrorRecord e = openError("cosmap.dbf");
      for (int i = 0; i < cs.retries; ++i) EXPECT_EQ(launchError(rt, e), ErrorAnswer::Retry);
      EXPECT_THROW(launchError(rt, e), Unwind);
    }
    EXPECT_TRUE(rt.quitRequested);
    std::string text = err.text();
    if (cs.cancel) {
      EXPECT_EQ(text.rfind("\r\nCancelled at: ALERT (0)\r\n", 0), 0u) << text;
      EXPECT_EQ(rt.errorLevel, 0);
    } else {
      EXPECT_EQ(text, report);
      EXPECT_EQ(rt.errorLevel, 1);
      EXPECT_TRUE(rt.exitProcedures);
    }
  }
}

// Elsewhere the end of the input is what it is at any key wait: ALERT called
// for itself fails the run there.
TEST(ErrorBox, EndOfInputAtABoxOfItsOwnIsAsAtAnyKeyWait) {
  Console c;
  Runtime& rt = *c.rt;
  qbtest::StderrCapture err;
  rt.stderrFd = err.fd();
  EXPECT_THROW(ALERT(rt, "Error X", {"Ok"}), Unwind);
  EXPECT_EQ(err.text(), "\r\nInput ended at: ALERT (0)\r\n");
  EXPECT_TRUE(rt.exitProcedures);
  EXPECT_EQ(rt.errorLevel, 1);
}

// "Default" at the box lets the run go on without what failed: the handler
// keeps the error's line, as the first line of its report shows it, in
// order. Nothing else is kept: Retry, the errors the handler answers without
// a box, and an error whose Default gives its raiser's work up (the raiser
// reports that as a give-up of its own).
TEST(DefaultHandler, DefaultKeepsTheErrorsLine) {
  Console c({'d', 'r', 'd', 'd', 'd'});
  Runtime& rt = *c.rt;
  rt.stderrFd = -1;
  ErrorRecord open = openError("cosmap.dbf");
  EXPECT_EQ(launchError(rt, open), ErrorAnswer::Default);
  EXPECT_EQ(launchError(rt, open), ErrorAnswer::Retry);
  ErrorRecord width = makeError("DBFNTX", 1021, gen::DataWidth, "NUMBER");
  width.canDefault = true;
  EXPECT_EQ(launchError(rt, width), ErrorAnswer::Default);
  ErrorRecord create = makeError("TERM", 2013, gen::Create, {}, "vos2.txt", 5);
  create.canRetry = create.canDefault = true;
  EXPECT_EQ(launchError(rt, create), ErrorAnswer::Default);

  ErrorRecord zero = makeError("BASE", 1340, gen::ZeroDiv, "/");
  launchForValue(rt, zero);
  ErrorRecord inUse = makeError("DBFNTX", 1001, gen::Open, {}, "core.dbf", 32);
  inUse.canRetry = inUse.canDefault = true;
  EXPECT_EQ(launchError(rt, inUse), ErrorAnswer::Default);
  ErrorRecord lock = makeError("DBFNTX", 1038, gen::Lock, {}, "core.dbf");
  lock.canRetry = true;
  EXPECT_EQ(launchError(rt, lock), ErrorAnswer::Retry);
  ErrorRecord copy = makeError("SDF", 1004, gen::Create, {}, "data2.txt", 5);
  copy.canRetry = copy.canDefault = copy.defaultGivesUp = true;
  EXPECT_EQ(launchError(rt, copy), ErrorAnswer::Default);

  EXPECT_TRUE(c.term->keys.empty());
  const std::vector<std::string> expected = {
      "Error DBFNTX/1001  Open error: cosmap.dbf (DOS Error 2)",
      "Error DBFNTX/1021  Data width error: NUMBER",
      "Error TERM/2013  Create error: vos2.txt (DOS Error 5)",
  };
  EXPECT_EQ(rt.passedOver, expected);
  EXPECT_EQ(rt.errorLevel, 0);
  EXPECT_FALSE(rt.quitRequested);
}

// An error passed over while something the results row is computed from is
// made (a ResultsInput guard alive, nested or not) is the reason the row is
// not stored: the first such error is kept. Errors passed over outside any
// guard, a given-up copy, a quiet failure and Retry are not.
TEST(DefaultHandler, AnErrorPassedOverInAResultsInputIsKeptAsTheReason) {
  Console c({'d', 'd', 'r', 'd', 'd'});
  Runtime& rt = *c.rt;
  rt.stderrFd = -1;
  auto create = [](const char* file, bool givesUp = false) {
    ErrorRecord e = makeError("DBFNTX", 1006, gen::Create, {}, file, 5);
    e.canRetry = e.canDefault = true;
    e.defaultGivesUp = givesUp;
    return e;
  };
  ErrorRecord vos = create("vos2.txt");
  EXPECT_EQ(launchError(rt, vos), ErrorAnswer::Default);
  EXPECT_EQ(rt.resultsInputFailed, "") << "outside any guard";
  {
    ResultsInput outer(rt);
    ErrorRecord copy = create("data2.txt", true);
    EXPECT_EQ(launchError(rt, copy), ErrorAnswer::Default);
    ErrorRecord inUse = makeError("DBFNTX", 1001, gen::Open, {}, "core.dbf", 32);
    inUse.canRetry = inUse.canDefault = true;
    EXPECT_EQ(launchError(rt, inUse), ErrorAnswer::Default);
    ErrorRecord index = create("index1.ntx");
    EXPECT_EQ(launchError(rt, index), ErrorAnswer::Retry);
    EXPECT_EQ(rt.resultsInputFailed, "");
    {
      ResultsInput inner(rt);
      EXPECT_EQ(launchError(rt, index), ErrorAnswer::Default);
    }
    ErrorRecord i2 = create("i2.ntx");
    EXPECT_EQ(launchError(rt, i2), ErrorAnswer::Default);
  }
  EXPECT_EQ(rt.resultsInputs, 0);
  EXPECT_EQ(rt.resultsInputFailed, "Error DBFNTX/1006  Create error: index1.ntx (DOS Error 5)");
  EXPECT_TRUE(c.term->keys.empty());
}

TEST(DefaultHandler, MessageWrapsAtTheLastBlankBeforeThePreferredWidth) {
  Console c;
  Runtime& rt = *c.rt;
  std::string word(10, 'w');
  std::string msg;
  for (int i = 0; i < 8; ++i) msg += (i ? " " : "") + word;  // 87 bytes
  int top = -1;
  c.term->hook = [&] {
    if (!c.term->keys.empty()) return;
    // Preferred width 57: five words (54) on the first line, three on the second.
    for (int r = 0; r < 25 && top < 0; ++r)
      if (rt.screen.at(r, 0).ch != ' ' || rt.screen.rowText(r).find('\xDA') != std::string::npos) top = r;
    EXPECT_EQ(top, 9);
    std::string first = rt.screen.rowText(10);
    EXPECT_NE(first.find(word + " " + word + " " + word + " " + word + " " + word + " "), std::string::npos);
    EXPECT_EQ(first.find(word + " " + word + " " + word + " " + word + " " + word + " " + word), std::string::npos);
    c.term->keys.push_back(key::Enter);
  };
  EXPECT_EQ(ALERT(rt, msg, {"Ok"}), 1);
  // A word longer than the maximum width is cut hard.
  Console d;
  d.term->keys.push_back(key::Enter);
  EXPECT_EQ(ALERT(*d.rt, std::string(100, 'x'), {"Ok"}), 1);
}

// A screen of 4 rows or 4 columns or fewer gets no box: the message as
// console text, then the choices in brackets; Esc is ignored, a first letter
// is echoed and chooses. Even with no room for any text the box ends.
TEST(ErrorBox, TinyScreensAnswerInText) {
  Console esc({key::Esc}, 3, 80);
  EXPECT_EQ(ALERT(*esc.rt, "Error X", {"Quit"}), 0);
  Console low({'x', 'd'}, 3, 80);
  EXPECT_EQ(ALERT(*low.rt, "Error X;(DOS Error 2)", {"Quit", "Retry", "Default"}), 3);
  EXPECT_EQ(low.rt->screen.rowText(0).substr(0, 7), "Error X");
  EXPECT_EQ(low.rt->screen.rowText(1).substr(0, 38), "(DOS Error 2) (Quit, Retry, Default) d");

  for (int cols : {1, 3, 4}) {
    Console narrow({'r'}, 25, cols);
    EXPECT_EQ(ALERT(*narrow.rt, "Error BASE/1003  Variable does not exist: V1", {"Quit", "Retry"}), 2);
  }
}

}  // namespace
