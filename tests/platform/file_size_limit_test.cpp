// The file-size limit (RLIMIT_FSIZE) while the console is open: a write past
// it fails with EFBIG, the full disk's code 39, instead of ending the process
// with SIGXFSZ; a command the program runs, and the process once the console
// is closed again, get the default action back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/command.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "support/test_support.h"

using namespace qb::plat;

namespace {

constexpr int64_t kLimit = 64 * 1024;

// In a child: writes `n` bytes at offset 0 of a new file; the count written,
// and the code of the failure in `osCode`.
int64_t writeNew(const std::string& path, int64_t n, int& osCode) {
  FileSystem fs;
  int fd = fs.open(path, Access::ReadWrite, Share::Exclusive, Disposition::CreateOrTruncate, osCode);
  if (fd < 0) return -1;
  std::string bytes(size_t(n), 'x');
  int64_t done = fs.writeAt(fd, bytes.data(), n, 0, osCode);
  fs.close(fd);
  return done;
}

TEST(FileSizeLimit, AWritePastItFailsLikeAFullDiskWhileTheConsoleIsOpen) {
  qbtest::Scratch dir;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // A console on no terminal; no core file from the last step.
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
        ::chdir(dir.path().c_str()) != 0)
      ::_exit(2);
    ::signal(SIGXFSZ, SIG_DFL);
    struct rlimit none = {0, 0}, lim = {rlim_t(kLimit), RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto say = [&](const std::string& s) {
      ssize_t n = ::write(report[1], s.data(), s.size());
      (void)n;
    };
    {
      OpenFailure why = OpenFailure::None;
      std::unique_ptr<TerminalDevice> console = openConsole(why);
      if (!console) ::_exit(3);
      int os = 0;
      int64_t done = writeNew("big.bin", 2 * kLimit, os);
      say("written " + std::to_string(done) + " code " + std::to_string(os) + "\n");
      // The command dies of the signal, as it would without the program.
      say("command " + std::to_string(runCommand("head -c 200000 /dev/zero > cmd.bin", "")) + "\n");
    }
    struct sigaction now {};
    ::sigaction(SIGXFSZ, nullptr, &now);
    say(std::string("closed ") + (now.sa_handler == SIG_DFL ? "default" : "other") + "\n");
    ::close(report[1]);
    int os = 0;
    writeNew("after.bin", 2 * kLimit, os);
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(said, "written " + std::to_string(kLimit) + " code 39\ncommand 153\nclosed default\n");
  // Past the limit once more, after the console closed: the signal's own end.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
}

}  // namespace
