// Offsets are 64-bit whatever the target's default.
#define _FILE_OFFSET_BITS 64

#include "platform/files.h"
#include "platform/posix_files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace qb::plat {

static_assert(sizeof(off_t) == 8, "the file layer needs 64-bit offsets");

namespace {

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool equalFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  return true;
}

std::string joinPath(const std::string& dir, std::string_view leaf) {
  if (dir.empty()) return std::string(1, '/').append(leaf);
  if (dir.back() == '/') return dir + std::string(leaf);
  return dir + "/" + std::string(leaf);
}

// The entry of `dir` that names `leaf` in any letter case (the smallest such
// name when several do, so the choice does not depend on directory order);
// empty when none does.
std::string findFolded(const std::string& dir, std::string_view leaf) {
  DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return {};
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (equalFolded(n, leaf) && (best.empty() || n < best)) best = n;
  }
  ::closedir(d);
  return best;
}

bool lockHeld(int e) { return e == EWOULDBLOCK || e == EAGAIN; }

}  // namespace

int osCodeFromErrno(int e) {
  switch (e) {
    case ENOENT: return os::NotFound;
    case ENOTDIR:
    case ELOOP: return os::PathNotFound;
    case ENAMETOOLONG: return os::NameTooLong;
    case EMFILE:
    case ENFILE: return os::TooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENXIO:
    case ENODEV: return os::AccessDenied;
    case EBADF: return os::InvalidHandle;
    case ENOMEM: return os::NoMemory;
    case EAGAIN:
    case EBUSY:
    case ETXTBSY: return os::Sharing;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return os::DiskFull;
    case EEXIST: return os::Exists;
    case EIO: return os::WriteFault;
    case EINVAL: return os::InvalidParameter;
    default: return os::General;
  }
}

int ioCodeFromErrno(int e, bool writing) {
  if (e == EIO) return writing ? os::WriteFault : os::ReadFault;
  return osCodeFromErrno(e);
}

int osCodeForPath(int e, const std::string& path) {
  if (e != ENOENT) return osCodeFromErrno(e);
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return os::NotFound;  // the working directory exists
  std::string dir = cut == 0 ? "/" : path.substr(0, cut);
  return isDirectory(dir) ? os::NotFound : os::PathNotFound;
}

bool isDrivePath(std::string_view name) {
  return name.size() >= 3 && (name[0] == 'c' || name[0] == 'C') && name[1] == ':' &&
         (name[2] == '\\' || name[2] == '/');
}

std::string hostPath(std::string_view name, std::string_view driveRoot) {
  if (!isDrivePath(name)) return std::string(name);
  std::string base(driveRoot);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Components, with "." dropped and ".." stopping at the drive root.
  std::vector<std::string_view> parts;
  size_t i = 3;
  while (i <= name.size()) {
    size_t j = name.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view part = name.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  if (parts.empty()) return base.empty() ? "/" : base;
  std::string cur = base;
  bool found = true;  // every component so far exists
  for (std::string_view part : parts) {
    std::string next = joinPath(cur, part);
    if (found) {
      struct stat st;
      if (::lstat(next.c_str(), &st) != 0) {
        std::string other = findFolded(cur, part);
        if (!other.empty())
          next = joinPath(cur, other);
        else
          found = false;
      }
    }
    cur = std::move(next);
  }
  return cur;
}

std::string linkEnd(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= buf.size()) break;
    std::string target(buf.data(), size_t(n));
    size_t slash = at.rfind('/');
    at = target[0] == '/' || slash == std::string::npos ? target : at.substr(0, slash + 1) + target;
  }
  return at;
}

namespace {

// Makes room for a new file at `path` when what stands there is shared: a
// symbolic link, or a file with other hard links. The name is removed, so
// the new file is the name's own and the file it shared keeps its bytes. A
// read-only file keeps its name (5), as a plain one does.
bool unshareName(const std::string& path, int& osCode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return true;
  bool shared = S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1);
  if (!shared) return true;
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
    osCode = os::AccessDenied;
    return false;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    osCode = osCodeForPath(errno, path);
    return false;
  }
  return true;
}

}  // namespace

int openFile(const std::string& path, Access access, Share share, Disposition disp, int& osCode) {
  osCode = 0;
  // Non-blocking only for the open itself, so that a pipe cannot hang it.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (access) {
    case Access::Read: flags |= O_RDONLY; break;
    case Access::Write: flags |= O_WRONLY; break;
    case Access::Append: flags |= O_WRONLY | O_APPEND; break;
    case Access::ReadWrite: flags |= O_RDWR; break;
  }
  if (disp != Disposition::OpenExisting) flags |= O_CREAT;
  std::string name = path;
  if (disp == Disposition::CreateNew) {
    flags |= O_EXCL;
    name = linkEnd(path);
  } else if (disp == Disposition::CreateOrTruncate && !unshareName(path, osCode)) {
    return -1;
  }
  int fd = ::open(name.c_str(), flags, 0666);
  if (fd < 0) {
    osCode = osCodeForPath(errno, name);
    return -1;
  }
  auto fail = [&](int code) {
    osCode = code;
    ::close(fd);
    return -1;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(osCodeFromErrno(errno));
  if (!S_ISREG(st.st_mode)) return fail(os::AccessDenied);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Root may write anything; a file without the owner's write bit is read-only here.
  if (access != Access::Read && !(st.st_mode & S_IWUSR)) return fail(os::AccessDenied);
  if (::flock(fd, (share == Share::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
    return fail(lockHeld(errno) ? os::Sharing : osCodeFromErrno(errno));
  if (disp == Disposition::CreateOrTruncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0)
    return fail(osCodeFromErrno(errno));
  return fd;
}

void closeFile(int fd) {
  if (fd >= 0) ::close(fd);
}

int64_t readSome(int fd, void* buf, int64_t n, int& osCode) {
  osCode = 0;
  int64_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, static_cast<char*>(buf) + done, size_t(n - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      osCode = ioCodeFromErrno(errno, false);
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
      osCode = ioCodeFromErrno(errno, true);
      break;
    }
    if (r == 0) {
      osCode = os::DiskFull;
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

bool truncateAt(int fd, int64_t size, int& osCode) {
  osCode = 0;
  if (size < 0) {
    osCode = os::InvalidParameter;
    return false;
  }
  if (::ftruncate(fd, off_t(size)) != 0) {
    osCode = osCodeFromErrno(errno);
    return false;
  }
  return true;
}

bool eraseFile(const std::string& path, int& osCode) {
  osCode = 0;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    osCode = osCodeForPath(errno, path);
    return false;
  }
  if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) {
    osCode = os::AccessDenied;
    return false;
  }
  // A file is in use while anyone holds a lock on it: take the exclusive one
  // for the moment of the unlink.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    osCode = osCodeForPath(errno, path);
    return false;
  }
  bool ok = false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    osCode = os::AccessDenied;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    osCode = lockHeld(errno) ? os::Sharing : osCodeFromErrno(errno);
  } else if (::unlink(path.c_str()) != 0) {
    osCode = osCodeForPath(errno, path);
  } else {
    ok = true;
  }
  ::close(fd);
  return ok;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool hasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

bool matchPattern(std::string_view pattern, std::string_view name, bool foldCase) {
  if (pattern == "*.*") return true;
  auto same = [&](char p, char c) { return p == '?' || (foldCase ? foldAscii(p) == foldAscii(c) : p == c); };
  // Greedy match with one backtrack point: the last "*" seen.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && same(pattern[p], name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool plainFileExists(std::string_view name, std::string_view driveRoot) {
  bool drive = isDrivePath(name);
  size_t cut = drive ? name.find_last_of("\\/") : name.rfind('/');
  std::string_view dirPart = cut == std::string_view::npos ? std::string_view() : name.substr(0, cut + 1);
  std::string_view leaf = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (leaf.empty() || leaf[0] == '.') return false;
  if (!hasWildcard(leaf)) return isRegularFile(hostPath(name, driveRoot));
  std::string dir = dirPart.empty() ? std::string(".") : hostPath(dirPart, driveRoot);
  DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return false;
  bool found = false;
  while (!found) {
    dirent* e = ::readdir(d);
    if (!e) break;
    std::string_view n(e->d_name);
    if (n.empty() || n[0] == '.' || !matchPattern(leaf, n, drive)) continue;
    found = isRegularFile(joinPath(dir, n));
  }
  ::closedir(d);
  return found;
}

// ---- the file system object ------------------------------------------------

int FileSystem::open(const std::string& path, Access access, Share share, Disposition disp, int& osCode) {
  return openFile(path, access, share, disp, osCode);
}

void FileSystem::close(int fd) { closeFile(fd); }

int64_t FileSystem::readv(int fd, const iovec* iov, int count, int64_t offset, int& osCode) {
  osCode = 0;
  for (;;) {
    ssize_t r = ::preadv(fd, iov, count, off_t(offset));
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    osCode = ioCodeFromErrno(errno, false);
    return -1;
  }
}

int64_t FileSystem::writev(int fd, const iovec* iov, int count, int64_t offset, int& osCode) {
  osCode = 0;
  for (;;) {
    ssize_t r = ::pwritev(fd, iov, count, off_t(offset));
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    osCode = ioCodeFromErrno(errno, true);
    return -1;
  }
}

bool FileSystem::truncate(int fd, int64_t size, int& osCode) { return truncateAt(fd, size, osCode); }

bool FileSystem::commit(const std::string& path, int& osCode) {
  osCode = 0;
  // No lock: committing reads nothing and changes nothing another holder sees.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    osCode = osCodeForPath(errno, path);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0)
    osCode = osCodeFromErrno(errno);
  else if (!S_ISREG(st.st_mode))
    osCode = os::AccessDenied;
  else if (::fdatasync(fd) != 0)
    osCode = ioCodeFromErrno(errno, true);
  ::close(fd);
  return osCode == 0;
}

bool FileSystem::makeReadOnly(int fd, int& osCode) {
  osCode = 0;
  if (::fchmod(fd, 0444) == 0) return true;
  osCode = osCodeFromErrno(errno);
  return false;
}

int64_t FileSystem::size(int fd) { return fileSize(fd); }

bool FileSystem::sameFile(int fd, const std::string& path) {
  struct stat open, named;
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

int FileSystem::createTemp(std::string& path, int& osCode) {
  osCode = 0;
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    osCode = osCodeForPath(errno, path);
    return -1;
  }
  path = name.data();
  return fd;
}

bool FileSystem::erase(const std::string& path, int& osCode) { return eraseFile(path, osCode); }

bool FileSystem::remove(const std::string& path, int& osCode) {
  osCode = 0;
  if (::unlink(path.c_str()) == 0) return true;
  osCode = osCodeForPath(errno, path);
  return false;
}

int64_t FileSystem::readAt(int fd, void* buf, int64_t n, int64_t offset, int& osCode) {
  osCode = 0;
  int64_t done = 0;
  while (done < n) {
    iovec v{static_cast<char*>(buf) + done, size_t(n - done)};
    int64_t r = readv(fd, &v, 1, offset + done, osCode);
    if (r <= 0) break;
    done += r;
  }
  return done;
}

int64_t FileSystem::writeAt(int fd, const void* buf, int64_t n, int64_t offset, int& osCode) {
  osCode = 0;
  int64_t done = 0;
  while (done < n) {
    iovec v{const_cast<char*>(static_cast<const char*>(buf)) + done, size_t(n - done)};
    int64_t r = writev(fd, &v, 1, offset + done, osCode);
    if (r < 0) break;
    if (r == 0) {
      osCode = os::DiskFull;
      break;
    }
    done += r;
  }
  return done;
}

}  // namespace qb::plat
