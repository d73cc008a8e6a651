// How a run ends, as the start-up sees it: the exit code and what standard
// error holds, for every way out of MAIN, with and without errors passed over
// with "Default" before it. The errors passed over come last, one line each,
// after whatever report the end wrote; a run that reaches its end after one
// has failed, while a cancel keeps its code.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "console/calls.h"
#include "console/default_error.h"
#include "console/prompts.h"
#include "console/runtime.h"
#include "console/startup.h"
#include "platform/keycodes.h"
#include "support/console_fixture.h"
#include "support/fake_terminal.h"
#include "support/test_support.h"

using namespace qb;

namespace {

const std::string kCreateLine = "Error TERM/2013  Create error: vos2.txt (DOS Error 5)";
const std::string kWidthLine = "Error DBFNTX/1021  Data width error: NUMBER";

void createError(Runtime& rt) {
  Service s(rt, "SET");
  ErrorRecord e = makeError("TERM", 2013, gen::Create, {}, "vos2.txt", 5);
  e.canRetry = e.canDefault = true;
  launchError(rt, e);
}

void widthError(Runtime& rt) {
  ErrorRecord e = makeError("DBFNTX", 1021, gen::DataWidth, "NUMBER");
  e.canDefault = true;
  launchError(rt, e);
}

// A break signal that comes now, without a look at the keyboard after it.
void signalNow(Runtime& rt, int sig) { static_cast<qbtest::FakeTerminal&>(*rt.device).signalBreak(sig); }

// A break signal that comes as MAIN is left, however (the run unwinding).
struct SignalAsMainEnds {
  Runtime& rt;
  int sig;
  ~SignalAsMainEnds() { signalNow(rt, sig); }
};

TEST(RunEnd, ExitCodeAndStandardErrorForEachEnd) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    std::function<void(Runtime&, Procedure&)> main;
    int exitCode;
    std::string err;
    int signal = 0;  // the signal behind a key::Break in `keys`
  } cases[] = {
      {"a whole run", {}, [](Runtime&, Procedure&) {}, 0, ""},
      {"two errors passed over",
       {'d', 'd'},
       [](Runtime& rt, Procedure&) {
         createError(rt);
         widthError(rt);
       },
       1, "\r\n" + kCreateLine + "\r\n" + kWidthLine},
      {"one passed over, then Quit at the next box",
       {'d', 'q'},
       [](Runtime& rt, Procedure& p) {
         createError(rt);
         p.line(5);
         widthError(rt);
       },
       1, "\r\n" + kWidthLine + "\r\nCalled from MAIN(5)  \r\n" + kCreateLine},
      {"one passed over, then a cancel",
       {'d', key::AltC},
       [](Runtime& rt, Procedure& p) {
         createError(rt);
         p.line(6);
         __WAIT(rt);
       },
       0, "\r\nCancelled at: INKEY (0)\r\n__WAIT (0)\r\nMAIN (6) in driver\r\n\r\n" + kCreateLine},
      {"one passed over, then the input ends at a key wait",
       {'d'},
       [](Runtime& rt, Procedure& p) {
         createError(rt);
         p.line(7);
         __WAIT(rt);
       },
       1, "\r\nInput ended at: INKEY (0)\r\n__WAIT (0)\r\nMAIN (7) in driver\r\n\r\n" + kCreateLine},
      {"a break signal (SIGTERM) at a key wait",
       {key::Break},
       [](Runtime& rt, Procedure& p) {
         p.line(8);
         __WAIT(rt);
       },
       128 + SIGTERM, "\r\nCancelled at: INKEY (0)\r\n__WAIT (0)\r\nMAIN (8) in driver\r\n", SIGTERM},
      {"one passed over, then a hangup (SIGHUP)",
       {'d', key::Break},
       [](Runtime& rt, Procedure& p) {
         createError(rt);
         p.line(9);
         __WAIT(rt);
       },
       128 + SIGHUP, "\r\nCancelled at: INKEY (0)\r\n__WAIT (0)\r\nMAIN (9) in driver\r\n\r\n" + kCreateLine,
       SIGHUP},
      {"a break signal (SIGTERM) after MAIN's last look at the keyboard",
       {},
       [](Runtime& rt, Procedure&) { signalNow(rt, SIGTERM); },
       128 + SIGTERM, "\r\nCancelled at: \r\n"},
      {"one passed over, then a break signal (SIGINT) after the last look",
       {'d'},
       [](Runtime& rt, Procedure&) {
         createError(rt);
         signalNow(rt, SIGINT);
       },
       128 + SIGINT, "\r\nCancelled at: \r\n\r\n" + kCreateLine},
      {"Alt+C, then a break signal as the run unwinds: cancelled once",
       {key::AltC},
       [](Runtime& rt, Procedure& p) {
         SignalAsMainEnds late{rt, SIGTERM};
         p.line(10);
         __WAIT(rt);
       },
       0, "\r\nCancelled at: INKEY (0)\r\n__WAIT (0)\r\nMAIN (10) in driver\r\n"},
      {"Quit at a box, then a break signal as the run unwinds",
       {'q'},
       [](Runtime& rt, Procedure& p) {
         SignalAsMainEnds late{rt, SIGHUP};
         p.line(11);
         widthError(rt);
       },
       128 + SIGHUP, "\r\n" + kWidthLine + "\r\nCalled from MAIN(11)  \r\nCancelled at: \r\n"},
      {"one passed over, then the import given up",
       {'d'},
       [](Runtime& rt, Procedure&) {
         createError(rt);
         reportGivenUp(rt, "\r\nThere is no file data.txt");
       },
       1, "\r\nThere is no file data.txt\r\n" + kCreateLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qbtest::Console con;
    Runtime& rt = *con.rt;
    for (int k : c.keys) con.term->keys.push_back(k);
    con.term->signal = c.signal;
    qbtest::StderrCapture err;
    rt.stderrFd = err.fd();
    Registry registry;
    auto main = c.main;
    registry.procedures["MAIN"] = [main](Runtime& r) {
      Procedure p(r, "MAIN", "driver");
      main(r, p);
    };
    EXPECT_EQ(runMain(rt, registry), c.exitCode);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_TRUE(con.term->finished);
  }
}

}  // namespace
