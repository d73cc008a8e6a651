// Break signals on the process's console, each case in a child process of
// its own (the console takes the process's signals and descriptors 0 and 1;
// the child starts with them at their defaults): a terminal whose line hangs
// up is a SIGHUP, also with no SIGHUP sent (as under a shell that ignores
// it, or has not died of it yet), while the end of a pipe is no signal; and
// at the end of the run, stopTakingBreaks() hands over a break that came
// before it, after which a break signal ends the process as its default
// action does. A signal the process was started with ignored stays ignored
// from the console's opening to the end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/keycodes.h"
#include "platform/terminal.h"

using namespace qb::plat;

namespace {

struct ChildEnd {
  std::string said;
  int status = 0;
};

// Runs `body` in a child whose descriptors 0 and 1 are /dev/null until the
// body changes them; what the body returns comes back with the child's
// status.
ChildEnd inChild(const std::function<std::string()>& body) {
  ChildEnd end;
  int report[2];
  if (::pipe(report) != 0) return end;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0) ::_exit(2);
    std::string said = body();
    ssize_t n = ::write(report[1], said.data(), said.size());
    (void)n;
    ::_exit(0);
  }
  ::close(report[1]);
  char buf[256];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) end.said.append(buf, size_t(n));
  ::close(report[0]);
  ::waitpid(child, &end.status, 0);
  return end;
}

// With the console open on descriptors 0 and 1, `end` ends its input; then
// two keys are read, waiting: "<first key> <signal named> <second key>".
std::string twoReadsAfter(const std::function<void()>& end) {
  OpenFailure why = OpenFailure::None;
  std::unique_ptr<TerminalDevice> console = openConsole(why);
  if (!console) return "no console";
  end();
  int first = console->readKey(true);
  int signal = console->breakSignal();
  int second = console->readKey(true);
  console->finish();
  return std::to_string(first) + " " + std::to_string(signal) + " " + std::to_string(second);
}

std::string expected(int first, int signal, int second) {
  return std::to_string(first) + " " + std::to_string(signal) + " " + std::to_string(second);
}

// Descriptors 0 and 1 on the slave of a new pseudo-terminal (not the
// child's controlling terminal, so that its hang-up sends no SIGHUP at all);
// returns the master, whose closing hangs the line up, or -1.
int onNewTerminal() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0 || ::dup2(slave, 0) < 0 || ::dup2(slave, 1) < 0) return -1;
  return master;
}

TEST(ConsoleSignals, ATerminalThatHangsUpIsASighupAPipeThatEndsIsNot) {
  // A terminal whose other side closes while a read waits: its line hangs
  // up. So it is with SIGHUP ignored from the start: no key can come.
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGHUP ignored" : "SIGHUP held");
    ChildEnd tty = inChild([ignored] {
      if (ignored) ::signal(SIGHUP, SIG_IGN);
      int master = onNewTerminal();
      if (master < 0) return std::string("no pty");
      return twoReadsAfter([master] { ::close(master); });
    });
    if (tty.said == "no pty") GTEST_SKIP() << "no pseudo-terminal";
    EXPECT_EQ(tty.said, expected(qb::key::Break, SIGHUP, EndOfInput));
    EXPECT_TRUE(WIFEXITED(tty.status) && WEXITSTATUS(tty.status) == 0) << tty.status;
  }

  ChildEnd pipe = inChild([] {
    int p[2];
    if (::pipe(p) != 0 || ::dup2(p[0], 0) < 0) return std::string("no pipe");
    return twoReadsAfter([p] { ::close(p[1]); });
  });
  EXPECT_EQ(pipe.said, expected(EndOfInput, 0, EndOfInput));
}

TEST(ConsoleSignals, AfterStopTakingBreaksASignalEndsTheProcess) {
  struct Case {
    const char* what;
    bool signalBefore, readBefore;
    std::string said;
  } cases[] = {
      {"a break that came before and was not read is handed over", true, false, "15"},
      {"a break read before is not handed over again", true, true, "0"},
      {"no break before", false, false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildEnd end = inChild([&c] {
      OpenFailure why = OpenFailure::None;
      std::unique_ptr<TerminalDevice> console = openConsole(why);
      if (!console) return std::string("no console");
      if (c.signalBefore) ::raise(SIGTERM);
      if (c.readBefore && console->readKey(false) != qb::key::Break) return std::string("no break read");
      return std::to_string(console->stopTakingBreaks());
    });
    EXPECT_EQ(end.said, c.said);
  }
  // After the hand-over, a break signal is the process's end, by that signal.
  ChildEnd killed = inChild([] {
    OpenFailure why = OpenFailure::None;
    std::unique_ptr<TerminalDevice> console = openConsole(why);
    if (!console) return std::string("no console");
    console->stopTakingBreaks();
    ::raise(SIGINT);
    return std::string("still running");
  });
  EXPECT_EQ(killed.said, "");
  EXPECT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGINT) << killed.status;
}

// Numbers as words, one blank between them.
std::string words(std::initializer_list<int> numbers) {
  std::string said;
  for (int n : numbers) {
    if (!said.empty()) said += ' ';
    said += std::to_string(n);
  }
  return said;
}

// A break signal ignored when the console opens (nohup, a script's
// background job) is never taken: sent while the console is open it makes
// no break, even before one not ignored, and after stopTakingBreaks() it
// still leaves the process alone.
TEST(ConsoleSignals, ASignalIgnoredFromTheStartStaysIgnored) {
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const int other = sig == SIGTERM ? SIGINT : SIGTERM;
    ChildEnd end = inChild([sig, other] {
      ::signal(sig, SIG_IGN);
      OpenFailure why = OpenFailure::None;
      std::unique_ptr<TerminalDevice> console = openConsole(why);
      if (!console) return std::string("no console");
      ::raise(sig);
      ::raise(other);
      const int k = console->readKey(false);
      const int signal = console->breakSignal();
      const int handed = console->stopTakingBreaks();
      ::raise(sig);
      return words({k, signal, handed});
    });
    EXPECT_EQ(end.said, words({qb::key::Break, other, 0}));
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << end.status;
  }
}

// A terminal that hangs up while no read waits, with SIGHUP ignored from
// the start: no break is pending, and the keys read before the hang-up
// still come, until a read waits for a key: that is the break of a SIGHUP,
// as none can come. With SIGHUP held, the hang-up is a break at once.
TEST(ConsoleSignals, AHangUpUnderAnIgnoredSighupIsABreakOnlyAtAWait) {
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGHUP ignored" : "SIGHUP held");
    ChildEnd end = inChild([ignored] {
      if (ignored) ::signal(SIGHUP, SIG_IGN);
      int master = onNewTerminal();
      if (master < 0) return std::string("no pty");
      OpenFailure why = OpenFailure::None;
      std::unique_ptr<TerminalDevice> console = openConsole(why);
      if (!console) return std::string("no console");
      auto nextKey = [&console] {
        int k = NoKey;
        for (int i = 0; i < 1000 && k == NoKey; ++i) {
          k = console->readKey(false);
          if (k == NoKey) ::usleep(1000);
        }
        return k;
      };
      // Two keys typed, the first read (the second decoded with it).
      if (::write(master, "ab", 2) != 2) return std::string("no keys typed");
      ::usleep(20000);
      const int a = nextKey();
      ::close(master);
      const int b = nextKey();
      const int seen = nextKey();
      const int pending = console->breakPending();
      const int waited = console->readKey(true);
      const int signal = console->breakSignal();
      const int after = console->readKey(true);
      console->finish();
      return words({a, b, seen, pending, waited, signal, after});
    });
    if (end.said == "no pty") GTEST_SKIP() << "no pseudo-terminal";
    if (ignored)
      EXPECT_EQ(end.said, words({'a', 'b', EndOfInput, 0, qb::key::Break, SIGHUP, EndOfInput}));
    else
      EXPECT_EQ(end.said, words({'a', 'b', qb::key::Break, 0, EndOfInput, SIGHUP, EndOfInput}));
  }
}

}  // namespace
