// Files the run must read or write whole and cannot: an export that another
// program holds, an "abstract.txt" that cannot be replaced. The failure
// reaches the error box; Quit ends the run with its report, Default ends the
// run as a given-up import does (no results row, nothing of an earlier run
// changed, exit code 1 with the report that Quit writes), Retry goes on once
// the obstacle is gone.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.h"

using qbtest::RunResult;
using qbtest::Scratch;
using std::string;

namespace {

// Another program that holds a file exclusively until released (after
// `seconds`, or at destruction).
class Holder {
 public:
  Holder(const string& path, double seconds = 60) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      char b = 1;
      if (::write(ready[1], &b, 1) != 1) ::_exit(1);
      ::usleep(useconds_t(seconds * 1e6));
      ::_exit(0);
    }
    ::close(ready[1]);
    char b = 0;
    held_ = ::read(ready[0], &b, 1) == 1;
    ::close(ready[0]);
  }
  ~Holder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(UnreadableFiles, AnExportAnotherProgramHoldsIsTheOpenError) {
  Scratch dir;
  qbtest::earlierRun(dir);
  const std::map<string, string> before = qbtest::folderFiles(dir);
  const string report = "\r\nError SDF/1001  Open error: data.txt (DOS Error 32)\r\n";

  Holder holder(dir.file("data.txt"));
  ASSERT_TRUE(holder.held());
  // Quit, chosen or by the input's end at the box.
  string quitReport;
  for (const char* keys : {"xxq", "xx"}) {
    SCOPED_TRACE(keys);
    RunResult quit = qbtest::runProgram(dir.path(), keys);
    EXPECT_EQ(quit.exitCode, 1);
    EXPECT_EQ(quit.err.substr(0, report.size()), report);
    EXPECT_TRUE(qbtest::folderFiles(dir) == before);
    quitReport = quit.err;
  }

  // Default gives the import up: the run ends, every file as it was, and
  // fails with the report that Quit writes.
  RunResult given = qbtest::runProgram(dir.path(), "xxd");
  EXPECT_EQ(given.exitCode, 1);
  EXPECT_EQ(given.err, quitReport);
  EXPECT_TRUE(qbtest::folderFiles(dir) == before);
}

TEST(UnreadableFiles, RetryGoesOnOnceTheExportIsFree) {
  Scratch dir;
  qbtest::earlierRun(dir);
  const string table = dir.read("div_wc19.dbf"), abstracts = dir.read("abstract.txt");

  // The holder lets go after half a second; the key Retry comes a second
  // later, then the run's name.
  Holder holder(dir.file("data.txt"), 0.5);
  ASSERT_TRUE(holder.held());
  string cmd = "cd '" + dir.path() + "' && (printf xx; sleep 1.5; printf 'r\\n') | '" + QB_BINARY +
               "' > out.txt 2> err.txt";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << dir.read("err.txt");
  EXPECT_EQ(dir.read("err.txt"), "");
  // One row more than before, and the import's files as the earlier run's.
  EXPECT_EQ(dir.read("div_wc19.dbf").size(), table.size() + 196);
  EXPECT_EQ(dir.read("abstract.txt"), abstracts);
}

TEST(UnreadableFiles, AnAbstractFileThatCannotBeReplacedEndsTheRun) {
  struct Case {
    const char* name;
    void (*block)(const Scratch&);
    int osCode;
  } cases[] = {
      {"a folder of that name",
       [](const Scratch& d) {
         std::filesystem::remove(d.file("abstract.txt"));
         std::filesystem::create_directory(d.file("abstract.txt"));
       },
       5},
      {"a read-only file", [](const Scratch& d) { ::chmod(d.file("abstract.txt").c_str(), 0444); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    qbtest::earlierRun(dir);
    const string table = dir.read("div_wc19.dbf");
    c.block(dir);
    std::filesystem::remove(dir.file("batch.txt"));

    RunResult quit = qbtest::runProgram(dir.path(), "xxq");
    EXPECT_EQ(quit.exitCode, 1);
    const string report = "\r\nError SDF/1004  Create error: abstract.txt (DOS Error " + std::to_string(c.osCode) + ")\r\n";
    EXPECT_EQ(quit.err.substr(0, report.size()), report);

    // Default: no later stage runs, no results row is added; the run fails
    // with the report that Quit writes.
    RunResult given = qbtest::runProgram(dir.path(), "xxd\n");
    EXPECT_EQ(given.exitCode, 1);
    EXPECT_EQ(given.err, quit.err);
    EXPECT_FALSE(dir.exists("batch.txt"));
    EXPECT_EQ(dir.read("div_wc19.dbf"), table);
  }
}

}  // namespace
