// A file system for tests that makes chosen calls fail, to put in a runtime
// (rt.fileSystem) before the files under test are opened. A fault names a
// kind of call, the files it applies to (a part of their path; empty for
// every file) and which call of that kind on such a file fails first,
// counted from when the fault is set; a lasting fault fails every later one
// too, until clear(). A failing read or write may first move some bytes, as
// a disk that fills in the middle of a write does: that call comes back
// short and the failure comes with the next call of its kind. A file made
// hidden (createHidden) counts as a create of its target's path, and its
// later calls (lock, writes, publish) go by that path too.
#pragma once

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix_files.h"

namespace qbtest {

class FaultyFiles : public qb::plat::FileSystem {
 public:
  enum Op { Create, Open, Read, Write, Truncate, Commit, MakeReadOnly, Lock, Publish };

  struct Fault {
    Op op = Write;
    const char* file = "";  // part of the path; empty: any file
    int nth = 1;          // the first call that fails
    int err = ENOSPC;     // its errno
    bool lasting = false;  // every later call fails too
    int64_t moves = 0;    // bytes a failing read or write still moves first
  };

  // Files made hidden get a hidden name, as on a system without nameless
  // files.
  bool namedHidden = false;

  void fail(const Fault& f) { armed_.push_back({f}); }
  void clear() { armed_.clear(); }
  // Calls of a kind so far on files whose path holds `file` (failed ones too).
  int calls(Op op, const std::string& file = {}) const {
    int n = 0;
    for (const auto& [o, path] : log_)
      if (o == op && path.find(file) != std::string::npos) ++n;
    return n;
  }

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
  int createTemp(std::string& path, int& osCode) override {
    if (Hit h = hit(Create, path); h.fails) {
      osCode = qb::plat::osCodeFromErrno(h.err);
      return -1;
    }
    int fd = FileSystem::createTemp(path, osCode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  int createHidden(const std::string& path, std::string& temp, int& osCode) override {
    if (Hit h = hit(Create, path); h.fails) {
      osCode = qb::plat::osCodeFromErrno(h.err);
      return -1;
    }
    int fd = qb::plat::createHiddenFile(path, temp, !namedHidden, osCode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  bool lock(int fd, qb::plat::Share share, int& osCode) override {
    if (Hit h = hit(Lock, pathOf(fd)); h.fails) {
      osCode = qb::plat::osCodeFromErrno(h.err);
      return false;
    }
    return FileSystem::lock(fd, share, osCode);
  }
  bool publish(int fd, std::string& temp, const std::string& path, int& osCode) override {
    if (Hit h = hit(Publish, path); h.fails) {
      osCode = qb::plat::osCodeFromErrno(h.err);
      return false;
    }
    return FileSystem::publish(fd, temp, path, osCode);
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

  std::string pathOf(int fd) const {
    auto it = paths_.find(fd);
    return it == paths_.end() ? std::string() : it->second;
  }

  Hit hit(Op op, const std::string& path) {
    log_.emplace_back(op, path);
    Hit h;
    for (Armed& a : armed_) {
      if (a.f.op != op || path.find(a.f.file) == std::string::npos) continue;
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
    return h;
  }

  std::vector<Armed> armed_;
  std::map<int, std::string> paths_;
  std::vector<std::pair<Op, std::string>> log_;
};

}  // namespace qbtest
