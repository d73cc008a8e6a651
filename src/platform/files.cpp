#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::plat {

int osCodeFromErrno(int e) {
  switch (e) {
    case ENOENT: return os::NotFound;
    case ENOTDIR: return os::PathNotFound;
    case EMFILE:
    case ENFILE: return os::TooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return os::AccessDenied;
    case EWOULDBLOCK: return os::Sharing;
    case ENOSPC:
    case EDQUOT: return os::DiskFull;
    case EEXIST: return os::Exists;
    case EIO: return os::WriteFault;
    default: return os::General;
  }
}

std::string hostPath(std::string_view name, std::string_view driveRoot) {
  if (name.size() >= 3 && (name[0] == 'c' || name[0] == 'C') && name[1] == ':' && name[2] == '\\') {
    std::string out(driveRoot);
    for (size_t i = 2; i < name.size(); ++i) out += name[i] == '\\' ? '/' : name[i];
    return out;
  }
  return std::string(name);
}

int openFile(const std::string& path, Access access, Share share, Disposition disp, int& osCode) {
  osCode = 0;
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    osCode = os::AccessDenied;
    return -1;
  }
  if (disp == Disposition::OpenExisting && !exists) {
    osCode = errno == ENOTDIR ? os::PathNotFound : os::NotFound;
    return -1;
  }
  // Root may write anything; a file without the owner's write bit is read-only here.
  if (exists && access == Access::ReadWrite && !(st.st_mode & S_IWUSR)) {
    osCode = os::AccessDenied;
    return -1;
  }
  int flags = O_CLOEXEC | (access == Access::Read ? O_RDONLY : O_RDWR);
  if (disp != Disposition::OpenExisting) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    osCode = osCodeFromErrno(errno);
    return -1;
  }
  int lockOp = (share == Share::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (::flock(fd, lockOp) != 0) {
    osCode = os::Sharing;
    ::close(fd);
    return -1;
  }
  if (disp == Disposition::CreateOrTruncate && ::ftruncate(fd, 0) != 0) {
    osCode = osCodeFromErrno(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

void closeFile(int fd) {
  if (fd >= 0) ::close(fd);
}

int64_t readAt(int fd, void* buf, int64_t n, int64_t offset, int& osCode) {
  osCode = 0;
  int64_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, size_t(n - done), offset + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      osCode = osCodeFromErrno(errno);
      break;
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}

int64_t writeAt(int fd, const void* buf, int64_t n, int64_t offset, int& osCode) {
  osCode = 0;
  int64_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd, static_cast<const char*>(buf) + done, size_t(n - done), offset + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      osCode = osCodeFromErrno(errno);
      break;
    }
    done += r;
  }
  return done;
}

int64_t readSome(int fd, void* buf, int64_t n, int& osCode) {
  osCode = 0;
  int64_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, static_cast<char*>(buf) + done, size_t(n - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      osCode = osCodeFromErrno(errno);
      break;
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}

int64_t writeAll(int fd, const void* buf, int64_t n, int& osCode) {
  osCode = 0;
  int64_t done = 0;
  while (done < n) {
    ssize_t r = ::write(fd, static_cast<const char*>(buf) + done, size_t(n - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      osCode = osCodeFromErrno(errno);
      break;
    }
    done += r;
  }
  return done;
}

int64_t fileSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

int64_t seekTo(int fd, int64_t offset) { return ::lseek(fd, offset, SEEK_SET); }
int64_t position(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

bool truncateAt(int fd, int64_t size, int& osCode) {
  osCode = 0;
  if (::ftruncate(fd, size) != 0) {
    osCode = osCodeFromErrno(errno);
    return false;
  }
  return true;
}

bool commit(int fd) { return ::fdatasync(fd) == 0; }

bool eraseFile(const std::string& path, int& osCode) {
  osCode = 0;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    osCode = osCodeFromErrno(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) {
    osCode = os::AccessDenied;
    return false;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!free) {
      ::close(fd);
      osCode = os::Sharing;
      return false;
    }
    if (::unlink(path.c_str()) != 0) {
      osCode = osCodeFromErrno(errno);
      ::close(fd);
      return false;
    }
    ::close(fd);
    return true;
  }
  osCode = osCodeFromErrno(errno);
  return false;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace qb::plat
