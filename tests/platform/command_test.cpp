// The command interpreter: the shell with the working directory searched
// first, the built-in copy, waiting, signals and inherited files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "platform/command.h"
#include "platform/files.h"
#include "platform/posix_files.h"
#include "support/test_support.h"

using namespace qb::plat;
using qbtest::InDir;
using qbtest::Scratch;

namespace {

void writeScript(const Scratch& s, const std::string& name, const std::string& body, mode_t mode = 0755) {
  s.write(name, "#!/bin/sh\n" + body + "\n");
  ::chmod(s.file(name).c_str(), mode);
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The kind and mode of the entry itself (a link is not followed).
mode_t lmodeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The names in a folder, hidden ones included.
std::set<std::string> entries(const Scratch& s) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(s.path())) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

TEST(Command, ShellRunsTheLineAndReportsStatus) {
  Scratch s;
  InDir in(s.path());
  EXPECT_EQ(runCommand("echo one > out.txt; echo two >> out.txt", "/r"), 0);
  EXPECT_EQ(s.read("out.txt"), "one\ntwo\n");
  EXPECT_EQ(runCommand("exit 3", "/r"), 3);
  EXPECT_EQ(runCommand("no-such-program-here", "/r"), 127);
  EXPECT_EQ(runCommand("kill -TERM $$", "/r"), 128 + SIGTERM);
  EXPECT_EQ(runCommand("", "/r"), 0);
}

TEST(Command, WaitsForTheCommandToEnd) {
  Scratch s;
  InDir in(s.path());
  // Started in the background of its own shell, the marker would come late;
  // run in the foreground it must be there on return.
  EXPECT_EQ(runCommand("sleep 0.2; echo done > marker", "/r"), 0);
  EXPECT_EQ(s.read("marker"), "done\n");
}

TEST(Command, WorkingDirectoryIsSearchedFirst) {
  Scratch s;
  ::mkdir(s.file("bin").c_str(), 0755);
  writeScript(s, "bin/prog.exe", "echo path > who.txt");
  writeScript(s, "prog.exe", "echo \"local $*\" > who.txt");
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (s.file("bin") + ":" + oldPath).c_str(), 1);
  {
    InDir in(s.path());
    EXPECT_EQ(runCommand("prog.exe -map vos2.txt", "/r"), 0);
    EXPECT_EQ(s.read("who.txt"), "local -map vos2.txt\n");
    EXPECT_EQ(runCommand("  prog.exe", "/r"), 0);  // leading blanks
    EXPECT_EQ(s.read("who.txt"), "local \n");
    ::unlink(s.file("prog.exe").c_str());
    EXPECT_EQ(runCommand("prog.exe", "/r"), 0);  // not here: found on the search path
    EXPECT_EQ(s.read("who.txt"), "path\n");
  }
  ::setenv("PATH", oldPath.c_str(), 1);
}

TEST(Command, CopyBringsTheFileHere) {
  Scratch drive, work;
  ::mkdir(drive.file("vosviewer").c_str(), 0755);
  std::string bytes = "#!/bin/sh\n\x01\x02\xff binary\n";
  drive.write("vosviewer/vosviewer.exe", bytes);
  ::chmod(drive.file("vosviewer/vosviewer.exe").c_str(), 0751);
  InDir in(work.path());
  struct Case {
    const char* line;
  } cases[] = {{"copy C:\\vosviewer\\vosviewer.exe"}, {"COPY c:\\VOSVIEWER\\vosviewer.exe"},
               {"  copy \"C:\\vosviewer\\vosviewer.exe\""}};
  for (const Case& c : cases) {
    ::unlink(work.file("vosviewer.exe").c_str());
    EXPECT_EQ(runCommand(c.line, drive.path()), 0) << c.line;
    EXPECT_EQ(work.read("vosviewer.exe"), bytes) << c.line;
    EXPECT_EQ(modeOf(work.file("vosviewer.exe")), 0751u) << c.line;
  }
  // A plain name is copied as it is.
  drive.write("plain.txt", "plain");
  EXPECT_EQ(runCommand("copy " + drive.file("plain.txt"), "/r"), 0);
  EXPECT_EQ(work.read("plain.txt"), "plain");
}

TEST(Command, FailedCopyChangesNothing) {
  Scratch drive;
  ::mkdir(drive.file("vosviewer").c_str(), 0755);
  drive.write("vosviewer/vosviewer.exe", "viewer");
  drive.write("vosviewer/big.bin", std::string(3 << 20, 'b'));
  struct Case {
    const char* what;
    std::function<void(const Scratch&)> prepare;
    const char* line;
    std::function<void(const Scratch&)> check;
  } cases[] = {
      {"missing source", [](const Scratch&) {}, "copy C:\\vosviewer\\none.exe",
       [](const Scratch& w) { EXPECT_FALSE(w.exists("none.exe")); }},
      {"directory in the way",
       [](const Scratch& w) { ::mkdir(w.file("vosviewer.exe").c_str(), 0755); }, "copy C:\\vosviewer\\vosviewer.exe",
       [](const Scratch& w) { EXPECT_TRUE(isDirectory(w.file("vosviewer.exe"))); }},
      {"pipe in the way",
       [](const Scratch& w) { ::mkfifo(w.file("vosviewer.exe").c_str(), 0644); }, "copy C:\\vosviewer\\vosviewer.exe",
       [](const Scratch& w) { EXPECT_TRUE(S_ISFIFO(lmodeOf(w.file("vosviewer.exe")))); }},
      {"source is a directory", [](const Scratch&) {}, "copy C:\\vosviewer",
       [](const Scratch& w) { EXPECT_FALSE(w.exists("vosviewer")); }},
      {"no source", [](const Scratch&) {}, "copy", [](const Scratch&) {}},
      {"two names", [](const Scratch&) {}, "copy C:\\vosviewer\\vosviewer.exe other.exe",
       [](const Scratch& w) {
         EXPECT_FALSE(w.exists("other.exe"));
         EXPECT_FALSE(w.exists("vosviewer.exe"));
       }},
  };
  for (const Case& c : cases) {
    Scratch work;
    c.prepare(work);
    auto before = entries(work);
    InDir in(work.path());
    EXPECT_EQ(runCommand(c.line, drive.path()), 1) << c.what;
    c.check(work);
    EXPECT_EQ(entries(work), before) << c.what;
  }
  // Onto itself: refused, the file keeps its bytes.
  {
    InDir in(drive.file("vosviewer"));
    EXPECT_EQ(runCommand("copy C:\\vosviewer\\vosviewer.exe", drive.path()), 1);
    EXPECT_EQ(drive.read("vosviewer/vosviewer.exe"), "viewer");
  }
}

// Whatever file or link stands under the target's name gives way to a new
// file; nothing is written through it.
TEST(Command, CopyReplacesWhatStandsThere) {
  Scratch drive, elsewhere;
  ::mkdir(drive.file("vosviewer").c_str(), 0755);
  const std::string bytes = "#!/bin/sh\necho viewer\n";
  drive.write("vosviewer/vosviewer.exe", bytes);
  ::chmod(drive.file("vosviewer/vosviewer.exe").c_str(), 0751);
  drive.write("vosviewer/big.bin", std::string((3 << 20) + 17, 'b'));
  const std::string outside = elsewhere.file("outside.exe");
  struct Case {
    const char* what;
    const char* leaf;
    bool held;  // someone has the old file open and locked during the copy
    std::function<void(const Scratch&)> prepare;
    std::function<void(const Scratch&)> check;
  } cases[] = {
      {"older copy", "vosviewer.exe", false, [](const Scratch& w) { w.write("vosviewer.exe", std::string(5000, 'o')); },
       [](const Scratch&) {}},
      {"read-only file", "vosviewer.exe", false,
       [](const Scratch& w) {
         w.write("vosviewer.exe", "planted");
         ::chmod(w.file("vosviewer.exe").c_str(), 0555);
       },
       [](const Scratch&) {}},
      {"link to a file elsewhere", "vosviewer.exe", false,
       [&](const Scratch& w) {
         elsewhere.write("outside.exe", "outside");
         ::chmod(outside.c_str(), 0640);
         ASSERT_EQ(::symlink(outside.c_str(), w.file("vosviewer.exe").c_str()), 0);
       },
       [&](const Scratch&) {
         EXPECT_EQ(elsewhere.read("outside.exe"), "outside");
         EXPECT_EQ(modeOf(outside), 0640u);
       }},
      {"link to the source", "vosviewer.exe", false,
       [&](const Scratch& w) {
         ASSERT_EQ(::symlink(drive.file("vosviewer/vosviewer.exe").c_str(), w.file("vosviewer.exe").c_str()), 0);
       },
       [&](const Scratch&) { EXPECT_EQ(drive.read("vosviewer/vosviewer.exe"), bytes); }},
      {"dangling link", "vosviewer.exe", false,
       [](const Scratch& w) { ASSERT_EQ(::symlink("/nonexistent/x", w.file("vosviewer.exe").c_str()), 0); },
       [](const Scratch&) {}},
      {"file in use, copy larger than one block", "big.bin", true, [](const Scratch& w) { w.write("big.bin", "held"); },
       [](const Scratch&) {}},
  };
  for (const Case& c : cases) {
    Scratch work;
    c.prepare(work);
    std::string leaf = c.leaf;
    int os = 0;
    int holder = c.held ? openFile(work.file(leaf), Access::Read, Share::Exclusive, Disposition::OpenExisting, os) : -1;
    {
      InDir in(work.path());
      EXPECT_EQ(runCommand("copy C:\\vosviewer\\" + leaf, drive.path()), 0) << c.what;
    }
    EXPECT_TRUE(S_ISREG(lmodeOf(work.file(leaf)))) << c.what;
    EXPECT_EQ(work.read(leaf), drive.read("vosviewer/" + leaf)) << c.what;
    EXPECT_EQ(modeOf(work.file(leaf)), modeOf(drive.file("vosviewer/" + leaf))) << c.what;
    EXPECT_EQ(entries(work), std::set<std::string>{leaf}) << c.what;
    if (c.held) {
      // The holder still reads the old bytes: they were not written over.
      char old[8] = {};
      EXPECT_EQ(::pread(holder, old, sizeof old, 0), 4) << c.what;
      EXPECT_EQ(std::string(old), "held") << c.what;
      closeFile(holder);
    }
    c.check(work);
  }
}

TEST(Command, CopyFailingHalfWayLeavesNoPartialTarget) {
  Scratch s;
  // A source that opens as a plain file but cannot be read: this process's
  // memory file fails at offset 0, after the target was created.
  int os = 0;
  int probe = openFile("/proc/self/mem", Access::Read, Share::DenyWrite, Disposition::OpenExisting, os);
  if (probe < 0) GTEST_SKIP() << "no readable-then-failing source here";
  closeFile(probe);
  EXPECT_FALSE(copyFile("/proc/self/mem", s.file("t"), "/r"));
  EXPECT_TRUE(entries(s).empty());
  // An older target stays as it was.
  s.write("t", "older");
  EXPECT_FALSE(copyFile("/proc/self/mem", s.file("t"), "/r"));
  EXPECT_EQ(s.read("t"), "older");
  EXPECT_EQ(entries(s), std::set<std::string>{"t"});
}

TEST(Command, InterruptIgnoredWhileRunningDefaultInChild) {
  Scratch s;
  InDir in(s.path());
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  // The command interrupts the program: ignored (else this test dies).
  EXPECT_EQ(runCommand("kill -INT $PPID; echo alive > alive.txt", "/r"), 0);
  EXPECT_EQ(s.read("alive.txt"), "alive\n");
  // The command itself gets the default handling.
  EXPECT_EQ(runCommand("kill -INT $$; echo survived", "/r"), 128 + SIGINT);
  struct sigaction after {};
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(before.sa_handler, after.sa_handler);

  // Even when the program ignored SIGINT before, the child does not.
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ign, &old);
  EXPECT_EQ(runCommand("kill -INT $$; echo survived", "/r"), 128 + SIGINT);
  ::sigaction(SIGINT, &old, nullptr);
}

TEST(Command, ProgramFilesAreNotInherited) {
  Scratch s;
  int os = 0;
  int fd = openFile(s.file("held"), Access::ReadWrite, Share::Exclusive, Disposition::CreateOrTruncate, os);
  ASSERT_GE(fd, 0);
  InDir in(s.path());
  EXPECT_EQ(runCommand("test -e /proc/$$/fd/" + std::to_string(fd), "/r"), 1);
  // The probe itself sees what is inherited.
  EXPECT_EQ(runCommand("test -e /proc/$$/fd/0", "/r"), 0);
  closeFile(fd);
}
