// The file layer: share modes, truncation after locking, read-only by mode
// bits, directories refused, errno mapping, looped I/O, 64-bit offsets, drive
// paths, the pattern search and the names of temporary files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/posix_files.h"
#include "support/faulty_files.h"
#include "support/test_support.h"

using namespace qb::plat;
using qbtest::Scratch;

namespace {

// Bundles the three arguments every open takes, so each case table names a whole mode in one
// field.
struct OpenMode {
  Access access;
  Share share;
  Disposition disp;
};

// os starts at -1, so the later check proves a successful open sets it to 0.
int openOk(const std::string& path, OpenMode s) {
  int os = -1;
  int fd = openFile(path, s.access, s.share, s.disp, os);
  EXPECT_GE(fd, 0) << path << " os " << os;
  EXPECT_EQ(os, 0);
  return fd;
}

// Reduces an open to one code: 0 on success, else the code reported. A descriptor that opened is
// closed at once, so its share lock cannot refuse the next open in the same case.
int openCode(const std::string& path, OpenMode s) {
  int os = 0;
  int fd = openFile(path, s.access, s.share, s.disp, os);
  if (fd >= 0) {
    closeFile(fd);
    return 0;
  }
  return os;
}

const OpenMode readShared{Access::Read, Share::DenyNone, Disposition::OpenExisting};
const OpenMode readDenyWrite{Access::Read, Share::DenyWrite, Disposition::OpenExisting};
const OpenMode rwExclusive{Access::ReadWrite, Share::Exclusive, Disposition::OpenExisting};
// create empties an existing file or makes a missing one and holds it exclusively; writeCreate
// opens write-only and keeps existing bytes.
const OpenMode create{Access::ReadWrite, Share::Exclusive, Disposition::CreateOrTruncate};
const OpenMode writeCreate{Access::Write, Share::Exclusive, Disposition::OpenOrCreate};

}  // namespace

// Several errno values share one code: ENOENT gives 2 while ENOTDIR and ELOOP give 3, the
// would-block, busy and text-busy errors all give 32, and ENOSPC and EDQUOT both give 39.
TEST(FilesErrno, MapsToOperatingSystemCodes) {
  struct Case {
    int err;
    int code;
  } cases[] = {
      {ENOENT, 2},  {ENOTDIR, 3},  {ELOOP, 3},  {EMFILE, 4},  {ENFILE, 4},       {EACCES, 5},
      {EPERM, 5},   {EROFS, 5},    {EISDIR, 5}, {EBADF, 6},   {ENOMEM, 8},       {EWOULDBLOCK, 32},
      {EBUSY, 32},  {ETXTBSY, 32}, {ENOSPC, 39}, {EDQUOT, 39}, {EEXIST, 80},      {EIO, 29},
      {EINVAL, 87}, {ENAMETOOLONG, 206}, {EXDEV, 31}, {ECONNRESET, 31},
  };
  for (const Case& c : cases) EXPECT_EQ(osCodeFromErrno(c.err), c.code) << "errno " << c.err;
}

TEST(FilesErrno, OpenFailuresReportTheirCode) {
  Scratch s;
  s.write("plain", "x");
  ::mkdir(s.file("dir").c_str(), 0755);
  struct Case {
    std::string path;
    OpenMode mode;
    int code;
  } cases[] = {
      {s.file("missing"), readShared, os::NotFound},
      {s.file("nodir/missing"), readShared, os::PathNotFound},
      {s.file("nodir/new"), create, os::PathNotFound},
      {s.file("plain/below"), readShared, os::PathNotFound},  // a file used as a directory
      {s.file("dir"), readShared, os::AccessDenied},
      {s.file("dir"), create, os::AccessDenied},
      {s.file("dir"), writeCreate, os::AccessDenied},
      {s.file(std::string(300, 'n')), create, os::NameTooLong},
  };
  // ENOENT is split by path: with the parent folder missing, as in nodir/missing, the code is
  // PathNotFound rather than NotFound, and a file used as a folder gives PathNotFound too.
  for (const Case& c : cases) EXPECT_EQ(openCode(c.path, c.mode), c.code) << c.path;
  EXPECT_EQ(osCodeForPath(ENOENT, s.file("missing")), os::NotFound);
  EXPECT_EQ(osCodeForPath(ENOENT, s.file("nodir/x")), os::PathNotFound);
  // A bare name's parent is the current folder, which exists, so ENOENT stays NotFound.
  EXPECT_EQ(osCodeForPath(ENOENT, "relative"), os::NotFound);
  // The refused creates left the folder a folder, and the failed opens of missing made nothing.
  EXPECT_TRUE(isDirectory(s.file("dir")));  // nothing was done to it
  EXPECT_FALSE(s.exists("missing"));
}

TEST(FilesShare, SecondOpenAgainstFirst) {
  struct Case {
    const char* what;
    OpenMode first, second;
    int code;  // of the second open
  } cases[] = {
      {"exclusive, exclusive", rwExclusive, rwExclusive, os::Sharing},
      {"exclusive, shared read", rwExclusive, readShared, os::Sharing},
      {"created, shared read", create, readShared, os::Sharing},
      {"shared read, create", readShared, create, os::Sharing},
      {"deny write, exclusive", readDenyWrite, rwExclusive, os::Sharing},
      {"shared read, shared read", readShared, readShared, 0},
      {"deny write, shared read", readDenyWrite, readShared, 0},
  };
  // Each case gets a fresh folder and file, so no lock from an earlier case carries over.
  for (const Case& c : cases) {
    Scratch s;
    s.write("f", "0123456789");
    int fd = openOk(s.file("f"), c.first);
    EXPECT_EQ(openCode(s.file("f"), c.second), c.code) << c.what;
    closeFile(fd);
    // The same second open must succeed once the first is closed, which shows any refusal above
    // came from the first handle's lock, not from the file.
    EXPECT_EQ(openCode(s.file("f"), c.second), 0) << c.what << " after close";
  }
}

TEST(FilesShare, LockIsTakenBeforeTruncation) {
  Scratch s;
  s.write("f", std::string(1000, 'a'));
  int fd = openOk(s.file("f"), readShared);
  EXPECT_EQ(openCode(s.file("f"), create), os::Sharing);
  // Had the open truncated before taking its lock, the 1000 bytes would be gone although the open
  // failed.
  EXPECT_EQ(s.read("f").size(), 1000u);  // the refused create cut nothing
  closeFile(fd);
  EXPECT_EQ(openCode(s.file("f"), create), 0);
  EXPECT_EQ(s.read("f").size(), 0u);
}

TEST(FilesOpen, DispositionsAndCloseOnExec) {
  Scratch s;
  s.write("f", std::string(1000, 'a'));
  int fd = openOk(s.file("f"), {Access::ReadWrite, Share::Exclusive, Disposition::OpenOrCreate});
  // Unlike CreateOrTruncate, OpenOrCreate on an existing file keeps its 1000 bytes.
  EXPECT_EQ(fileSize(fd), 1000);
  // With close-on-exec the descriptor does not reach programs started by exec, and without
  // O_NONBLOCK its reads and writes wait rather than return early.
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
  closeFile(fd);
  EXPECT_EQ(openCode(s.file("new"), readShared), os::NotFound);
  EXPECT_FALSE(s.exists("new"));
  fd = openOk(s.file("new"), writeCreate);
  EXPECT_EQ(fileSize(fd), 0);
  closeFile(fd);
  EXPECT_TRUE(isRegularFile(s.file("new")));
}

// Opened for appending, every write lands at the end of the file as it is
// then, whatever offset it names: two appenders never overwrite each other.
TEST(FilesOpen, AppendWritesAtTheEnd) {
  Scratch s;
  s.write("log", "first\n");
  FileSystem fs;
  const OpenMode append{Access::Append, Share::DenyNone, Disposition::OpenOrCreate};
  int a = openOk(s.file("log"), append);
  int b = openOk(s.file("log"), append);
  int os = -1;
  // Trace: the file holds 6 bytes, so a1 lands at 6 and b1 at 9 through the other descriptor,
  // though both name offset 0.
  EXPECT_EQ(fs.writeAt(a, "a1\n", 3, 0, os), 3);
  EXPECT_EQ(fs.writeAt(b, "b1\n", 3, 0, os), 3);
  // Offset 6 is where a1 lies, yet a2 goes to 12, the end; the final text shows no write overwrote
  // another.
  EXPECT_EQ(fs.writeAt(a, "a2\n", 3, 6, os), 3);  // where "a1" went: still appended
  char c;
  // An append descriptor is write-only: a read gives 0 bytes and InvalidHandle.
  EXPECT_EQ(fs.readAt(a, &c, 1, 0, os), 0) << "writing only";
  EXPECT_EQ(os, os::InvalidHandle);
  closeFile(a);
  closeFile(b);
  EXPECT_EQ(s.read("log"), "first\na1\nb1\na2\n");
  int fresh = openOk(s.file("new"), append);
  // Offset 100 on an empty file still appends, so the file is one byte long, not a sparse 101.
  EXPECT_EQ(fs.writeAt(fresh, "x", 1, 100, os), 1);
  closeFile(fresh);
  EXPECT_EQ(s.read("new"), "x");
  ::chmod(s.file("log").c_str(), 0444);
  EXPECT_EQ(openCode(s.file("log"), append), os::AccessDenied);
}

TEST(FilesOpen, PipesAndDevicesAreNotFiles) {
  Scratch s;
  ASSERT_EQ(::mkfifo(s.file("fifo").c_str(), 0666), 0);
  // Would block forever if opened as a file.
  EXPECT_EQ(openCode(s.file("fifo"), readShared), os::AccessDenied);
  // A fifo is refused even for a create, and a device such as /dev/null is refused too, each with
  // AccessDenied.
  EXPECT_EQ(openCode(s.file("fifo"), create), os::AccessDenied);
  EXPECT_EQ(openCode("/dev/null", readShared), os::AccessDenied);
}

TEST(FilesReadOnly, OwnerWriteBitDecidesEvenForRoot) {
  Scratch s;
  s.write("ro", "keep");
  ::chmod(s.file("ro").c_str(), 0444);
  // With mode 0444 every writing disposition is refused, truncating ones included, while reading
  // stays allowed.
  EXPECT_EQ(openCode(s.file("ro"), rwExclusive), os::AccessDenied);
  EXPECT_EQ(openCode(s.file("ro"), writeCreate), os::AccessDenied);
  EXPECT_EQ(openCode(s.file("ro"), create), os::AccessDenied);
  EXPECT_EQ(openCode(s.file("ro"), readShared), 0);
  int os = 0;
  // Erasing needs the owner's write bit too, and the refused erase leaves the content.
  EXPECT_FALSE(eraseFile(s.file("ro"), os));
  EXPECT_EQ(os, os::AccessDenied);
  EXPECT_EQ(s.read("ro"), "keep");
  // Group and others' bits do not make it writable.
  ::chmod(s.file("ro").c_str(), 0466);
  EXPECT_EQ(openCode(s.file("ro"), rwExclusive), os::AccessDenied);
  ::chmod(s.file("ro").c_str(), 0644);
  // Only restoring the owner's write bit, as in 0644, opens the file for writing.
  EXPECT_EQ(openCode(s.file("ro"), rwExclusive), 0);
}

TEST(FilesErase, RefusalsLeaveEverything) {
  Scratch s;
  s.write("held", "x");
  s.write("shared", "x");
  ::mkdir(s.file("dir").c_str(), 0755);
  s.write("dir/inner", "x");
  // An exclusive writer and a DenyNone reader both hold their files, and either one makes an erase
  // fail with Sharing.
  int held = openOk(s.file("held"), create);
  int shared = openOk(s.file("shared"), readShared);
  struct Case {
    std::string name;
    int code;
  } cases[] = {
      {"held", os::Sharing},    {"shared", os::Sharing}, {"dir", os::AccessDenied},
      {"missing", os::NotFound}, {"nodir/x", os::PathNotFound},
  };
  for (const Case& c : cases) {
    int os = 0;
    EXPECT_FALSE(eraseFile(s.file(c.name), os)) << c.name;
    EXPECT_EQ(os, c.code) << c.name;
  }
  EXPECT_TRUE(s.exists("held"));
  EXPECT_TRUE(s.exists("shared"));
  // The folder refused with AccessDenied keeps its file inner untouched.
  EXPECT_EQ(s.read("dir/inner"), "x");
  closeFile(held);
  closeFile(shared);
  int os = -1;
  EXPECT_TRUE(eraseFile(s.file("held"), os));
  EXPECT_EQ(os, 0);
  EXPECT_FALSE(s.exists("held"));
}

TEST(FilesErase, ExactNameOnly) {
  Scratch s;
  s.write("temp.dbf", "x");
  int os = 0;
  // No extension is added, so temp does not find temp.dbf.
  EXPECT_FALSE(eraseFile(s.file("temp"), os));
  EXPECT_EQ(os, os::NotFound);
  EXPECT_TRUE(s.exists("temp.dbf"));
}

TEST(FilesIo, LoopsOverShortTransfers) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The writer delivers in small pieces; one readSome gathers all of them.
  std::thread writer([&] {
    for (int i = 0; i < 10; ++i) {
      ssize_t w = ::write(p[1], "abcde", 5);
      (void)w;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(p[1]);
  });
  std::string buf(64, '.');
  int os = -1;
  // Ten pieces of 5 bytes, 2 ms apart, arrive as 50 bytes from one readSome, so it keeps reading
  // after each short transfer until the count is met.
  EXPECT_EQ(readSome(p[0], buf.data(), 50, os), 50);
  EXPECT_EQ(os, 0);
  EXPECT_EQ(buf.substr(0, 10), "abcdeabcde");
  EXPECT_EQ(readSome(p[0], buf.data(), 10, os), 0);  // end of input
  writer.join();
  ::close(p[0]);

  // A write larger than the pipe's buffer completes while the reader drains it.
  ASSERT_EQ(::pipe(p), 0);
  // 1 MiB is more than a pipe holds, so writeAll only completes by looping over partial writes
  // while the reader thread drains; without that thread the write would block.
  std::string big(1 << 20, 'z');
  std::string got;
  std::thread reader([&] {
    char b[4096];
    ssize_t n;
    while ((n = ::read(p[0], b, sizeof b)) > 0) got.append(b, size_t(n));
  });
  EXPECT_EQ(writeAll(p[1], big.data(), int64_t(big.size()), os), int64_t(big.size()));
  ::close(p[1]);
  reader.join();
  ::close(p[0]);
  EXPECT_EQ(got, big);
}

TEST(FilesIo, SixtyFourBitOffsets) {
  Scratch s;
  FileSystem fs;
  int fd = openOk(s.file("big"), create);
  // far is 5 × 2^30 + 7 = 5368709127, beyond the largest unsigned 32-bit value 4294967295.
  const int64_t far = (int64_t(5) << 30) + 7;  // past 4 GiB, sparse
  int os = -1;
  EXPECT_EQ(fs.writeAt(fd, "END", 3, far, os), 3);
  EXPECT_EQ(fileSize(fd), far + 3);
  char b[4] = {};
  // Asking for 4 bytes at far returns 3 because the file ends at far + 3.
  EXPECT_EQ(fs.readAt(fd, b, 4, far, os), 3);  // short only at the end
  EXPECT_EQ(std::string(b, 3), "END");
  EXPECT_TRUE(truncateAt(fd, far, os));
  EXPECT_EQ(fileSize(fd), far);
  EXPECT_FALSE(truncateAt(fd, -5, os));
  EXPECT_EQ(os, os::InvalidParameter);
  closeFile(fd);
}

TEST(FilesIo, ReadFromWriteOnlyDescriptorReportsCode) {
  Scratch s;
  int fd = openOk(s.file("w"), writeCreate);
  char b[4];
  int os = 0;
  // A write-only descriptor cannot read: the result is 0 bytes and InvalidHandle, as for a closed
  // one.
  EXPECT_EQ(FileSystem().readAt(fd, b, 4, 0, os), 0);
  EXPECT_EQ(os, os::InvalidHandle);
  closeFile(fd);
}

TEST(FilesDrive, PathMapping) {
  struct Case {
    const char* name;
    const char* root;
    const char* host;
  } cases[] = {
      {"c:\\vosviewer\\vosviewer.exe", "/mnt/c", "/mnt/c/vosviewer/vosviewer.exe"},
      {"C:\\vosviewer\\vosviewer.exe", "/mnt/c", "/mnt/c/vosviewer/vosviewer.exe"},
      {"c:/a/b.txt", "/mnt/c", "/mnt/c/a/b.txt"},
      {"c:\\a\\\\b\\", "/r/", "/r/a/b"},
      {"c:\\a\\.\\b", "/r", "/r/a/b"},
      {"c:\\..\\..\\etc\\passwd", "/r", "/r/etc/passwd"},  // never above the drive root
      {"c:\\a\\..\\b", "/r", "/r/b"},
      {"c:\\", "/r", "/r"},
      {"c:\\x", "", "/x"},
      {"data.txt", "/r", "data.txt"},
      {"dir\\file", "/r", "dir\\file"},
      {"d:\\x", "/r", "d:\\x"},
      {"c:x", "/r", "c:x"},
      {"Data.TXT", "/r", "Data.TXT"},
  };
  // Only c: followed by a separator is mapped. Both separators become /, empty and . parts drop,
  // and .. removes the part before it but stops at the drive root, so c:\..\..\etc\passwd stays
  // under /r. Other drives, c: without a separator and bare names pass unchanged, and an empty
  // root maps c:\x to /x.
  for (const Case& c : cases) EXPECT_EQ(hostPath(c.name, c.root), c.host) << c.name;
  EXPECT_TRUE(isDrivePath("C:\\x"));
  // isDrivePath needs a separator after c:, and e: does not count.
  EXPECT_FALSE(isDrivePath("c:"));
  EXPECT_FALSE(isDrivePath("e:\\x"));
}

TEST(FilesDrive, ComponentsMatchInAnyCaseExactFirst) {
  Scratch s;
  ::mkdir(s.file("VosViewer").c_str(), 0755);
  s.write("VosViewer/VOSVIEWER.EXE", "v");
  ::mkdir(s.file("both").c_str(), 0755);
  s.write("both/a", "lower");
  s.write("both/A", "upper");
  // Each part is matched against the folder in any case, so vosviewer finds VosViewer and its
  // VOSVIEWER.EXE.
  EXPECT_EQ(hostPath("c:\\vosviewer\\vosviewer.exe", s.path()), s.file("VosViewer/VOSVIEWER.EXE"));
  // A part with no match, such as new.txt, keeps the case it was given.
  EXPECT_EQ(hostPath("c:\\VOSVIEWER\\new.txt", s.path()), s.file("VosViewer/new.txt"));
  // Once a folder is missing nothing below it is looked up, so the later VosViewer keeps its given
  // spelling.
  EXPECT_EQ(hostPath("c:\\missing\\VosViewer", s.path()), s.file("missing/VosViewer"));
  // Where a and A both exist, the exact spelling wins in either direction.
  EXPECT_EQ(hostPath("c:\\both\\A", s.path()), s.file("both/A"));
  EXPECT_EQ(hostPath("c:\\both\\a", s.path()), s.file("both/a"));
  EXPECT_EQ(hostPath("c:\\BOTH\\b", s.path()), s.file("both/b"));
}

TEST(FilesPattern, Matching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool fold;
    bool match;
  } cases[] = {
      {"*.ntx", "au.ntx", false, true},   {"*.ntx", "au.NTX", false, false}, {"*.ntx", "au.NTX", true, true},
      {"*.ntx", "au.ntx.bak", false, false}, {"?.txt", "a.txt", false, true}, {"?.txt", "ab.txt", false, false},
      {"a*b*c", "aXbYbZc", false, true},  {"a*b*c", "aXbYbZ", false, false}, {"*", "anything", false, true},
      {"*.*", "nodot", false, true},      {"data.txt", "data.txt", false, true}, {"data.txt", "Data.txt", false, false},
      {"d?ta.*", "data.dbf", false, true}, {"**x", "x", false, true},         {"x?", "x", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matchPattern(c.pattern, c.name, c.fold), c.match) << c.pattern << " " << c.name;
  EXPECT_TRUE(hasWildcard("*.ntx"));
  EXPECT_TRUE(hasWildcard("a?"));
  EXPECT_FALSE(hasWildcard("data.txt"));
}

TEST(FilesPattern, PlainVisibleFilesOnly) {
  Scratch s;
  s.write("data.txt", "x");
  s.write(".hidden.txt", "x");
  s.write("au.ntx", "x");
  ::mkdir(s.file("dir.dbf").c_str(), 0755);
  ::mkfifo(s.file("pipe.prn").c_str(), 0666);
  ::mkdir(s.file("Drive").c_str(), 0755);
  ::mkdir(s.file("Drive/Sub").c_str(), 0755);
  s.write("Drive/Sub/Prog.EXE", "x");
  std::string d = s.path() + "/";
  struct Case {
    std::string name;
    bool found;
  } cases[] = {
      {d + "data.txt", true},      {d + "Data.txt", false},        {d + "*.txt", true},
      {d + "?ata.txt", true},      {d + ".hidden.txt", false},     {d + ".h*", false},
      {d + "*.ntx", true},         {d + "*.dbf", false},           {d + "dir.dbf", false},
      {d + "pipe.prn", false},     {d + "*.prn", false},           {d + "nothing*", false},
      {d + "missing/*", false},    {d, false},                     {"c:\\sub\\prog.exe", true},
      {"c:\\SUB\\*.exe", true},    {"c:\\sub\\?rog.EXE", true},    {"c:\\sub\\*.dll", false},
      {"c:\\sub", false},
  };
  std::string root = s.file("Drive");
  // Only visible regular files count: the hidden file, the folder dir.dbf and the fifo pipe.prn
  // are found neither by name nor by pattern. Host names match only in exact case, but c: names go
  // through the drive mapping against root, so any case finds Drive/Sub/Prog.EXE.
  for (const Case& c : cases) EXPECT_EQ(plainFileExists(c.name, root), c.found) << c.name;
  // InDir makes the scratch folder current, so the bare names below resolve in it.
  qbtest::InDir in(s.path());
  EXPECT_TRUE(plainFileExists("data.txt", root));
  EXPECT_TRUE(plainFileExists("*.ntx", root));
  EXPECT_FALSE(plainFileExists("dir.dbf", root));
}

// The file-system object the table layer calls: the same codes as the
// functions above, transfers looped over short ones, and a stand-in that
// fails on purpose seen through the same calls.
TEST(FileSystemObject, CallsWithTheirCodes) {
  Scratch s;
  FileSystem fs;
  int os = -1;
  EXPECT_EQ(fs.open(s.file("missing"), Access::Read, Share::DenyNone, Disposition::OpenExisting, os), -1);
  EXPECT_EQ(os, os::NotFound);
  int fd = fs.open(s.file("f"), Access::ReadWrite, Share::Exclusive, Disposition::CreateOrTruncate, os);
  ASSERT_GE(fd, 0);
  std::string big(300000, 'x');
  // Every 997th byte is varied, so a chunk written or read at the wrong place shows up as a
  // mismatch.
  for (size_t i = 0; i < big.size(); i += 997) big[i] = char('a' + i % 26);
  EXPECT_EQ(fs.writeAt(fd, big.data(), int64_t(big.size()), 10, os), int64_t(big.size()));
  EXPECT_EQ(fs.size(fd), 300010);
  std::string back(big.size() + 50, '\0');
  // Written at offset 10, the 300000 bytes make the file 300010 long, so asking 300050 from offset
  // 10 yields just those 300000.
  EXPECT_EQ(fs.readAt(fd, back.data(), int64_t(back.size()), 10, os), int64_t(big.size()));
  EXPECT_EQ(back.substr(0, big.size()), big);
  EXPECT_TRUE(fs.truncate(fd, 5, os));
  EXPECT_EQ(fs.size(fd), 5);
  fs.close(fd);
  // After close the descriptor is invalid: the read and makeReadOnly both report InvalidHandle.
  EXPECT_EQ(fs.readAt(fd, back.data(), 4, 0, os), 0);
  EXPECT_EQ(os, os::InvalidHandle);
  EXPECT_FALSE(fs.makeReadOnly(fd, os));
  EXPECT_EQ(os, os::InvalidHandle);

  // A commit takes no lock: a file held exclusively is committed all the
  // same. A missing one, or a name that is no plain file, is refused.
  int held = fs.open(s.file("f"), Access::ReadWrite, Share::Exclusive, Disposition::OpenExisting, os);
  ASSERT_GE(held, 0);
  os = -1;
  // The commit is by name, so the exclusive hold does not refuse it, and os goes from -1 to 0.
  EXPECT_TRUE(fs.commit(s.file("f"), os));
  EXPECT_EQ(os, 0);
  fs.close(held);
  ::mkdir(s.file("dir").c_str(), 0755);
  struct Refused {
    std::string path;
    int code;
  } refused[] = {{s.file("missing"), os::NotFound}, {s.file("nodir/f"), os::PathNotFound},
                 {s.file("dir"), os::AccessDenied}};
  for (const Refused& r : refused) {
    EXPECT_FALSE(fs.commit(r.path, os)) << r.path;
    EXPECT_EQ(os, r.code) << r.path;
  }

  // Made read-only while open: the handle still writes, later opens for
  // writing are refused.
  fd = fs.open(s.file("ro"), Access::ReadWrite, Share::Exclusive, Disposition::CreateOrTruncate, os);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fs.makeReadOnly(fd, os));
  EXPECT_EQ(fs.writeAt(fd, "abc", 3, 0, os), 3);
  fs.close(fd);
  // The read-only mode is on the file, so a later writing open is refused while the bytes written
  // before it stay.
  EXPECT_EQ(openCode(s.file("ro"), rwExclusive), os::AccessDenied);
  EXPECT_EQ(s.read("ro"), "abc");

  std::string temp = s.file("t.XXXXXX");
  int tfd = fs.createTemp(temp, os);
  ASSERT_GE(tfd, 0);
  // createTemp fills in the XXXXXX in place, so temp comes back naming the file made.
  EXPECT_NE(temp, s.file("t.XXXXXX"));
  EXPECT_TRUE(isRegularFile(temp));
  fs.close(tfd);
  EXPECT_TRUE(fs.remove(temp, os));
  EXPECT_FALSE(fs.remove(temp, os));
  EXPECT_EQ(os, os::NotFound);
  std::string nowhere = s.file("nodir/t.XXXXXX");
  EXPECT_EQ(fs.createTemp(nowhere, os), -1);
  // A template in a missing folder gives -1 and PathNotFound, as a missing parent does for opens.
  EXPECT_EQ(os, os::PathNotFound);
}

TEST(FileSystemObject, ShortWritesAndInjectedFaults) {
  Scratch s;
  qbtest::FaultyFiles fs;
  int os = 0;
  int fd = fs.open(s.file("f"), Access::ReadWrite, Share::Exclusive, Disposition::CreateOrTruncate, os);
  ASSERT_GE(fd, 0);
  // A disk that fills within a write: the bytes that fit, then the code.
  fs.fail({qbtest::FaultyFiles::Write, "f", 1, ENOSPC, false, 700});
  EXPECT_EQ(fs.writeAt(fd, std::string(1000, 'w').data(), 1000, 0, os), 700);
  EXPECT_EQ(os, os::DiskFull);
  EXPECT_EQ(fs.size(fd), 700);
  EXPECT_EQ(fs.writeAt(fd, "x", 1, 0, os), 1) << "the fault is over";
  fs.fail({qbtest::FaultyFiles::Read, "f", 2, EIO, true});
  char buf[8];
  EXPECT_EQ(fs.readAt(fd, buf, 8, 0, os), 8);
  // The read spec is lasting, so from the second call on reads fail with ReadFault until clear.
  EXPECT_EQ(fs.readAt(fd, buf, 8, 0, os), 0);
  EXPECT_EQ(os, os::ReadFault);
  EXPECT_EQ(fs.readAt(fd, buf, 8, 0, os), 0) << "lasting";
  fs.clear();
  EXPECT_EQ(fs.readAt(fd, buf, 8, 0, os), 8);
  // A read that fails after some bytes came: those bytes, then the code
  // (the looped read's next call fails); the bytes are the file's.
  fs.fail({qbtest::FaultyFiles::Read, "f", 1, EIO, false, 3});
  char part[8] = {};
  EXPECT_EQ(fs.readAt(fd, part, 8, 0, os), 3);
  EXPECT_EQ(os, os::ReadFault);
  // The 3 bytes delivered before the failure are the file's own, equal to what the clean read
  // gave.
  EXPECT_EQ(std::string(part, 3), std::string(buf, 3));
  EXPECT_EQ(fs.readAt(fd, part, 8, 0, os), 8) << "the fault is over";
  fs.fail({qbtest::FaultyFiles::Commit, "", 1, EIO});
  EXPECT_FALSE(fs.commit(s.file("f"), os));
  EXPECT_EQ(os, os::WriteFault);
  EXPECT_TRUE(fs.commit(s.file("f"), os));
  fs.fail({qbtest::FaultyFiles::MakeReadOnly, "f", 1, EPERM});
  EXPECT_FALSE(fs.makeReadOnly(fd, os));
  EXPECT_EQ(os, os::AccessDenied);
  fs.fail({qbtest::FaultyFiles::Create, "g", 1, EACCES});
  EXPECT_EQ(fs.open(s.file("g"), Access::ReadWrite, Share::Exclusive, Disposition::CreateOrTruncate, os), -1);
  EXPECT_EQ(os, os::AccessDenied);
  // There are three Write calls on f for two writeAt calls: after 700 bytes the looped write
  // called again and met ENOSPC, then came the one-byte write.
  EXPECT_EQ(fs.calls(qbtest::FaultyFiles::Write, "f"), 3);
  EXPECT_EQ(fs.calls(qbtest::FaultyFiles::Commit, "f"), 2);
  fs.close(fd);
}

// The one generator of temporary names: each completion that something
// already stands at (EEXIST) is followed by a fresh one, up to 100 in all,
// then EEXIST; any other answer ends the tries at once. Made with a file
// system whose creates of the first names fail with EEXIST, a temporary file
// is made at the next name all the same.
TEST(FilesTempNames, ATakenNameIsFollowedByAFreshOne) {
  const std::string templ = "dir/.f.XXXXXX";
  struct Case {
    const char* what;
    std::vector<int> answers;  // the first answers of `take`; then 0
    int result;
    size_t tries;
  } cases[] = {
      {"free at once", {}, 0, 1},
      {"three names taken", {EEXIST, EEXIST, EEXIST}, 0, 4},
      {"taken, then refused", {EEXIST, EEXIST, EACCES}, EACCES, 3},
      {"refused at once", {ENOSPC}, ENOSPC, 1},
      {"every name taken", std::vector<int>(100, EEXIST), EEXIST, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> candidates;
    std::string name = "unchanged";
    int r = takeUniqueName(templ, name, [&](const std::string& candidate) {
      candidates.push_back(candidate);
      // The k-th call to take gives answers[k-1], and 0 once the list runs out, so each case sets
      // how many tries fail before one is free.
      return candidates.size() <= c.answers.size() ? c.answers[candidates.size() - 1] : 0;
    });
    EXPECT_EQ(r, c.result);
    // Trace for "taken, then refused": two EEXIST answers bring fresh names, then EACCES stops the
    // tries at 3 and is returned with name unchanged.
    EXPECT_EQ(candidates.size(), c.tries);
    EXPECT_EQ(name, c.result == 0 ? candidates.back() : "unchanged");
    std::set<std::string> distinct(candidates.begin(), candidates.end());
    EXPECT_EQ(distinct.size(), candidates.size()) << "each try a fresh name";
    for (const std::string& n : candidates) {
      // Only the six trailing X are replaced, each by a letter or digit; the rest of the template
      // stays as it was.
      ASSERT_EQ(n.size(), templ.size()) << n;
      EXPECT_EQ(n.substr(0, templ.size() - 6), "dir/.f.") << n;
      EXPECT_EQ(n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 7),
                std::string::npos)
          << n;
    }
  }
  int calls = 0;
  std::string name;
  // A template ending in five X is refused with EINVAL before any name is tried.
  EXPECT_EQ(takeUniqueName("f.XXXXX", name, [&](const std::string&) { return ++calls, 0; }), EINVAL);
  EXPECT_EQ(calls, 0);

  Scratch s;
  qbtest::FaultyFiles fs;
  // The first two exclusive creates of a name containing t. fail with EEXIST, so createTemp must
  // go on to a third name.
  fs.fail({qbtest::FaultyFiles::Exclusive, "t.", 1, EEXIST});
  fs.fail({qbtest::FaultyFiles::Exclusive, "t.", 2, EEXIST});
  std::string temp = s.file("t.XXXXXX");
  int os = 0;
  int fd = fs.createTemp(temp, os);
  ASSERT_GE(fd, 0) << os;
  EXPECT_EQ(fs.calls(qbtest::FaultyFiles::Exclusive, "t."), 3);
  // The last logged call names the file that was made, and temp was updated to that name.
  EXPECT_EQ(fs.log().back().second, temp);
  EXPECT_TRUE(isRegularFile(temp));
  fs.close(fd);
}
