// Creating files where links stand. A file the run creates or empties gets a
// file of its own at its name: a symbolic link there, or a file that shares
// its bytes with other names (hard links), is never written through. A file
// made only where none stands follows a link to a missing file and makes the
// file it names, so folders that share one file through links keep sharing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/files.h"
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

TEST(FileLinks, MadeOnlyWhereNoFileStands) {
  struct Case {
    const char* what;
    std::function<void(const Scratch& dir, const Scratch& out)> make;
    int code;
    const char* linkedBytes;  // what the other folder's file holds afterwards (null: none there)
  } cases[] = {
      {"nothing there", [](const Scratch&, const Scratch&) {}, 0, nullptr},
      {"a file there", [](const Scratch& d, const Scratch&) { d.write("f", "first run"); }, os::Exists, nullptr},
      {"a link to a missing file",
       [](const Scratch& d, const Scratch& o) {
         ASSERT_EQ(::symlink(o.file("f").c_str(), d.file("f").c_str()), 0);
       },
       0, "new"},
      {"a chain of links, the last one relative, to a missing file",
       [](const Scratch& d, const Scratch& o) {
         ASSERT_EQ(::symlink("g", o.file("f").c_str()), 0);
         ASSERT_EQ(::symlink(o.file("f").c_str(), d.file("f").c_str()), 0);
       },
       0, "new"},
      {"a link to a file made meanwhile",
       [](const Scratch& d, const Scratch& o) {
         o.write("f", "first run");
         ASSERT_EQ(::symlink(o.file("f").c_str(), d.file("f").c_str()), 0);
       },
       os::Exists, "first run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir, out;
    c.make(dir, out);
    const std::string before = dir.exists("f") ? dir.read("f") : std::string();
    EXPECT_EQ(createAndWrite(dir, "f", Disposition::CreateNew), c.code);
    if (c.code == 0) {
      EXPECT_EQ(dir.read("f"), "new");
    } else {
      EXPECT_EQ(dir.read("f"), before);
    }
    if (c.linkedBytes) {
      EXPECT_TRUE(isLink(dir.file("f"))) << "the link stays";
      EXPECT_EQ(qbtest::readFile(linkEnd(dir.file("f"))), c.linkedBytes);
    }
  }
}

}  // namespace
