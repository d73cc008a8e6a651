// Byte-level file access and __RUN as the procedures use them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/file_access.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "support/fake_terminal.h"
#include "support/faulty_files.h"
#include "support/test_support.h"

using namespace qb;
using qbtest::InDir;
using qbtest::Scratch;

namespace {

// Builds n bytes that cycle through 'a' to 'z', so equal offsets always hold equal bytes;
// bytes(250).substr(200) is therefore the 50-byte tail a read at offset 200 must return, and
// bytes(14).substr(10) is "klmn".
std::string bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
  return s;
}

}  // namespace

// 250 bytes read in requests of 100 give 100, 100, then the last 50, then 0 at the end, and 0
// again on a further read.
TEST(FileAccess, ReadInBlocksUntilTheEnd) {
  Scratch s;
  s.write("f", bytes(250));
  InDir in(s.path());
  Runtime rt;
  int h = FOPEN(rt, "f");
  ASSERT_GE(h, 0);
  std::string buf(100, ' ');
  int64_t expected[] = {100, 100, 50, 0, 0};
  for (int64_t want : expected) {
    // Blanking the buffer before every read is what lets the check below show that a short read
    // leaves the unread tail untouched.
    std::fill(buf.begin(), buf.end(), ' ');
    EXPECT_EQ(FREAD(rt, h, buf, 100), want);
    if (want == 50) {
      EXPECT_EQ(buf.substr(0, 50), bytes(250).substr(200));
      EXPECT_EQ(buf.substr(50), std::string(50, ' '));  // the tail keeps its blanks
    }
    EXPECT_EQ(buf.size(), 100u);
  }
  EXPECT_TRUE(FCLOSE(rt, h));
}

TEST(FileAccess, ReadCountNeverPassesTheBuffer) {
  Scratch s;
  s.write("f", bytes(300));
  InDir in(s.path());
  Runtime rt;
  int h = FOPEN(rt, "f");
  // The cases share one handle and run in order, so the last case's four bytes follow the ten
  // taken by the first: offsets 10 to 13. A count of exactly length + 1 still fills the buffer;
  // larger, zero or negative counts read nothing and leave the dots.
  struct Case {
    size_t bufLen;
    int64_t count;
    int64_t got;
    std::string content;  // the buffer afterwards
  } cases[] = {
      {10, 11, 10, bytes(10)},                   // length + 1: only the buffer is filled
      {10, 12, 0, std::string(10, '.')},         // beyond length + 1: nothing read
      {10, 0, 0, std::string(10, '.')},          //
      {10, -5, 0, std::string(10, '.')},         //
      {0, 1, 0, ""},                             // an empty buffer takes nothing
      {10, 4, 4, bytes(14).substr(10) + "......"},  // goes on where the first read stopped
  };
  for (const Case& c : cases) {
    std::string buf(c.bufLen, '.');
    EXPECT_EQ(FREAD(rt, h, buf, c.count), c.got) << c.bufLen << "/" << c.count;
    EXPECT_EQ(buf, c.content) << c.bufLen << "/" << c.count;
  }
  FCLOSE(rt, h);
}

TEST(FileAccess, HandlesThatAreNotOpen) {
  Runtime rt;
  std::string buf(10, '.');
  // Descriptors 0, 1 and 2 belong to the process, not to FOPEN, so they count as not open; the
  // fcntl checks below prove that FCLOSE left standard input and standard error open.
  for (int h : {-1, 0, 1, 2, 999}) {
    EXPECT_EQ(FREAD(rt, h, buf, 10), 0) << h;
    EXPECT_EQ(FWRITE(rt, h, "text"), 0) << h;
    EXPECT_FALSE(FCLOSE(rt, h)) << h;
  }
  EXPECT_EQ(buf, std::string(10, '.'));
  EXPECT_NE(::fcntl(0, F_GETFD), -1);  // standard input was not closed
  EXPECT_NE(::fcntl(2, F_GETFD), -1);
}

// FCREATE empties the 1000-byte file first. The counts write 105, the whole text, 105 capped from
// 500, 3, and nothing for -1, so the file ends as 318 bytes.
TEST(FileAccess, CreateTruncatesAndWrites) {
  Scratch s;
  s.write("f", std::string(1000, 'x'));
  InDir in(s.path());
  Runtime rt;
  int h = FCREATE(rt, "f");
  ASSERT_GE(h, 0);
  EXPECT_EQ(s.read("f").size(), 0u);
  std::string t = bytes(105);
  struct Case {
    std::optional<int64_t> count;
    int64_t written;
  } cases[] = {{105, 105}, {{}, 105}, {500, 105}, {3, 3}, {-1, 0}};
  std::string expect;
  for (const Case& c : cases) {
    EXPECT_EQ(FWRITE(rt, h, t, c.count), c.written);
    expect += t.substr(0, size_t(c.written));
  }
  // A count of zero cuts the file at the position; at the end there is nothing to cut.
  EXPECT_EQ(FWRITE(rt, h, t, 0), 0);  // at the end: changes nothing
  EXPECT_EQ(FWRITE(rt, h, ""), 0);
  EXPECT_TRUE(FCLOSE(rt, h));
  // The handle was closed on the line before, so a second close fails.
  EXPECT_FALSE(FCLOSE(rt, h));
  EXPECT_EQ(s.read("f"), expect);
}

TEST(FileAccess, WriteCountZeroCutsAtThePosition) {
  Scratch s;
  s.write("f", "abcdefghij");
  InDir in(s.path());
  Runtime rt;
  int h = FOPEN(rt, "f", 2);  // read and write
  ASSERT_GE(h, 0);
  std::string buf(4, ' ');
  EXPECT_EQ(FREAD(rt, h, buf, 4), 4);
  // After four bytes were read the position is 4, so a zero count cuts "abcdefghij" to "abcd";
  // "XY" then lands at 4 and the empty text at 6 cuts nothing away.
  EXPECT_EQ(FWRITE(rt, h, "XY", 0), 0);
  EXPECT_EQ(s.read("f"), "abcd");
  EXPECT_EQ(FWRITE(rt, h, "XY"), 2);
  EXPECT_EQ(FWRITE(rt, h, "", 5), 0);  // an empty text cuts as well
  EXPECT_TRUE(FCLOSE(rt, h));
  EXPECT_EQ(s.read("f"), "abcdXY");
  // A read-only handle neither writes nor cuts.
  h = FOPEN(rt, "f");
  EXPECT_EQ(FWRITE(rt, h, "zz"), 0);
  EXPECT_EQ(FWRITE(rt, h, "zz", 0), 0);
  FCLOSE(rt, h);
  EXPECT_EQ(s.read("f"), "abcdXY");
}

TEST(FileAccess, OpensRefusedWhileInUse) {
  Scratch s;
  s.write("held", "old content");
  s.write("ro", "read-only");
  ::chmod(s.file("ro").c_str(), 0444);
  ::mkdir(s.file("dir").c_str(), 0755);
  InDir in(s.path());
  Runtime rt;
  int created = FCREATE(rt, "new.txt");
  ASSERT_GE(created, 0);
  // A handle from FCREATE holds its file alone: neither an open nor a second create gets it until
  // it is closed.
  EXPECT_EQ(FOPEN(rt, "new.txt"), -1);    // held by FCREATE
  EXPECT_EQ(FCREATE(rt, "new.txt"), -1);
  int reading = FOPEN(rt, "held");
  ASSERT_GE(reading, 0);
  int second = FOPEN(rt, "held");         // readers share
  EXPECT_GE(second, 0);
  // A file open for reading refuses a create, and is not emptied by the attempt.
  EXPECT_EQ(FCREATE(rt, "held"), -1);     // in use: not cut
  EXPECT_EQ(s.read("held"), "old content");
  EXPECT_EQ(FCREATE(rt, "ro"), -1);       // read-only by its mode, even for root
  EXPECT_EQ(s.read("ro"), "read-only");
  EXPECT_EQ(FCREATE(rt, "dir"), -1);
  EXPECT_EQ(FOPEN(rt, "dir"), -1);
  EXPECT_EQ(FOPEN(rt, "missing"), -1);
  // Names are not folded, so "HELD" does not find "held".
  EXPECT_EQ(FOPEN(rt, "HELD"), -1);       // names are used as given
  FCLOSE(rt, created);
  int again = FOPEN(rt, "new.txt");
  EXPECT_GE(again, 0);
  FCLOSE(rt, again);
  FCLOSE(rt, reading);
  FCLOSE(rt, second);
  // Every handle opened here was closed, so none stay in the table.
  EXPECT_EQ(rt.files.openCount(), 0u);
}

TEST(FileAccess, EraseExactlyTheNamedPlainFile) {
  Scratch s;
  for (const char* n : {"au.ntx", "nr.ntx", "temp.dbf", "plain", "open", "created", "ro"}) s.write(n, "x");
  ::chmod(s.file("ro").c_str(), 0444);
  ::mkdir(s.file("dir").c_str(), 0755);
  InDir in(s.path());
  Runtime rt;
  int o = FOPEN(rt, "open");
  int c = FCREATE(rt, "created");
  struct Case {
    const char* name;
    int result;
  } cases[] = {
      {"*.ntx", -1}, {"?u.ntx", -1}, {"temp", -1}, {"dir", -1}, {"open", -1},
      {"created", -1}, {"ro", -1}, {"missing", -1}, {"", -1}, {"plain", 0},
  };
  // FERASE takes one exact name: wildcards, a name without its extension, a directory, a file open
  // or created in this run, a read-only file, a missing name and the empty name each give -1; only
  // "plain" is erased, with 0.
  for (const Case& k : cases) EXPECT_EQ(FERASE(rt, k.name), k.result) << k.name;
  for (const char* n : {"au.ntx", "nr.ntx", "temp.dbf", "open", "created", "ro", "dir"})
    EXPECT_TRUE(s.exists(n)) << n;
  EXPECT_FALSE(s.exists("plain"));
  FCLOSE(rt, o);
  FCLOSE(rt, c);
  // Once closed, the files that were in use can be erased.
  EXPECT_EQ(FERASE(rt, "open"), 0);
  EXPECT_EQ(FERASE(rt, "created"), 0);
}

TEST(FileAccess, FileLooksForPlainVisibleEntries) {
  Scratch s, other, drive;
  s.write("data.txt", "x");
  s.write(".hidden", "x");
  s.write("au.ntx", "x");
  ::mkdir(s.file("cosine.dbf").c_str(), 0755);
  other.write("only-there.txt", "x");
  ::mkdir(drive.file("vosviewer").c_str(), 0755);
  drive.write("vosviewer/vosviewer.exe", "x");
  InDir in(s.path());
  Runtime rt;
  rt.driveRoot = drive.path();
  struct Case {
    std::string name;
    bool found;
  } cases[] = {
      {"data.txt", true},
      {"DATA.TXT", false},
      {"cosine.dbf", false},  // a directory
      {".hidden", false},
      {"*.ntx", true},
      {"*.dbf", false},
      {"d?ta.*", true},
      {"only-there.txt", false},
      {other.file("only-there.txt"), true},
      {"c:\\vosviewer\\vosviewer.exe", true},
      {"C:\\VOSVIEWER\\VOSVIEWER.EXE", true},
      {"c:\\vosviewer", false},
      {"", false},
  };
  // Wildcards match, but only regular entries that are not hidden; an absolute path is looked up
  // where it points, and a "c:\" path is found under rt.driveRoot in either case while a bare
  // "c:\" directory is not.
  for (const Case& c : cases) EXPECT_EQ(qb::FILE(rt, c.name), c.found) << c.name;

  // Names without a directory: the Default directory, then the Path list.
  rt.settings.entry(setting::Default).text = other.path();
  EXPECT_TRUE(qb::FILE(rt, "only-there.txt"));
  EXPECT_FALSE(qb::FILE(rt, "data.txt"));
  rt.settings.entry(setting::Default).text = "";
  // With Default empty, the current directory is searched and then each entry of the semicolon
  // list; the missing first entry is passed over.
  rt.settings.entry(setting::Path).text = "/nonexistent;" + other.path();
  EXPECT_TRUE(qb::FILE(rt, "only-there.txt"));
  EXPECT_TRUE(qb::FILE(rt, "only-*.txt"));
  EXPECT_TRUE(qb::FILE(rt, "data.txt"));
}

TEST(FileAccess, SmallPiecesThroughTheBuffer) {
  Scratch s;
  InDir in(s.path());
  Runtime rt;
  // Two hundred thousand bytes written in 100-byte pieces, read back in 512.
  std::string all = bytes(200000);
  int h = FCREATE(rt, "big");
  // 200000 bytes in pieces of 100 take 2000 writes; reading back in 512 gives 390 full reads and a
  // last one of 320.
  for (size_t i = 0; i < all.size(); i += 100) ASSERT_EQ(FWRITE(rt, h, all.substr(i, 100)), 100);
  EXPECT_TRUE(FCLOSE(rt, h));
  EXPECT_EQ(s.read("big"), all);
  h = FOPEN(rt, "big");
  std::string back, buf(512, ' ');
  int64_t n;
  while ((n = FREAD(rt, h, buf, 512)) > 0) back += buf.substr(0, size_t(n));
  FCLOSE(rt, h);
  EXPECT_EQ(back, all);

  // Pieces larger than a block, and a read after writes on one handle.
  h = FCREATE(rt, "mixed");
  std::string large = bytes(150000);
  EXPECT_EQ(FWRITE(rt, h, "head"), 4);
  EXPECT_EQ(FWRITE(rt, h, large), int64_t(large.size()));
  EXPECT_EQ(FWRITE(rt, h, "tail"), 4);
  std::string none(10, '.');
  // Writes and reads share one position, so a read right after writing finds the end.
  EXPECT_EQ(FREAD(rt, h, none, 10), 0);  // at the end
  FCLOSE(rt, h);
  EXPECT_EQ(s.read("mixed"), "head" + large + "tail");
  h = FOPEN(rt, "mixed");
  std::string first(3, ' '), rest(large.size() + 10, ' ');
  EXPECT_EQ(FREAD(rt, h, first, 3), 3);
  // After 3 bytes, the 150008-byte file has 150005 left, five more than large, fewer than the
  // 150010 asked for.
  EXPECT_EQ(FREAD(rt, h, rest, int64_t(rest.size())), int64_t(large.size()) + 5);
  EXPECT_EQ(first + rest.substr(0, large.size() + 5), "head" + large + "tail");
  FCLOSE(rt, h);
}

TEST(FileAccess, OpenFilesCloseWithTheRuntime) {
  Scratch s;
  InDir in(s.path());
  int fd;
  {
    Runtime rt;
    fd = FCREATE(rt, "f");
    ASSERT_GE(fd, 0);
    FWRITE(rt, fd, "pending");
  }
  // Destroying the Runtime closed the descriptor and wrote out what was still pending.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(s.read("f"), "pending");
  Runtime rt;
  int h = FCREATE(rt, "f");  // no longer in use
  EXPECT_GE(h, 0);
  FCLOSE(rt, h);
}

// Attribute 1 makes the file read-only through the run's file system; when
// that fails, the handle is given all the same and the file stays writable.
TEST(FileAccess, ReadOnlyAttributeOnCreate) {
  Scratch s;
  InDir in(s.path());
  Runtime rt;
  auto fs = std::make_shared<qbtest::FaultyFiles>();
  rt.fileSystem = fs;
  // Attribute 1 asks the file system to make "ro" read-only, yet the handle still writes; the
  // later create is refused, and the request was made once.
  int h = FCREATE(rt, "ro", 1);
  ASSERT_GE(h, 0);
  EXPECT_EQ(FWRITE(rt, h, "abc"), 3);
  EXPECT_TRUE(FCLOSE(rt, h));
  EXPECT_EQ(s.read("ro"), "abc");
  EXPECT_EQ(FCREATE(rt, "ro"), -1);
  EXPECT_EQ(fs->calls(qbtest::FaultyFiles::MakeReadOnly, "ro"), 1);

  fs->fail({qbtest::FaultyFiles::MakeReadOnly, "kept", 1, EPERM});
  // With making it read-only failing with EPERM, the handle is still given and a later plain
  // create empties the file.
  h = FCREATE(rt, "kept", 1);
  ASSERT_GE(h, 0);
  EXPECT_EQ(FWRITE(rt, h, "abc"), 3);
  EXPECT_TRUE(FCLOSE(rt, h));
  h = FCREATE(rt, "kept");
  EXPECT_GE(h, 0) << "still writable";
  FCLOSE(rt, h);
  EXPECT_EQ(s.read("kept"), "");
}

namespace {

// A terminal whose suspend always refuses, counting each attempt, so __RUN can be seen not to run
// the command.
class RefusingTerminal : public qbtest::FakeTerminal {
 public:
  bool suspend() override {
    ++suspends;
    return false;
  }
};

}  // namespace

TEST(FileAccessRun, HandsTheTerminalOverAndWaits) {
  Scratch s;
  InDir in(s.path());
  auto dev = std::make_unique<qbtest::FakeTerminal>();
  auto* term = dev.get();
  Runtime rt(std::move(dev));
  // The command sees what was written but not yet closed.
  int h = FCREATE(rt, "made.txt");
  FWRITE(rt, h, "hello");
  // The command reads made.txt while its handle is open, so FWRITE's bytes reach the file before
  // the command starts; "end" after the sleep shows __RUN waits for the command to finish.
  __RUN(rt, "cat made.txt > seen.txt; sleep 0.1; echo end >> seen.txt");
  EXPECT_EQ(s.read("seen.txt"), "helloend\n");
  EXPECT_EQ(term->suspends, 1);
  EXPECT_EQ(term->resumes, 1);
  FCLOSE(rt, h);
  // A failing command: the run goes on.
  __RUN(rt, "exit 7");
  __RUN(rt, "no-such-command-anywhere 2>/dev/null");
  // Three runs resume three times, even for commands that fail, and leave no call frames behind.
  EXPECT_EQ(term->resumes, 3);
  EXPECT_EQ(rt.calls.depth(), 0u);
}

TEST(FileAccessRun, NotRunWhenTheTerminalStaysTaken) {
  Scratch s;
  InDir in(s.path());
  auto dev = std::make_unique<RefusingTerminal>();
  auto* term = dev.get();
  Runtime rt(std::move(dev));
  // When suspend refuses, the command is not run and nothing is resumed.
  __RUN(rt, "echo ran > ran.txt");
  EXPECT_FALSE(s.exists("ran.txt"));
  EXPECT_EQ(term->suspends, 1);
  EXPECT_EQ(term->resumes, 0);
}

TEST(FileAccessRun, CopyThroughTheDriveRoot) {
  Scratch s, drive;
  ::mkdir(drive.file("vosviewer").c_str(), 0755);
  drive.write("vosviewer/vosviewer.exe", "viewer bytes");
  ::chmod(drive.file("vosviewer/vosviewer.exe").c_str(), 0755);
  InDir in(s.path());
  Runtime rt;
  rt.driveRoot = drive.path();
  // The "C:\" path is looked up under the drive root and copied into the current directory,
  // keeping its mode of 0755.
  __RUN(rt, "copy C:\\vosviewer\\vosviewer.exe");
  EXPECT_EQ(s.read("vosviewer.exe"), "viewer bytes");
  struct stat st;
  ASSERT_EQ(::stat(s.file("vosviewer.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}
