// Creating files where links stand. A file the run creates or empties gets a
// file of its own at its name: a symbolic link there, or a file that shares
// its bytes with other names (hard links), is never written through, not
// even one put there while the name is being made free. A file made only
// where none stands (or an empty one) follows a link to a missing file and
// makes the file it names, so folders that share one file through links keep
// sharing; made whole before it is put there, it is never seen in part.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/posix_files.h"
#include "support/faulty_files.h"
#include "support/test_support.h"

using namespace qb::plat;
using qbtest::isLink;
using qbtest::Scratch;

namespace {

// Creates `name` in `dir` with `disp`, writes "new" and closes; the code.
int createAndWrite(const Scratch& dir, const std::string& name, Disposition disp) {
  FileSystem fs;
  int os = 0;
  int fd = fs.open(dir.file(name), Access::ReadWrite, Share::Exclusive, disp, os);
  if (fd < 0) return os;
  EXPECT_EQ(fs.writeAt(fd, "new", 3, 0, os), 3);
  fs.close(fd);
  return 0;
}

TEST(FileLinks, ANewFileReplacesWhatALinkShares) {
  struct Case {
    const char* what;
    std::function<void(const Scratch& dir, const Scratch& out)> make;
  } cases[] = {
      {"symbolic link to a file outside",
       [](const Scratch& d, const Scratch& o) {
         ASSERT_EQ(::symlink(o.file("f").c_str(), d.file("f").c_str()), 0);
       }},
      {"relative symbolic link",
       [](const Scratch& d, const Scratch& o) {
         std::string rel = "../" + o.path().substr(o.path().rfind('/') + 1) + "/f";
         ASSERT_EQ(::symlink(rel.c_str(), d.file("f").c_str()), 0);
       }},
      {"hard link", [](const Scratch& d, const Scratch& o) {
         ASSERT_EQ(::link(o.file("f").c_str(), d.file("f").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir, out;
    out.write("f", "the other folder's bytes");
    c.make(dir, out);
    EXPECT_EQ(createAndWrite(dir, "f", Disposition::CreateOrTruncate), 0);
    EXPECT_EQ(out.read("f"), "the other folder's bytes");
    EXPECT_FALSE(isLink(dir.file("f")));
    EXPECT_EQ(dir.read("f"), "new");
  }
}

TEST(FileLinks, WhatStaysAsItWas) {
  // A read-only file shared by hard links is read-only under every name.
  {
    Scratch dir, out;
    out.write("f", "kept");
    ASSERT_EQ(::chmod(out.file("f").c_str(), 0444), 0);
    ASSERT_EQ(::link(out.file("f").c_str(), dir.file("f").c_str()), 0);
    EXPECT_EQ(createAndWrite(dir, "f", Disposition::CreateOrTruncate), os::AccessDenied);
    EXPECT_EQ(dir.read("f"), "kept");
  }
  // A plain file of one name is emptied in place, and one in use refused.
  {
    Scratch dir;
    dir.write("f", "old bytes");
    struct stat before;
    ASSERT_EQ(::stat(dir.file("f").c_str(), &before), 0);
    EXPECT_EQ(createAndWrite(dir, "f", Disposition::CreateOrTruncate), 0);
    struct stat after;
    ASSERT_EQ(::stat(dir.file("f").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(dir.read("f"), "new");
    int held = ::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(createAndWrite(dir, "f", Disposition::CreateOrTruncate), os::Sharing);
    ::close(held);
    EXPECT_EQ(dir.read("f"), "new");
  }
  // A file opened as it is follows its link: it is the file shared.
  {
    Scratch dir, out;
    out.write("f", "shared");
    ASSERT_EQ(::symlink(out.file("f").c_str(), dir.file("f").c_str()), 0);
    FileSystem fs;
    int os = 0;
    int fd = fs.open(dir.file("f"), Access::ReadWrite, Share::Exclusive, Disposition::OpenExisting, os);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fs.writeAt(fd, "S", 1, 0, os), 1);
    fs.close(fd);
    EXPECT_EQ(out.read("f"), "Shared");
    EXPECT_TRUE(isLink(dir.file("f")));
  }
}

// Another program keeps putting a link (symbolic or hard) to its own file
// at the name while the name is made again and again: the file it links is
// never emptied nor written, whenever the link comes.
TEST(FileLinks, ALinkPutAtTheNameMeanwhileIsNeverWrittenThrough) {
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard links" : "symbolic links");
    Scratch dir, out;
    out.write("victim", "the other program's bytes");
    const std::string victim = out.file("victim"), name = dir.file("f");
    std::atomic<bool> stop{false};
    std::thread other([&] {
      while (!stop) {
        if (hard)
          ::link(victim.c_str(), name.c_str());
        else
          ::symlink(victim.c_str(), name.c_str());
      }
    });
    int made = 0;
    for (int i = 0; i < 3000; ++i) {
      if (createAndWrite(dir, "f", Disposition::CreateOrTruncate) == 0) ++made;
      ::unlink(name.c_str());
    }
    stop = true;
    other.join();
    EXPECT_GT(made, 0);
    EXPECT_EQ(out.read("victim"), "the other program's bytes");
  }
}

// A file made hidden, written whole, then published at the name: never seen
// at the name in part; where nothing stands, or only an empty file that
// nobody holds, it takes the name in one step (through a symbolic link, at
// the file the link names, the link staying), its folder synced once it has
// the name; any other file stays and the publish fails with 80. So in every
// way the file system allows (a nameless file or a hidden name, linked,
// renamed, or made at the name and given the content, which is synced
// first), and the descriptor then writes into the file at the name.
// Afterwards no hidden file is left beside it (the caller removes the
// hidden name of a file not published).
TEST(FileLinks, MadeWholeBeforeItTakesTheName) {
  struct Case {
    const char* what;
    std::function<void(const Scratch& dir, const Scratch& out)> make;
    int code;
    const char* at;  // where the file ends up: "f" in the folder, or "out/..." in the other one
    const char* after;  // the bytes there afterwards
  } cases[] = {
      {"nothing there", [](const Scratch&, const Scratch&) {}, 0, "f", "whole"},
      {"an empty file", [](const Scratch& d, const Scratch&) { d.write("f", ""); }, 0, "f", "whole"},
      {"a table there", [](const Scratch& d, const Scratch&) { d.write("f", "first run"); }, os::Exists, "f",
       "first run"},
      {"an empty read-only file",
       [](const Scratch& d, const Scratch&) {
         d.write("f", "");
         ASSERT_EQ(::chmod(d.file("f").c_str(), 0444), 0);
       },
       os::Exists, "f", ""},
      {"a link to a missing file",
       [](const Scratch& d, const Scratch& o) { ASSERT_EQ(::symlink(o.file("f").c_str(), d.file("f").c_str()), 0); },
       0, "out/f", "whole"},
      {"a chain of links, the last one relative, to a missing file",
       [](const Scratch& d, const Scratch& o) {
         ASSERT_EQ(::symlink("g", o.file("f").c_str()), 0);
         ASSERT_EQ(::symlink(o.file("f").c_str(), d.file("f").c_str()), 0);
       },
       0, "out/g", "whole"},
      {"a link to an empty file",
       [](const Scratch& d, const Scratch& o) {
         o.write("f", "");
         ASSERT_EQ(::symlink(o.file("f").c_str(), d.file("f").c_str()), 0);
       },
       0, "out/f", "whole"},
      {"a link to a table made meanwhile", [](const Scratch& d, const Scratch& o) {
         o.write("f", "first run");
         ASSERT_EQ(::symlink(o.file("f").c_str(), d.file("f").c_str()), 0);
       },
       os::Exists, "out/f", "first run"},
  };
  for (const qbtest::PublishWay& way : qbtest::publishWays()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + way.what);
      Scratch dir, out;
      c.make(dir, out);
      const bool outside = std::string(c.at).rfind("out/", 0) == 0;
      const Scratch& at = outside ? out : dir;
      const std::string leaf = outside ? std::string(c.at).substr(4) : std::string(c.at);
      const std::string before = at.exists(leaf) ? at.read(leaf) : "(none)";
      qbtest::FaultyFiles fs;
      way.set(fs);
      std::string temp;
      int os = 0;
      int fd = fs.createHidden(dir.file("f"), temp, os);
      ASSERT_GE(fd, 0) << os;
      EXPECT_EQ(temp.empty(), !fs.namedHidden);
      if (fs.namedHidden) {
        const std::string beside = at.file("." + leaf + ".");
        EXPECT_EQ(temp.substr(0, beside.size()), beside) << "beside the file it becomes";
      }
      ASSERT_TRUE(fs.lock(fd, Share::Exclusive, os));
      EXPECT_EQ(fs.writeAt(fd, "who", 3, 0, os), 3);
      EXPECT_EQ(at.exists(leaf) ? at.read(leaf) : "(none)", before) << "not at the name in part";
      EXPECT_EQ(fs.writeAt(fd, "le", 2, 3, os), 2);
      bool published = fs.publish(fd, temp, dir.file("f"), os);
      EXPECT_EQ(published ? 0 : os, c.code);
      if (!published && !temp.empty()) fs.remove(temp, os);
      if (published) {
        EXPECT_EQ(fs.writeAt(fd, "!", 1, 5, os), 1);
        // Put there the way it was meant to take.
        const qbtest::FaultyFiles::Op by = before == "(none)" ? way.placed : way.replaced;
        using Op = qbtest::FaultyFiles::Op;
        EXPECT_GT(fs.calls(by), 0) << by;
        EXPECT_EQ(fs.calls(Op::MoveDescriptor) > 0, by == Op::MoveDescriptor);
        EXPECT_EQ(fs.calls(Op::RenameNoReplace) > 0, way.placed != Op::Link && fs.namedHidden);
        const std::string name = at.file(leaf);
        if (by == Op::MoveDescriptor) {
          // The content written into the file at the name is on disk
          // before that file becomes the caller's.
          const size_t moved = fs.last(Op::MoveDescriptor);
          const size_t written = fs.last(Op::Write, name, moved);
          EXPECT_LT(written, moved);
          EXPECT_LT(fs.first({Op::Sync}, name, written), moved) << "synced before it is the caller's";
        }
        // A name given (a link, a rename, the file made there) is on disk
        // before the publish is over: its folder is synced after it.
        const Op gave = by != Op::MoveDescriptor ? by : before == "(none)" ? Op::Exclusive : Op::MoveDescriptor;
        if (gave != Op::MoveDescriptor) {
          const size_t given = fs.last(gave, name);
          ASSERT_LT(given, fs.log().size());
          EXPECT_LT(fs.first({Op::SyncFolder}, at.path(), given), fs.log().size()) << "its folder synced";
        }
      }
      fs.close(fd);
      EXPECT_EQ(at.read(leaf), published ? std::string(c.after) + "!" : std::string(c.after));
      if (outside) {
        EXPECT_TRUE(isLink(dir.file("f"))) << "the link stays";
      }
      EXPECT_EQ(qbtest::hiddenIn(dir.path()), "");
      EXPECT_EQ(qbtest::hiddenIn(out.path()), "");
    }
  }
}

// An empty file that another process holds (a writer filling it) stands: it
// is not replaced, and holds what its writer put there.
TEST(FileLinks, AnEmptyFileSomeoneHoldsIsNotReplaced) {
  Scratch dir;
  dir.write("f", "");
  int held = ::open(dir.file("f").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  FileSystem fs;
  std::string temp;
  int os = 0;
  int fd = fs.createHidden(dir.file("f"), temp, os);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fs.writeAt(fd, "whole", 5, 0, os), 5);
  EXPECT_FALSE(fs.publish(fd, temp, dir.file("f"), os));
  EXPECT_EQ(os, os::Exists);
  fs.close(fd);
  ASSERT_EQ(::write(held, "theirs", 6), 6);
  ::close(held);
  EXPECT_EQ(dir.read("f"), "theirs");
}

}  // namespace
