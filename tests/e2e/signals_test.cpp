// Signals in the batch form `printf 'xxrun\r' | quorbane`, whose input has
// ended long before the work does: SIGTERM, SIGINT and SIGHUP sent in the
// cited-reference pass cancel the run within a moment ("Cancelled at:" on
// standard error within a second, exit code 0) and the results table gets no
// row.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/export_reading.h"
#include "support/dbf_file.h"
#include "support/test_support.h"

using qbtest::Scratch;
using Clock = std::chrono::steady_clock;

namespace {

// An export of `copies` times the records of a generated one.
std::string largeExport(int copies) {
  std::string one = qbtest::generatedExport("--records 1000 --seed 5");
  size_t body = one.find("\nPT ");
  size_t end = one.rfind("\nEF");
  if (body == std::string::npos || end == std::string::npos) return {};
  std::string all = one.substr(0, body + 1);
  for (int i = 0; i < copies; ++i) all += one.substr(body + 1, end - body);
  return all + "EF\n";
}

// Whether process `pid` has both files open (names as the kernel shows them).
bool hasOpen(pid_t pid, const std::string& a, const std::string& b) {
  bool sawA = false, sawB = false;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(e.path(), ec).filename().string();
    sawA = sawA || target == a;
    sawB = sawB || target == b;
  }
  return sawA && sawB;
}

struct SignalledRun {
  bool signalled = false;
  double reportSeconds = -1;  // from the signal to "Cancelled at:" on stderr
  int exitCode = -1;
  std::string err;
};

// Runs the program in `dir` on "xxrun\r" and sends `sig` once the
// cited-reference pass runs (the record table and `cr` open together).
SignalledRun runAndSignal(const std::string& dir, int sig) {
  SignalledRun r;
  int in[2], err[2];
  if (::pipe(in) != 0 || ::pipe(err) != 0) return r;
  const char* argv[] = {QB_BINARY, nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open("/dev/null", O_WRONLY);
    if (out < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err[1], 2) < 0 || ::chdir(dir.c_str()) != 0)
      ::_exit(126);
    for (int fd : {in[0], in[1], err[0], err[1], out}) ::close(fd);
    ::execv(QB_BINARY, const_cast<char**>(argv));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(err[1]);
  ssize_t n = ::write(in[1], "xxrun\r", 6);
  (void)n;
  ::close(in[1]);  // the input ends here

  Clock::time_point sent;
  int status = 0;
  bool reaped = false;
  while (!(reaped = ::waitpid(pid, &status, WNOHANG) == pid)) {
    if (hasOpen(pid, "data.dbf", "cr.dbf")) {
      ::kill(pid, sig);
      sent = Clock::now();
      r.signalled = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Standard error until it closes, noting when the report came.
  auto deadline = Clock::now() + std::chrono::seconds(60);
  char buf[4096];
  for (;;) {
    pollfd p{err[0], POLLIN, 0};
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
    ssize_t got = ::read(err[0], buf, sizeof buf);
    if (got <= 0) break;
    r.err.append(buf, size_t(got));
    if (r.signalled && r.reportSeconds < 0 && r.err.find("Cancelled at:") != std::string::npos)
      r.reportSeconds = std::chrono::duration<double>(Clock::now() - sent).count();
  }
  ::close(err[0]);
  if (!reaped) {
    if (Clock::now() >= deadline) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TEST(Signals, CancelABatchRunInTheCitedReferencePass) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc to see the pass";
  std::string data = largeExport(4);
  if (data.empty()) GTEST_SKIP() << "python3 missing";
  Scratch dir;
  dir.write("data.txt", data);
  qbtest::copyExamples(dir, {"cosmap.dbf", "cosine.dbf"});
  qbtest::writeDbf(dir.file("div_wc19.dbf"),
                   {{"NAME", 'C', 50, 0}, {"RAO", 'N', 8, 6}, {"TRUE", 'N', 12, 6}, {"DIV", 'N', 8, 6},
                    {"DIV_STAR", 'N', 15, 3}, {"GINI", 'N', 10, 6}, {"SIMPSON", 'N', 8, 6}, {"SHANNON", 'N', 16, 6},
                    {"HMAX", 'N', 16, 6}, {"VARIETY", 'N', 16, 6}, {"DISP", 'N', 8, 6}, {"H_HMAX", 'N', 12, 6},
                    {"NTOT", 'N', 8, 0}, {"NSUB", 'N', 8, 0}},
                   {{"earlier run", 0.25, 2.5, 0.2, 12.345, 0.5, 0.75, 3.25, 4.5, 0.125, 0.6, 72.5, 224, 10}});
  const std::string table = dir.read("div_wc19.dbf");

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    SignalledRun r = runAndSignal(dir.path(), sig);
    ASSERT_TRUE(r.signalled) << "the run ended before its cited-reference pass was seen: " << r.err;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.rfind("\r\nCancelled at: ", 0), 0u) << r.err;
    EXPECT_GE(r.reportSeconds, 0.0);
    EXPECT_LT(r.reportSeconds, 1.0);
    EXPECT_EQ(dir.read("div_wc19.dbf"), table) << "no row added";
  }
}

}  // namespace
