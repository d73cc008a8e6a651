// A file system for tests that makes chosen calls fail, to put in a runtime
// (rt.fileSystem) before the files under test are opened. A fault names a
// kind of call, the files it applies to (a part of their path; empty for
// every file) and which call of that kind on such a file fails first,
// counted from when the fault is set; a lasting fault fails every later one
// too, until clear(). A failing read or write may first move some bytes, as
// a disk that fills in the middle of a write does: that call comes back
// short and the failure comes with the next call of its kind.
//
// The calls that make a file whole before it is named (createTemp,
// createHidden, publish) are made of primitives that fail one by one:
// Nameless (a file without a name; its path is the file it is to become),
// Exclusive (created only where nothing stands), OpenNoFollow, Link,
// RenameNoReplace, Rename (their path: the new name), StatFd (the size
// under a lock), StatName, Sync, MoveDescriptor, SyncFolder (its path: the
// folder). A Create fault also fails Nameless and Exclusive calls. A
// descriptor's later calls go by the path it was made for. refuseLinks()
// answers as vfat does; replaceBeforeLock() acts as another maker of the
// same file.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix_files.h"
#include "support/hidden_names.h"
#include "support/test_support.h"

namespace qbtest {

class FaultyFiles : public qb::plat::FileSystem {
 public:
  enum Op {
    Create, Open, Read, Write, Truncate, Commit, MakeReadOnly, Lock,
    Nameless, Exclusive, OpenNoFollow, Link, RenameNoReplace, Rename, StatFd, StatName, Sync, MoveDescriptor,
    SyncFolder
  };

  struct Fault {
    Op op = Write;
    const char* file = "";  // part of the path; empty: any file
    int nth = 1;          // the first call that fails
    int err = ENOSPC;     // its errno
    bool lasting = false;  // every later call fails too
    int64_t moves = 0;    // bytes a failing read or write still moves first
  };

  // Files made hidden get a hidden name, as on a system without nameless
  // files (nameless creates refused with EOPNOTSUPP).
  bool namedHidden = false;
  // Runs before each lock (with the descriptor and its path), as another
  // writer acting just before it.
  std::function<void(int fd, const std::string& path)> beforeLock;

  // As vfat, exFAT and many network shares answer: no nameless files
  // (EOPNOTSUPP), no hard links (EPERM), no flags to rename (EINVAL); with
  // `renames` false, no rename over a file either (EPERM).
  void refuseLinks(bool renames = true) {
    namedHidden = true;
    fail({Link, "", 1, EPERM, true});
    fail({RenameNoReplace, "", 1, EINVAL, true});
    if (!renames) fail({Rename, "", 1, EPERM, true});
  }

  // A process killed just before a call: the call numbered `killAt` in the
  // log (counting every call so far) throws Killed instead of being made,
  // and nothing after it runs; closeAll() then lets go of every file the
  // double opened, as the end of the process does.
  struct Killed {};
  size_t killAt = size_t(-1);
  void closeAll() {
    for (const auto& [fd, path] : paths_) FileSystem::close(fd);
    paths_.clear();
  }

  void fail(const Fault& f) { armed_.push_back({f}); }
  void clear() { armed_.clear(); }
  // Every call so far, in order: its kind and path; and whether the double
  // failed it (a fault, or a refusal it answers for the system).
  const std::vector<std::pair<Op, std::string>>& log() const { return log_; }
  bool failedByDouble(size_t call) const { return call < failed_.size() && failed_[call]; }
  // Calls of a kind so far on files whose path holds `file` (failed ones too).
  int calls(Op op, const std::string& file = {}) const {
    int n = 0;
    for (const auto& [o, path] : log_)
      if (o == op && path.find(file) != std::string::npos) ++n;
    return n;
  }
  // Where in the log the first call of one of `ops` on a path holding
  // `file` is, from call `from` on; the log's size when there is none.
  size_t first(std::initializer_list<Op> ops, const std::string& file = {}, size_t from = 0) const {
    for (size_t i = from; i < log_.size(); ++i)
      for (Op op : ops)
        if (log_[i].first == op && log_[i].second.find(file) != std::string::npos) return i;
    return log_.size();
  }
  // Where the last such call of kind `op` before call `before` is; the
  // log's size when there is none.
  size_t last(Op op, const std::string& file = {}, size_t before = size_t(-1)) const {
    for (size_t i = std::min(before, log_.size()); i-- > 0;)
      if (log_[i].first == op && log_[i].second.find(file) != std::string::npos) return i;
    return log_.size();
  }

  // Another maker of the file at `path` (the file a link there names), just
  // before the lock call numbered `nth` (from 1, every lock through the
  // double counted): its whole file, `bytes`, written beside it and renamed
  // over whatever stands at `path`, as a run that found an empty file
  // there, or none, puts its own there. replaced() tells whether it came.
  void replaceBeforeLock(int nth, const std::string& path, const std::string& bytes) {
    replaced_ = false;
    beforeLock = [this, nth, path, bytes, seen = 0](int, const std::string&) mutable {
      if (++seen != nth) return;
      const std::string beside = path + ".theirs";
      qbtest::writeFile(beside, bytes);
      replaced_ = std::rename(beside.c_str(), path.c_str()) == 0;
    };
  }
  bool replaced() const { return replaced_; }

  int open(const std::string& path, qb::plat::Access access, qb::plat::Share share,
           qb::plat::Disposition disp, int& osCode) override {
    Op op = disp == qb::plat::Disposition::OpenExisting ? Open : Create;
    if (Hit h = hit(op, path); h.fails) {
      osCode = qb::plat::osCodeFromErrno(h.err);
      return -1;
    }
    int fd = FileSystem::open(path, access, share, disp, osCode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  bool lock(int fd, qb::plat::Share share, int& osCode) override {
    if (beforeLock) beforeLock(fd, pathOf(fd));
    if (Hit h = hit(Lock, pathOf(fd)); h.fails) {
      osCode = qb::plat::osCodeFromErrno(h.err);
      return false;
    }
    return FileSystem::lock(fd, share, osCode);
  }
  int createNameless(const std::string& target, int& err) override {
    if (namedHidden) {
      hit(Nameless, target);
      failed_.back() = true;
      err = EOPNOTSUPP;
      return -1;
    }
    return made(hit(Nameless, target), target, err, [&] { return FileSystem::createNameless(target, err); });
  }
  int createExclusive(const std::string& path, int& err) override {
    return made(hit(Exclusive, path), path, err, [&] { return FileSystem::createExclusive(path, err); });
  }
  int openNoFollow(const std::string& path, int& err) override {
    return made(hit(OpenNoFollow, path), path, err, [&] { return FileSystem::openNoFollow(path, err); });
  }
  bool link(int fd, const std::string& from, const std::string& to, int& err) override {
    return fails(hit(Link, to), err) ? false : FileSystem::link(fd, from, to, err);
  }
  bool renameNoReplace(const std::string& from, const std::string& to, int& err) override {
    return fails(hit(RenameNoReplace, to), err) ? false : FileSystem::renameNoReplace(from, to, err);
  }
  bool rename(const std::string& from, const std::string& to, int& err) override {
    return fails(hit(Rename, to), err) ? false : FileSystem::rename(from, to, err);
  }
  bool statFd(int fd, qb::plat::FileFacts& facts, int& err) override {
    return fails(hit(StatFd, pathOf(fd)), err) ? false : FileSystem::statFd(fd, facts, err);
  }
  bool statName(const std::string& path, qb::plat::FileFacts& facts, int& err) override {
    return fails(hit(StatName, path), err) ? false : FileSystem::statName(path, facts, err);
  }
  bool sync(int fd, int& err) override {
    return fails(hit(Sync, pathOf(fd)), err) ? false : FileSystem::sync(fd, err);
  }
  bool syncFolder(const std::string& folder, int& err) override {
    return fails(hit(SyncFolder, folder), err) ? false : FileSystem::syncFolder(folder, err);
  }
  bool moveDescriptor(int from, int onto, int& err) override {
    if (fails(hit(MoveDescriptor, pathOf(onto)), err)) return false;
    if (!FileSystem::moveDescriptor(from, onto, err)) return false;
    paths_[onto] = pathOf(from);
    return true;
  }
  void close(int fd) override {
    paths_.erase(fd);
    FileSystem::close(fd);
  }
  int64_t readv(int fd, const iovec* iov, int count, int64_t offset, int& osCode) override {
    Hit h = hit(Read, pathOf(fd));
    if (h.fails) {
      osCode = qb::plat::ioCodeFromErrno(h.err, false);
      return -1;
    }
    if (h.moves <= 0) return FileSystem::readv(fd, iov, count, offset, osCode);
    std::vector<iovec> part = firstBytes(iov, count, h.moves);
    return FileSystem::readv(fd, part.data(), int(part.size()), offset, osCode);
  }
  int64_t writev(int fd, const iovec* iov, int count, int64_t offset, int& osCode) override {
    Hit h = hit(Write, pathOf(fd));
    if (h.fails) {
      osCode = qb::plat::ioCodeFromErrno(h.err, true);
      return -1;
    }
    if (h.moves <= 0) return FileSystem::writev(fd, iov, count, offset, osCode);
    std::vector<iovec> part = firstBytes(iov, count, h.moves);
    return FileSystem::writev(fd, part.data(), int(part.size()), offset, osCode);
  }
  bool truncate(int fd, int64_t size, int& osCode) override {
    if (Hit h = hit(Truncate, pathOf(fd)); h.fails) {
      osCode = qb::plat::osCodeFromErrno(h.err);
      return false;
    }
    return FileSystem::truncate(fd, size, osCode);
  }
  bool commit(const std::string& path, int& osCode) override {
    if (Hit h = hit(Commit, path); h.fails) {
      osCode = qb::plat::ioCodeFromErrno(h.err, true);
      return false;
    }
    return FileSystem::commit(path, osCode);
  }
  bool makeReadOnly(int fd, int& osCode) override {
    if (Hit h = hit(MakeReadOnly, pathOf(fd)); h.fails) {
      osCode = qb::plat::osCodeFromErrno(h.err);
      return false;
    }
    return FileSystem::makeReadOnly(fd, osCode);
  }

 private:
  struct Armed {
    Fault f;
    int seen = 0;
    bool moved = false;  // the short transfer is done: the next one fails
  };
  struct Hit {
    bool fails = false;
    int err = 0;
    int64_t moves = 0;
  };

  // The buffers cut to their first `moves` bytes.
  static std::vector<iovec> firstBytes(const iovec* iov, int count, int64_t moves) {
    std::vector<iovec> part;
    for (int i = 0; i < count && moves > 0; ++i) {
      iovec v = iov[i];
      if (int64_t(v.iov_len) > moves) v.iov_len = size_t(moves);
      moves -= int64_t(v.iov_len);
      part.push_back(v);
    }
    return part;
  }

  // A primitive that fails as the hit says, else the real call; a new
  // descriptor is known by `path` from then on.
  template <class Call>
  int made(const Hit& h, const std::string& path, int& err, Call call) {
    if (fails(h, err)) return -1;
    int fd = call();
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  static bool fails(const Hit& h, int& err) {
    if (h.fails) err = h.err;
    return h.fails;
  }
  // Whether a fault of kind `armed` applies to a call of kind `call`.
  static bool applies(Op armed, Op call) {
    return armed == call || (armed == Create && (call == Nameless || call == Exclusive));
  }

  std::string pathOf(int fd) const {
    auto it = paths_.find(fd);
    return it == paths_.end() ? std::string() : it->second;
  }

  Hit hit(Op op, const std::string& path) {
    if (log_.size() == killAt) throw Killed{};
    log_.emplace_back(op, path);
    Hit h;
    for (Armed& a : armed_) {
      if (!applies(a.f.op, op) || path.find(a.f.file) == std::string::npos) continue;
      ++a.seen;
      bool due = a.seen == a.f.nth || (a.f.lasting && a.seen > a.f.nth) || a.moved;
      if (!due || h.fails || h.moves > 0) continue;
      if (a.f.moves > 0 && a.seen == a.f.nth) {
        a.moved = true;
        h.moves = a.f.moves;
        continue;
      }
      a.moved = false;
      h.fails = true;
      h.err = a.f.err;
    }
    failed_.push_back(h.fails);
    return h;
  }

  bool replaced_ = false;
  std::vector<Armed> armed_;
  std::map<int, std::string> paths_;
  std::vector<std::pair<Op, std::string>> log_;
  std::vector<bool> failed_;
};

// The ways a file made whole gets its name (FileSystem::publish), each as a
// set-up of the double that leads there: a nameless file linked (the way
// where the system allows it), a hidden name linked, a hidden name renamed
// where links are refused, and, where renames with flags are refused too,
// a file created at its name and given the content (an empty file there
// replaced by a rename over it, or, with no rename at all, written into).
struct PublishWay {
  const char* what;
  std::function<void(FaultyFiles&)> set;
  // The call that puts the file at its name where none stands, and where an
  // empty file stands (MoveDescriptor: the file there given the content).
  FaultyFiles::Op placed, replaced;

  // Whether the publish gives the file a name, and so syncs its folder:
  // always, but where the content is written into an empty file found there.
  bool names(bool emptyThere) const { return !emptyThere || replaced != FaultyFiles::MoveDescriptor; }
};

inline const std::vector<PublishWay>& publishWays() {
  using F = FaultyFiles;
  static const std::vector<PublishWay> ways = {
      {"a nameless file linked", [](F&) {}, F::Link, F::Rename},
      {"a hidden name linked", [](F& f) { f.namedHidden = true; }, F::Link, F::Rename},
      {"a hidden name renamed, links refused",
       [](F& f) {
         f.namedHidden = true;
         f.fail({F::Link, "", 1, EPERM, true});
       },
       F::RenameNoReplace, F::Rename},
      {"a nameless file, links refused", [](F& f) { f.fail({F::Link, "", 1, EPERM, true}); }, F::MoveDescriptor,
       F::MoveDescriptor},
      {"as vfat answers", [](F& f) { f.refuseLinks(); }, F::MoveDescriptor, F::Rename},
      {"as vfat answers, and no rename over a file", [](F& f) { f.refuseLinks(false); }, F::MoveDescriptor,
       F::MoveDescriptor},
  };
  return ways;
}

// How the folder that holds a name just given may fail its sync (the
// double's SyncFolder fault): a folder that may not be opened for reading,
// or whose sync the file system refuses (as it refuses links and renames),
// is left as it is (`tolerated`); any other failure is a write error.
struct FolderSyncFailure {
  const char* what;
  int err;
  bool tolerated;
};

inline const std::vector<FolderSyncFailure>& folderSyncFailures() {
  static const std::vector<FolderSyncFailure> failures = {
      {"the folder may not be read", EACCES, true},
      {"its sync refused", EINVAL, true},
      {"its sync not permitted", EPERM, true},
      {"an I/O error", EIO, false},
  };
  return failures;
}

}  // namespace qbtest
