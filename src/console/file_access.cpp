#include "console/file_access.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "console/calls.h"
#include "console/console_output.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "platform/command.h"
#include "platform/files.h"

namespace qb {

namespace {
constexpr int64_t kBlock = 64 * 1024;
}

// One open file: the logical position, and one block buffer that holds either
// bytes read ahead or bytes not yet written (never both).
struct FileHandles::File {
  int fd = -1;
  bool writable = false;
  bool failed = false;  // buffered bytes could not be written
  int64_t pos = 0;
  enum class Buf { None, Reading, Writing } mode = Buf::None;
  std::vector<char> buf;
  int64_t bufStart = 0;  // file offset of buf[0]
  int64_t bufLen = 0;

  bool flush() {
    if (mode == Buf::Writing && bufLen > 0) {
      int os = 0;
      if (plat::writeAt(fd, buf.data(), bufLen, bufStart, os) != bufLen) failed = true;
    }
    mode = Buf::None;
    bufLen = 0;
    return !failed;
  }

  int64_t read(char* dest, int64_t count) {
    if (mode == Buf::Writing) flush();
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
        int64_t got = plat::readAt(fd, dest + n, count - n, pos, os);
        pos += got;
        n += got;
        break;
      }
      buf.resize(size_t(kBlock));
      bufLen = plat::readAt(fd, buf.data(), kBlock, pos, os);
      bufStart = pos;
      mode = Buf::Reading;
      if (bufLen == 0) break;
    }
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
      int64_t done = plat::writeAt(fd, src, count, pos, os);
      pos += done;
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
    return plat::truncateAt(fd, pos, os);
  }
};

FileHandles::FileHandles() = default;

FileHandles::~FileHandles() {
  for (auto& f : files_) {
    f->flush();
    plat::closeFile(f->fd);
  }
}

int FileHandles::add(int fd, bool writable) {
  auto f = std::make_unique<File>();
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
  plat::closeFile((*it)->fd);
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
  int fd = plat::openFile(plat::hostPath(name, rt.driveRoot), access, share, plat::Disposition::OpenExisting, os);
  return fd < 0 ? -1 : rt.files.add(fd, access != plat::Access::Read);
}

int FCREATE(Runtime& rt, const std::string& name, int attribute) {
  Service s(rt, "FCREATE");
  int os = 0;
  int fd = plat::openFile(plat::hostPath(name, rt.driveRoot), plat::Access::ReadWrite, plat::Share::Exclusive,
                          plat::Disposition::CreateOrTruncate, os);
  if (fd < 0) return -1;
  if (attribute & 1) ::fchmod(fd, 0444);
  return rt.files.add(fd, true);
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
  return plat::eraseFile(plat::hostPath(name, rt.driveRoot), os) ? 0 : -1;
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
