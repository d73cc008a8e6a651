// The hold on a working folder: exclusive, released with its holder, made
// without a file, and never passed on to the commands a run starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/command.h"
#include "platform/folder_lock.h"
#include "support/test_support.h"

using qb::plat::FolderLock;
using Outcome = qb::plat::FolderLock::Outcome;
using qbtest::InDir;
using qbtest::Scratch;

TEST(FolderLock, OneHolderAtATime) {
  Scratch s;
  {
    FolderLock first, second;
    EXPECT_EQ(first.acquire(s.path()), Outcome::Held);
    EXPECT_TRUE(first.held());
    EXPECT_EQ(second.acquire(s.path()), Outcome::InUse);
    EXPECT_FALSE(second.held());
    // Another folder is free.
    Scratch other;
    EXPECT_EQ(second.acquire(other.path()), Outcome::Held);
    first.release();
    EXPECT_EQ(second.acquire(s.path()), Outcome::Held);  // and lets the other folder go
    EXPECT_EQ(first.acquire(other.path()), Outcome::Held);
  }
  // Released with its holder; no file was made for it.
  FolderLock again;
  EXPECT_EQ(again.acquire(s.path()), Outcome::Held);
  EXPECT_TRUE(std::filesystem::is_empty(s.path()));
}

TEST(FolderLock, WhatCannotBeLockedHoldsNothing) {
  Scratch s;
  s.write("plain.txt", "x");
  FolderLock lock;
  EXPECT_EQ(lock.acquire(s.file("missing")), Outcome::Unavailable);
  EXPECT_EQ(lock.acquire(s.file("plain.txt")), Outcome::Unavailable);
  EXPECT_FALSE(lock.held());
}

TEST(FolderLock, AClosedStandardStreamStaysClosed) {
  Scratch s;
  int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  FolderLock lock;
  Outcome got = lock.acquire(s.path());
  bool zeroStillClosed = ::fcntl(0, F_GETFD) == -1 && errno == EBADF;
  lock.release();
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(got, Outcome::Held);
  EXPECT_TRUE(zeroStillClosed);
}

TEST(FolderLock, CommandsAndWhatTheyLeaveRunningDoNotHoldIt) {
  Scratch s;
  InDir in(s.path());
  pid_t lingering = 0;
  {
    FolderLock lock;
    ASSERT_EQ(lock.acquire("."), Outcome::Held);
    // A command that leaves a process behind, as a viewer may.
    ASSERT_EQ(qb::plat::runCommand("sleep 30 >/dev/null 2>&1 & echo $! > lingering.pid", "/r"), 0);
    lingering = pid_t(std::stol(s.read("lingering.pid")));
  }
  FolderLock next;
  EXPECT_EQ(next.acquire("."), Outcome::Held);
  ::kill(lingering, SIGKILL);
}
