// Two runs in one folder: while the first holds the folder (here waiting at
// its introduction, with its input kept open), a second one stops at once
// with exit code 1 and one line on standard error, before it touches any
// file; once the first has ended the folder is free again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "support/dbf_file.h"
#include "support/test_support.h"

using qbtest::RunResult;
using qbtest::Scratch;

namespace {

// The program started in `dir` with its standard input a pipe that stays
// open until finish(): it waits at its first key wait for as long as that.
// Its output goes to files in `logs`, so that `dir` holds only the run's own.
class HeldRun {
 public:
  HeldRun(const std::string& dir, const Scratch& logs) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(logs.file("held.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(logs.file("held.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
          ::chdir(dir.c_str()) != 0)
        ::_exit(126);
      ::close(out);
      ::close(err);
      ::execl(QB_BINARY, QB_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    keys_ = in[1];
  }
  ~HeldRun() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      finish();
    }
  }
  pid_t pid() const { return pid_; }
  // Ends the input (the run fails at its key wait) and waits.
  int finish() {
    if (keys_ >= 0) ::close(keys_);
    keys_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int keys_ = -1;
  bool reaped_ = false;
};

// Whether process `pid` holds an flock on `dir`, as the kernel lists it
// (looking does not take the lock, so it cannot get in the run's way).
bool holdsFolder(pid_t pid, const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string n, kind, mode, access, who, where;
    in >> n >> kind >> mode >> access >> who >> where;
    size_t cut = where.rfind(':');
    if (kind == "FLOCK" && access == "WRITE" && who == std::to_string(pid) && cut != std::string::npos &&
        where.substr(cut + 1) == std::to_string(st.st_ino))
      return true;
  }
  return false;
}

// Every entry of a folder with its size and change time.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    entries[e.path().filename().string()] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) +
                                           "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return entries;
}

// An export of one record in one category and a base map of that category,
// so that a run with "xx" (keys for the two introductions) goes through to
// its count and map files.
void placeEarlierRun(const Scratch& work) {
  work.write("data.txt", "PT J\nWC Ecology\nER\n");
  qbtest::writeDbf(work.file("cosmap.dbf"),
                   {{"SC", 'C', 60, 0}, {"X", 'N', 10, 4}, {"Y", 'N', 10, 4}, {"CLUSTER", 'N', 3, 0}, {"NUMBER", 'N', 6, 0}},
                   {{"ECOLOGY", 0.5, -0.25, 2, 0}});
}

}  // namespace

TEST(TwoRuns, TheSecondStopsBeforeTouchingAnyFile) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see the hold";
  Scratch work, logs;
  placeEarlierRun(work);
  HeldRun first(work.path(), logs);
  ASSERT_GT(first.pid(), 0);
  bool held = false;
  for (int i = 0; i < 100 && !(held = holdsFolder(first.pid(), work.path())); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(held) << "the first run never took the folder";

  auto before = snapshot(work.path());
  RunResult second = qbtest::runProgram(work.path(), "xx", {}, 30);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.err, "quorbane: another run is already working in this folder (" +
                            std::filesystem::canonical(work.path()).string() + "). Start again when it has ended.\n");
  // Not even a screen: the console was never opened.
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(snapshot(work.path()), before);
  EXPECT_FALSE(work.exists("vos2.txt"));

  // The first run was not disturbed: it is still at its key wait, and ends
  // there as usual when its input closes.
  EXPECT_TRUE(holdsFolder(first.pid(), work.path()));
  EXPECT_EQ(first.finish(), 1);
  EXPECT_NE(qbtest::readFile(logs.file("held.err")).find("Input ended at:"), std::string::npos);

  // Free again: the next run goes all the way.
  RunResult third = qbtest::runProgram(work.path(), "xx", {}, 60);
  EXPECT_EQ(third.exitCode, 0) << third.err;
  EXPECT_EQ(third.err, "");
  EXPECT_TRUE(work.exists("vos2.txt"));
}
