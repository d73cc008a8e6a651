// The end of a run: the viewer copied from the drive and started on the map,
// or the viewer-not-found screen. A fake viewer records what it was given.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/dbf_file.h"
#include "support/test_support.h"

using qbtest::RunResult;
using qbtest::Scratch;

namespace {

// Records its arguments one per line, its working directory and what stty
// says about its terminal (failing without one). Then it lingers a little
// and notes whether the program is still among its ancestors: a program that
// did not wait would have ended by then.
const char* kFakeViewer =
    "#!/bin/sh\n"
    "exec >/dev/null 2>&1\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > viewer-args.txt\n"
    "pwd > viewer-cwd.txt\n"
    "stty -a > viewer-stty.txt 2>&1; echo \"stty-exit=$?\" >> viewer-stty.txt\n"
    "sleep 0.5\n"
    "waited=no; p=$$\n"
    "while [ \"$p\" -gt 1 ] && read -r _ name _ pp _ < /proc/$p/stat; do\n"
    "  [ \"$name\" = '(quorbane)' ] && waited=yes\n"
    "  p=$pp\n"
    "done\n"
    "echo $waited > viewer-done.txt\n";

// A key for the introduction and one for the import's notes: the run goes
// on to its end.
const char* kKeysWithoutImport = "xx";

// An export of one record in one category and a base map of that category.
void placeEarlierRun(const Scratch& work) {
  work.write("data.txt", "PT J\nWC Ecology\nER\n");
  qbtest::writeDbf(work.file("cosmap.dbf"),
                   {{"SC", 'C', 60, 0}, {"X", 'N', 10, 4}, {"Y", 'N', 10, 4}, {"CLUSTER", 'N', 3, 0}, {"NUMBER", 'N', 6, 0}},
                   {{"ECOLOGY", 0.5, -0.25, 2, 0}});
}
// The map file the run writes from them.
const char* kMapOfEarlierRun = "id\tlabel\tx\ty\tweight\tcluster\r\n1\tECOLOGY\t0.5000\t-0.2500\t0.00\t2\x1a";

const char* kViewerArgs =
    "-map\nvos2.txt\n-network\ncos19net.txt\n-run_clustering\n-run_layout\n-label_size_variation\n0.5\n";

void installViewer(const Scratch& drive) {
  ::mkdir(drive.file("vosviewer").c_str(), 0755);
  drive.write("vosviewer/vosviewer.exe", kFakeViewer);
  ::chmod(drive.file("vosviewer/vosviewer.exe").c_str(), 0755);
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::string realPath(const std::string& p) { return std::filesystem::canonical(p).string(); }

}  // namespace

TEST(Viewer, CopiedAndStartedOnTheMap) {
  Scratch work, drive;
  installViewer(drive);
  placeEarlierRun(work);
  RunResult r = qbtest::runProgram(work.path(), kKeysWithoutImport, {"--qv:drive-c=" + drive.path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // An identical, executable copy in the working directory.
  EXPECT_EQ(work.read("vosviewer.exe"), kFakeViewer);
  EXPECT_EQ(modeOf(work.file("vosviewer.exe")), 0755u);
  // Started from there with the command line as written, and waited for.
  EXPECT_EQ(work.read("viewer-args.txt"), kViewerArgs);
  EXPECT_EQ(work.read("viewer-cwd.txt"), realPath(work.path()) + "\n");
  EXPECT_EQ(work.read("viewer-done.txt"), "yes\n");
  // Without a terminal stty can only fail; it was asked all the same.
  std::string stty = work.read("viewer-stty.txt");
  EXPECT_NE(stty.find("stty-exit="), std::string::npos) << stty;
  EXPECT_EQ(stty.find("stty-exit=0"), std::string::npos) << stty;
  // The viewer was found: no hint to run it by hand.
  EXPECT_EQ(r.out.find("could not be found"), std::string::npos) << r.out;
}

TEST(Viewer, NotInstalledShowsTheCommandToRun) {
  if (std::filesystem::exists("/mnt/c/vosviewer")) GTEST_SKIP() << "a viewer directory exists at /mnt/c";
  Scratch work;
  placeEarlierRun(work);
  RunResult r = qbtest::runProgram(work.path(), kKeysWithoutImport);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string screen =
      "\n"
      "   VOSviewer could not be found at C:\\vosviewer\\vosviewer.exe.\n"
      "   Run the following command manually from the C-prompt:\n"
      "\n"
      "   vosviewer.exe -map vos2.txt -network cos19net.txt -run_clustering -run_layout\n";
  // The final screen: the six lines (trailing blanks cut) and nothing below.
  ASSERT_GE(r.out.size(), screen.size());
  EXPECT_EQ(r.out.substr(r.out.size() - screen.size()), screen) << r.out;
  EXPECT_FALSE(work.exists("vosviewer.exe"));
}

TEST(Viewer, DriveWithoutTheViewer) {
  Scratch work, drive;
  placeEarlierRun(work);
  RunResult r = qbtest::runProgram(work.path(), kKeysWithoutImport, {"--qv:drive-c=" + drive.path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("VOSviewer could not be found"), std::string::npos) << r.out;
}

TEST(Viewer, FailedCopyChangesNothingElse) {
  Scratch work, drive;
  installViewer(drive);
  ::mkdir(work.file("vosviewer.exe").c_str(), 0755);
  placeEarlierRun(work);
  RunResult r = qbtest::runProgram(work.path(), kKeysWithoutImport, {"--qv:drive-c=" + drive.path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("Cancelled"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(work.file("vosviewer.exe")));
  EXPECT_TRUE(std::filesystem::is_empty(work.file("vosviewer.exe")));
  EXPECT_EQ(work.read("vos2.txt"), kMapOfEarlierRun);
  // The start command found no program: the fake never ran.
  EXPECT_FALSE(work.exists("viewer-args.txt"));
  EXPECT_EQ(r.out.find("could not be found"), std::string::npos) << r.out;
}

// A program planted under the viewer's name in the working folder: a link to
// a file elsewhere, or a read-only file. The copy replaces it, whatever it
// points to stays as it was, and only the real viewer runs.
TEST(Viewer, WhatStandsUnderItsNameIsReplaced) {
  const std::string planted = "#!/bin/sh\necho planted > planted-ran.txt\n";
  struct Case {
    const char* what;
    bool link;
  } cases[] = {{"link to a file elsewhere", true}, {"read-only file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch work, drive, elsewhere;
    installViewer(drive);
    placeEarlierRun(work);
    if (c.link) {
      elsewhere.write("tool.exe", planted);
      ::chmod(elsewhere.file("tool.exe").c_str(), 0700);
      ASSERT_EQ(::symlink(elsewhere.file("tool.exe").c_str(), work.file("vosviewer.exe").c_str()), 0);
    } else {
      work.write("vosviewer.exe", planted);
      ::chmod(work.file("vosviewer.exe").c_str(), 0555);
    }
    RunResult r = qbtest::runProgram(work.path(), kKeysWithoutImport, {"--qv:drive-c=" + drive.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::lstat(work.file("vosviewer.exe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(work.read("vosviewer.exe"), kFakeViewer);
    EXPECT_EQ(modeOf(work.file("vosviewer.exe")), 0755u);
    EXPECT_EQ(work.read("viewer-args.txt"), kViewerArgs);
    EXPECT_FALSE(work.exists("planted-ran.txt"));
    if (c.link) {
      EXPECT_EQ(elsewhere.read("tool.exe"), planted);
      EXPECT_EQ(modeOf(elsewhere.file("tool.exe")), 0700u);
      EXPECT_FALSE(elsewhere.exists("planted-ran.txt"));
    }
  }
}

// A viewer that leaves a process of its own running after the program has
// ended: the next run in the folder is not taken for a run still going.
TEST(Viewer, WhatItLeavesRunningDoesNotHoldTheFolder) {
  Scratch work, drive;
  ::mkdir(drive.file("vosviewer").c_str(), 0755);
  drive.write("vosviewer/vosviewer.exe", "#!/bin/sh\nsleep 30 >/dev/null 2>&1 &\necho $! >> lingering.pid\n");
  ::chmod(drive.file("vosviewer/vosviewer.exe").c_str(), 0755);
  placeEarlierRun(work);
  RunResult first = qbtest::runProgram(work.path(), kKeysWithoutImport, {"--qv:drive-c=" + drive.path()});
  RunResult second = qbtest::runProgram(work.path(), kKeysWithoutImport, {"--qv:drive-c=" + drive.path()});
  std::istringstream pids(work.read("lingering.pid"));
  int lingering = 0, count = 0;
  for (; pids >> lingering; ++count) ::kill(lingering, SIGKILL);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(count, 2);
}

TEST(Viewer, InputEndingAtTheIntroductionStartsNoViewer) {
  Scratch work, drive;
  installViewer(drive);
  RunResult r = qbtest::runProgram(work.path(), "", {"--qv:drive-c=" + drive.path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Input ended at:"), std::string::npos) << r.err;
  EXPECT_FALSE(work.exists("vosviewer.exe"));
  EXPECT_FALSE(work.exists("viewer-args.txt"));
}
