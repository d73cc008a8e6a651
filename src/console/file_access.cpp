#include "console/file_access.h"

#include <algorithm>
#include <cstring>

#include "console/calls.h"
#include "console/errors.h"
#include "console/console_output.h"
#include "console/default_error.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "platform/command.h"
#include "platform/files.h"

namespace qb {

namespace {
constexpr int64_t kBlock = 64 * 1024;
}

// One open file: the logical position, and one block buffer that holds either
// bytes read ahead or bytes not yet written (never both). Bytes that could
// not be written stay in the buffer, so that a write can be tried again.
struct FileHandles::File {
  std::shared_ptr<plat::FileSystem> fs;
  int fd = -1;
  bool writable = false;
  bool failed = false;  // buffered bytes could not be written
  int readFailure = 0;  // the code of a failed read, until the next read
  int writeFailure = 0;  // the code of the failed write
  int64_t pos = 0;
  enum class Buf { None, Reading, Writing } mode = Buf::None;
  std::vector<char> buf;
  int64_t bufStart = 0;  // file offset of buf[0]
  int64_t bufLen = 0;

  // Writes the buffered bytes; on a failure keeps those not written.
  bool flush() {
    if (mode == Buf::Writing && bufLen > 0) {
      int os = 0;
      int64_t done = fs->writeAt(fd, buf.data(), bufLen, bufStart, os);
      if (done != bufLen) {
        std::memmove(buf.data(), buf.data() + done, size_t(bufLen - done));
        bufStart += done;
        bufLen -= done;
        failed = true;
        writeFailure = os ? os : plat::os::DiskFull;
        return false;
      }
    }
    mode = Buf::None;
    bufLen = 0;
    failed = false;
    return true;
  }

  int64_t read(char* dest, int64_t count) {
    readFailure = 0;
    if (mode == Buf::Writing && !flush()) return 0;
    int64_t n = 0;
    int os = 0;
    while (n < count) {
      if (mode == Buf::Reading && pos >= bufStart && pos < bufStart + bufLen) {
        int64_t take = std::min(count - n, bufStart + bufLen - pos);
        std::memcpy(dest + n, buf.data() + (pos - bufStart), size_t(take));
        pos += take;
        n += take;
        continue;
      }
      if (count - n >= kBlock) {
        int64_t got = fs->readAt(fd, dest + n, count - n, pos, os);
        pos += got;
        n += got;
        break;
      }
      buf.resize(size_t(kBlock));
      bufLen = fs->readAt(fd, buf.data(), kBlock, pos, os);
      bufStart = pos;
      mode = Buf::Reading;
      if (bufLen == 0) break;
    }
    readFailure = os;
    return n;
  }

  int64_t write(const char* src, int64_t count) {
    if (!writable || failed) return 0;
    if (mode == Buf::Reading) {
      mode = Buf::None;
      bufLen = 0;
    }
    if (mode == Buf::Writing && (pos != bufStart + bufLen || bufLen + count > kBlock) && !flush()) return 0;
    if (count >= kBlock) {
      int os = 0;
      int64_t done = fs->writeAt(fd, src, count, pos, os);
      pos += done;
      if (done != count) writeFailure = os ? os : plat::os::DiskFull;
      return done;
    }
    if (mode != Buf::Writing) {
      buf.resize(size_t(kBlock));
      mode = Buf::Writing;
      bufStart = pos;
      bufLen = 0;
    }
    std::memcpy(buf.data() + bufLen, src, size_t(count));
    bufLen += count;
    pos += count;
    return count;
  }

  bool cut() {
    if (!writable || !flush()) return false;
    int os = 0;
    return fs->truncate(fd, pos, os);
  }

  // Drops what is buffered and cuts the file to nothing; false when the cut
  // failed.
  bool empty() {
    mode = Buf::None;
    bufLen = 0;
    failed = false;
    pos = 0;
    int os = 0;
    return fs->truncate(fd, 0, os);
  }
};

FileHandles::FileHandles() = default;

FileHandles::~FileHandles() {
  for (auto& f : files_) {
    f->flush();
    f->fs->close(f->fd);
  }
}

int FileHandles::add(std::shared_ptr<plat::FileSystem> fs, int fd, bool writable) {
  auto f = std::make_unique<File>();
  f->fs = std::move(fs);
  f->fd = fd;
  f->writable = writable;
  files_.push_back(std::move(f));
  return fd;
}

FileHandles::File* FileHandles::find(int handle) {
  if (handle < 0) return nullptr;
  for (auto& f : files_)
    if (f->fd == handle) return f.get();
  return nullptr;
}

bool FileHandles::close(int handle) {
  auto it = std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f->fd == handle; });
  if (handle < 0 || it == files_.end()) return false;
  bool ok = (*it)->flush();
  (*it)->fs->close((*it)->fd);
  files_.erase(it);
  return ok;
}

void FileHandles::flushAll() {
  for (auto& f : files_) f->flush();
}

namespace {

bool hasDirectoryPart(std::string_view name) {
  return plat::isDrivePath(name) || name.find('/') != std::string_view::npos;
}

std::string inDirectory(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/' || last == '\\') return dir + name;
  return dir + (plat::isDrivePath(dir) ? "\\" : "/") + name;
}

}  // namespace

int FOPEN(Runtime& rt, const std::string& name, int mode) {
  Service s(rt, "FOPEN");
  plat::Access access = (mode & 3) == 1 ? plat::Access::Write : (mode & 3) == 2 ? plat::Access::ReadWrite
                                                                                : plat::Access::Read;
  plat::Share share = plat::Share::DenyNone;
  switch (mode & 0x70) {
    case 0x10:
    case 0x30: share = plat::Share::Exclusive; break;
    case 0x20: share = plat::Share::DenyWrite; break;
    default: break;
  }
  int os = 0;
  int fd = rt.fileSystem->open(plat::hostPath(name, rt.driveRoot), access, share, plat::Disposition::OpenExisting, os);
  return fd < 0 ? -1 : rt.files.add(rt.fileSystem, fd, access != plat::Access::Read);
}

int FCREATE(Runtime& rt, const std::string& name, int attribute) {
  Service s(rt, "FCREATE");
  int os = 0;
  int fd = rt.fileSystem->open(plat::hostPath(name, rt.driveRoot), plat::Access::ReadWrite, plat::Share::Exclusive,
                               plat::Disposition::CreateOrTruncate, os);
  if (fd < 0) return -1;
  // The file stays open for writing; a failure to protect it is not reported.
  if (attribute & 1) rt.fileSystem->makeReadOnly(fd, os);
  return rt.files.add(rt.fileSystem, fd, true);
}

int64_t FREAD(Runtime& rt, int handle, std::string& buffer, int64_t count) {
  Service s(rt, "FREAD");
  FileHandles::File* f = rt.files.find(handle);
  if (!f || count <= 0 || count > int64_t(buffer.size()) + 1) return 0;
  // A count one past the buffer is accepted, but only the buffer is filled.
  return f->read(buffer.data(), std::min(count, int64_t(buffer.size())));
}

int64_t FWRITE(Runtime& rt, int handle, std::string_view text, std::optional<int64_t> count) {
  Service s(rt, "FWRITE");
  FileHandles::File* f = rt.files.find(handle);
  if (!f) return 0;
  int64_t n = count ? std::min(*count, int64_t(text.size())) : int64_t(text.size());
  if (n < 0) return 0;
  if (n == 0) {
    f->cut();
    return 0;
  }
  return f->write(text.data(), n);
}

bool FCLOSE(Runtime& rt, int handle) {
  Service s(rt, "FCLOSE");
  return rt.files.close(handle);
}

int FERASE(Runtime& rt, const std::string& name) {
  Service s(rt, "FERASE");
  if (name.empty() || plat::hasWildcard(name)) return -1;
  int os = 0;
  return rt.fileSystem->erase(plat::hostPath(name, rt.driveRoot), os) ? 0 : -1;
}

bool FILE(Runtime& rt, const std::string& name) {
  Service s(rt, "FILE");
  if (name.empty()) return false;
  if (hasDirectoryPart(name)) return plat::plainFileExists(name, rt.driveRoot);
  if (plat::plainFileExists(inDirectory(rt.settings.text(setting::Default), name), rt.driveRoot)) return true;
  const std::string& path = rt.settings.text(setting::Path);
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find_first_of(";,", i);
    if (j == std::string::npos) j = path.size();
    std::string dir = path.substr(i, j - i);
    if (!dir.empty() && plat::plainFileExists(inDirectory(dir, name), rt.driveRoot)) return true;
    i = j + 1;
  }
  return false;
}

FileCopy::FileCopy(Runtime& rt, std::string source, std::string target)
    : rt_(rt), source_(std::move(source)), target_(std::move(target)) {}

FileCopy::~FileCopy() {
  // Still open here, the copy did not complete: nothing of it may stay.
  discard();
}

void FileCopy::discard() {
  FileHandles::File* f = rt_.files.find(out_);
  std::shared_ptr<plat::FileSystem> fs = f ? f->fs : nullptr;
  bool cut = !f || f->empty();
  rt_.files.close(in_);
  rt_.files.close(out_);
  in_ = out_ = -1;
  // A target that cannot be cut goes altogether.
  int os = 0;
  if (!cut) fs->erase(plat::hostPath(target_, rt_.driveRoot), os);
}

bool FileCopy::report(int subCode, int genCode, const std::string& file, int osCode) {
  ErrorRecord e = makeError("SDF", subCode, genCode, {}, file, osCode);
  e.canRetry = e.canDefault = true;
  e.defaultGivesUp = true;
  if (launchError(rt_, e) == ErrorAnswer::Retry) return true;
  // The handler has returned: the call levels are those under its box.
  giveUp(errorReport(rt_, e, 0));
  return false;
}

void FileCopy::giveUp(const std::string& report) {
  givenUp_ = true;
  // Nothing of what was written may pass for the whole copy.
  discard();
  // The caller's work ends for want of the copy: the run fails, with the
  // report that Quit would have written at the box.
  reportGivenUp(rt_, report);
}

bool FileCopy::open() {
  if (givenUp_) return false;
  const std::shared_ptr<plat::FileSystem>& fs = rt_.fileSystem;
  for (;;) {
    int os = 0;
    int fd = fs->open(plat::hostPath(source_, rt_.driveRoot), plat::Access::Read, plat::Share::DenyNone,
                      plat::Disposition::OpenExisting, os);
    if (fd >= 0) {
      in_ = rt_.files.add(fs, fd, false);
      break;
    }
    if (!report(1001, gen::Open, source_, os)) return false;
  }
  // The target is made anew; an older file of that name that cannot be
  // replaced must not pass for the copy.
  const std::string host = plat::hostPath(target_, rt_.driveRoot);
  int os = 0;
  fs->erase(host, os);
  for (;;) {
    int fd = fs->open(host, plat::Access::ReadWrite, plat::Share::Exclusive, plat::Disposition::CreateOrTruncate, os);
    if (fd >= 0) {
      out_ = rt_.files.add(fs, fd, true);
      return true;
    }
    if (!report(1004, gen::Create, target_, os)) return false;
  }
}

int64_t FileCopy::read(std::string& buffer, int64_t count) {
  FileHandles::File* f = givenUp_ ? nullptr : rt_.files.find(in_);
  if (!f) return -1;
  count = std::clamp<int64_t>(count, 0, int64_t(buffer.size()));
  int64_t n = 0;
  for (;;) {
    n += f->read(buffer.data() + n, count - n);
    if (n == count || f->readFailure == 0) return n;
    // Retry reads on from where the failed read stopped.
    if (!report(1010, gen::Read, source_, f->readFailure)) return -1;
  }
}

bool FileCopy::write(std::string_view text, std::optional<int64_t> count) {
  FileHandles::File* f = givenUp_ ? nullptr : rt_.files.find(out_);
  if (!f) return false;
  int64_t n = std::clamp<int64_t>(count ? *count : int64_t(text.size()), 0, int64_t(text.size()));
  int64_t done = 0;
  for (;;) {
    // Bytes a failed write left in the buffer go first, at their place.
    if (f->failed && !f->flush()) {
      if (!report(1011, gen::Write, target_, f->writeFailure)) return false;
      continue;
    }
    done += f->write(text.data() + done, n - done);
    if (done >= n) return true;
    if (!report(1011, gen::Write, target_, f->writeFailure)) return false;
  }
}

bool FileCopy::close() {
  FileHandles::File* f = givenUp_ ? nullptr : rt_.files.find(out_);
  if (!f) return false;
  while (!f->flush())
    if (!report(1011, gen::Write, target_, f->writeFailure)) return false;
  rt_.files.close(in_);
  rt_.files.close(out_);
  in_ = out_ = -1;
  return true;
}

void __RUN(Runtime& rt, const std::string& command) {
  Service s(rt, "__RUN");
  // The command may read what the program wrote: nothing stays buffered.
  rt.files.flushAll();
  flushOutputFiles(rt);
  rt.present();
  if (!rt.device || !rt.device->suspend()) return;
  plat::runCommand(command, rt.driveRoot);
  rt.device->resume();
  // The console may have changed size meanwhile; its contents are unknown.
  if (rt.device->rows() != rt.screen.rows() || rt.device->cols() != rt.screen.cols())
    rt.screen.resize(rt.device->rows(), rt.device->cols());
}

}  // namespace qb
