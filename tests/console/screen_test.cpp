#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <memory>
#include <string>

#include "console/console_output.h"
#include "console/default_error.h"
#include "console/prompts.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "platform/keycodes.h"
#include "support/console_fixture.h"
#include "support/test_support.h"

using namespace qb;

namespace {

using qbtest::Console;

std::string trimmed(const Runtime& rt, int row) {
  std::string s = rt.screen.rowText(row);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(Screen, QoutLinesFollowAClearedScreen) {
  Console c;
  Runtime& rt = *c.rt;
  SCROLL(rt);
  SETPOS(rt, 0, 0);
  for (const char* l : {"one", "two", "three"}) QOUT(rt, l);
  EXPECT_EQ(trimmed(rt, 0), "");
  EXPECT_EQ(trimmed(rt, 1), "one");
  EXPECT_EQ(trimmed(rt, 3), "three");
  EXPECT_EQ(ROW(rt), 3);
  EXPECT_EQ(COL(rt), 5);
}

TEST(Screen, PartialRowClear) {
  Console c;
  Runtime& rt = *c.rt;
  SETPOS(rt, 9, 0);
  QOUT(rt, "XXXXXXXX");  // row 10
  SCROLL(rt, 10, 1, 10);
  SETPOS(rt, 10, 1);
  EXPECT_EQ(trimmed(rt, 10), "X");
  QOUT(rt, "next");
  EXPECT_EQ(trimmed(rt, 11), "next");
}

TEST(Screen, DevoutCutsAtRowEndAndAdvancesFully) {
  Console c;
  Runtime& rt = *c.rt;
  SET(rt, setting::Console, Value("off"));
  DEVPOS(rt, 3, 75);
  DEVOUT(rt, Value("abcdefghij"));
  EXPECT_EQ(trimmed(rt, 3), std::string(75, ' ') + "abcde");
  EXPECT_EQ(trimmed(rt, 4), "");
  EXPECT_EQ(COL(rt), 85);
  DEVPOS(rt, 30, 2);  // outside: accepted, writes nothing
  DEVOUT(rt, Value("zz"));
  EXPECT_EQ(ROW(rt), 30);
}

TEST(Screen, LineOutputScrollsAtTheBottom) {
  Console c({}, 5, 10);
  Runtime& rt = *c.rt;
  SCROLL(rt);
  SETPOS(rt, 0, 0);
  for (int i = 1; i <= 6; ++i) QOUT(rt, std::to_string(i));
  EXPECT_EQ(trimmed(rt, 4), "6");
  EXPECT_EQ(trimmed(rt, 0), "2");
  // A line longer than the row wraps to the next.
  QOUT(rt, "0123456789AB");
  EXPECT_EQ(trimmed(rt, 3), "0123456789");
  EXPECT_EQ(trimmed(rt, 4), "AB");
  // Backspace blanks the cell before the cursor.
  outputPiece(rt, "\b");
  EXPECT_EQ(trimmed(rt, 4), "A");
  EXPECT_EQ(COL(rt), 1);
}

TEST(Keys, WaitEchoesCharactersOnly) {
  Console c({key::Up, 'x'});
  Runtime& rt = *c.rt;
  EXPECT_EQ(__WAIT(rt), std::string(1, '\0'));
  EXPECT_EQ(__WAIT(rt, std::string("Any key >")), "x");
  EXPECT_EQ(trimmed(rt, ROW(rt)), "Any key >x");
}

TEST(Keys, AcceptEditsAndStopsAt255) {
  Console c({'a', 'b', key::Backspace, 'c', key::Enter});
  Runtime& rt = *c.rt;
  SETPOS(rt, 0, 0);
  EXPECT_EQ(__ACCEPT(rt, std::string(" Name ")), "ac");
  EXPECT_EQ(trimmed(rt, 1), " Name ac");

  Console big;
  for (int i = 0; i < 256; ++i) big.term->keys.push_back('a' + i % 26);
  big.term->keys.push_back(key::Enter);
  EXPECT_EQ(__ACCEPT(*big.rt).size(), 255u);
}

// The end of the input at a key wait (a batch run whose keys ran out): the
// keys the run needed are not coming, so the run has failed: the report in
// the cancel report's shape, error level 1, and the run unwinds as "Quit"
// does. Every kind of key wait: the key wait, the line prompt, the input
// field.
TEST(Keys, EndOfInputAtAWaitFailsTheRun) {
  struct Wait {
    const char* service;
    std::function<void(Runtime&)> run;
  } waits[] = {
      {"__WAIT", [](Runtime& rt) { __WAIT(rt); }},
      {"__ACCEPT", [](Runtime& rt) { __ACCEPT(rt, std::string(" Name ")); }},
      {"READMODAL",
       [](Runtime& rt) {
         assignName(rt, "V1", Value(" "));
         Value list = *rt.vars.find(rt.GETLIST);
         AADD(list, __GET(rt, "V1"));
         READMODAL(rt, list);
       }},
  };
  for (const Wait& w : waits) {
    SCOPED_TRACE(w.service);
    Console c({'a', 'b'});  // typed ahead: answered first, then the end
    Runtime& rt = *c.rt;
    qbtest::StderrCapture err;
    rt.stderrFd = err.fd();
    {
      Procedure p(rt, "MAIN", "driver");
      p.line(7);
      rt.keyboard.poll(rt);
      EXPECT_THROW(for (;;) w.run(rt), Unwind);
    }
    EXPECT_TRUE(rt.quitRequested);
    EXPECT_FALSE(rt.cancelled);
    EXPECT_TRUE(rt.exitProcedures);
    EXPECT_EQ(rt.keyboard.pending(), 0u);
    EXPECT_EQ(err.text(), "\r\nInput ended at: INKEY (0)\r\n" + std::string(w.service) +
                              " (0)\r\nMAIN (7) in driver\r\n");
    EXPECT_EQ(rt.errorLevel, 1);
  }
}

TEST(Keys, RingKeepsKeysTypedDuringWork) {
  Console c({'q', 'r'});
  Runtime& rt = *c.rt;
  rt.keyboard.poll(rt);
  EXPECT_EQ(rt.keyboard.pending(), 2u);
  EXPECT_EQ(INKEY(rt), 'q');
  EXPECT_EQ(INKEY(rt), 'r');
}

// Once the input has ended (batch input, all of it read), the polls made
// while work goes on still ask the console: a break signal that comes later
// cancels the run. The keys read before the end still answer the next wait.
TEST(Keys, BreakSignalAfterTheEndOfInputCancels) {
  Console c({'a', qb::plat::EndOfInput});
  Runtime& rt = *c.rt;
  rt.stderrFd = -1;
  auto work = [&](int polls) {
    for (int i = 0; i < polls * 65536; ++i) rt.tick();
  };
  work(3);
  EXPECT_TRUE(c.term->ended);
  EXPECT_EQ(rt.keyboard.pending(), 1u);
  c.term->signalBreak(SIGTERM);
  EXPECT_THROW(work(1), Unwind);
  EXPECT_TRUE(rt.quitRequested);
  EXPECT_FALSE(rt.exitProcedures);
  EXPECT_EQ(rt.errorLevel, 128 + SIGTERM);
}

// Keys typed during the work fill the ring (50 keys); what does not fit
// waits in the console, in order, for the waits after them: none is lost. A
// cancel key among them is seen once the ring has room for it.
TEST(Keys, KeysThatFindTheRingFullWaitInTheConsole) {
  Console c;
  Runtime& rt = *c.rt;
  rt.stderrFd = -1;
  for (int i = 0; i < 60; ++i) c.term->keys.push_back('a' + i % 26);
  c.term->keys.push_back(key::AltC);
  for (int i = 0; i < 3; ++i) rt.keyboard.poll(rt);
  EXPECT_EQ(rt.keyboard.pending(), 50u);
  EXPECT_EQ(c.term->keys.size(), 11u);
  EXPECT_EQ(INKEY(rt), 'a');
  rt.keyboard.poll(rt);  // room for one key: the next in turn
  EXPECT_EQ(rt.keyboard.pending(), 50u);
  EXPECT_EQ(c.term->keys.size(), 10u);
  for (int i = 1; i < 60; ++i) EXPECT_EQ(INKEY(rt), 'a' + i % 26) << "key " << i;
  EXPECT_FALSE(rt.quitRequested);
  EXPECT_THROW(rt.keyboard.poll(rt), Unwind);
  EXPECT_TRUE(rt.cancelled);
}

// A name longer than the ring, typed ahead in a batch run with its Enter,
// reaches the name prompt whole, however many polls the work makes before.
TEST(Keys, ANameLongerThanTheRingArrivesWhole) {
  const std::string name(120, 'N');
  Console c;
  Runtime& rt = *c.rt;
  for (char k : "xx" + name + "\r") c.term->keys.push_back(k);
  __WAIT(rt);
  __WAIT(rt);
  for (int i = 0; i < 20 * 65536; ++i) rt.tick();
  EXPECT_EQ(rt.keyboard.pending(), 50u);
  EXPECT_EQ(__ACCEPT(rt), name);
}

// With the ring full the poll takes no key, but a break signal still cancels
// at once; so it does at a wait whose input has ended, the signal coming
// after the end (a terminal that hangs up). Either way the exit code is the
// signal's.
TEST(Keys, ABreakSignalCancelsWithTheRingFullAndAtTheEndOfInput) {
  {
    Console c;
    Runtime& rt = *c.rt;
    rt.stderrFd = -1;
    for (int i = 0; i < 55; ++i) c.term->keys.push_back('k');
    rt.keyboard.poll(rt);
    ASSERT_EQ(rt.keyboard.pending(), 50u);
    rt.keyboard.poll(rt);
    EXPECT_FALSE(rt.quitRequested);
    c.term->signalBreak(SIGINT);
    EXPECT_THROW(rt.keyboard.poll(rt), Unwind);
    EXPECT_TRUE(rt.cancelled);
    EXPECT_EQ(rt.errorLevel, 128 + SIGINT);
    EXPECT_EQ(c.term->keys.size(), 5u);
  }
  {
    Console c;
    Runtime& rt = *c.rt;
    rt.stderrFd = -1;
    c.term->signalAtTheEnd = SIGHUP;
    EXPECT_THROW(__WAIT(rt), Unwind);
    EXPECT_TRUE(rt.cancelled);
    EXPECT_EQ(rt.errorLevel, 128 + SIGHUP);
  }
}

// The one-character retry field: typed letters end it at once; Enter, Esc or
// Up then Enter keep the old value.
TEST(InputField, RetryFieldAnswers) {
  struct Case {
    std::vector<int> keys;
    std::string expected;
    bool changed;
  };
  const Case cases[] = {{{'n'}, "n", true},
                        {{'N'}, "N", true},
                        {{key::Enter}, " ", false},
                        {{key::Esc}, " ", false},
                        {{key::Up, key::Enter}, " ", false}};
  for (const auto& cs : cases) {
    Console c;
    for (int k : cs.keys) c.term->keys.push_back(k);
    Runtime& rt = *c.rt;
    Procedure p(rt, "TEST", "test");
    assignName(rt, "V1", Value(" "));
    SETPOS(rt, 11, 25);
    Value list = *rt.vars.find(rt.GETLIST);
    AADD(list, __GET(rt, "V1"));
    DISPLAY(rt, ATAIL(list));
    EXPECT_EQ(rt.screen.at(11, 25).attr, 0x70);
    EXPECT_EQ(READMODAL(rt, list), cs.changed);
    EXPECT_EQ(readName(rt, "V1").text(), cs.expected);
    EXPECT_EQ(ROW(rt), MAXROW(rt) - 1);
    EXPECT_EQ(COL(rt), 0);
  }
}

TEST(InputField, ReadmodalOnEmptyListOnlyMovesTheCursor) {
  Console c;
  Runtime& rt = *c.rt;
  SETPOS(rt, 3, 7);
  EXPECT_FALSE(READMODAL(rt, Value::list()));
  EXPECT_EQ(ROW(rt), 23);
  EXPECT_EQ(COL(rt), 0);
}

}  // namespace
