// Offsets are 64-bit whatever the target's default.
#define _FILE_OFFSET_BITS 64

#include "platform/files.h"
#include "platform/posix_files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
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
// symbolic link, or a file with other hard links. The name is removed
// (`removed`), so the new file is the name's own and the file it shared
// keeps its bytes. A read-only file keeps its name (5), as a plain one does.
bool unshareName(const std::string& path, bool& removed, int& osCode) {
  removed = false;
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
  removed = true;
  return true;
}

// Times a name is looked at again when links keep being put there.
constexpr int kNameTries = 8;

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
  const bool replace = disp == Disposition::CreateOrTruncate;
  for (int tries = 1;; ++tries) {
    // A file of its own: never opened through a symbolic link (one put at
    // the name after the look at it fails the open), and where a shared
    // name was removed, made only where none stands (one put there
    // meanwhile fails it too); then the name is looked at again.
    bool removed = false;
    if (replace && !unshareName(path, removed, osCode)) return -1;
    // A pipe is never opened (its open would wait for a writer, or wake
    // one), nor a folder or a device; the look after the open stays for
    // one put there meanwhile.
    struct stat pre;
    if (!removed && ::stat(path.c_str(), &pre) == 0 && !S_ISREG(pre.st_mode)) {
      osCode = os::AccessDenied;
      return -1;
    }
    int fd = ::open(path.c_str(), flags | (replace ? O_NOFOLLOW : 0) | (removed ? O_EXCL : 0), 0666);
    if (fd < 0) {
      if (replace && (errno == ELOOP || errno == EEXIST) && tries < kNameTries) continue;
      osCode = osCodeForPath(errno, path);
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
    // A hard link made to the file meanwhile: it is shared after all.
    if (replace && st.st_nlink > 1) {
      ::close(fd);
      if (tries < kNameTries) continue;
      osCode = os::Sharing;
      return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Root may write anything; a file without the owner's write bit is read-only here.
    if (access != Access::Read && !(st.st_mode & S_IWUSR)) return fail(os::AccessDenied);
    if (::flock(fd, (share == Share::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
      return fail(lockHeld(errno) ? os::Sharing : osCodeFromErrno(errno));
    if (replace && st.st_size != 0 && ::ftruncate(fd, 0) != 0) return fail(osCodeFromErrno(errno));
    return fd;
  }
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

int64_t plainFileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
}

bool somethingAt(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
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

// ---- files made whole before a name shows them -----------------------------

namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Six letters or digits that differ from process to process, moment to
// moment and attempt to attempt: the completion of every temporary name.
std::string uniqueLetters(unsigned attempt) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t x = uint64_t(ts.tv_nsec) ^ uint64_t(ts.tv_sec) << 30 ^ uint64_t(::getpid()) << 20 ^
               (uint64_t(attempt) + 1) * 0x9E3779B97F4A7C15ull;
  std::string out;
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 29;
    out += kChars[x % 62];
  }
  return out;
}

constexpr char kTemplate[] = "XXXXXX";
constexpr size_t kTemplateLength = sizeof kTemplate - 1;

// How file systems without such calls refuse them (vfat, exFAT, network
// shares): a refusal moves on to the next way, any other failure is one.
bool refused(int e) { return e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL; }

}  // namespace

int takeUniqueName(const std::string& templ, std::string& name,
                   const std::function<int(const std::string& candidate)>& take) {
  const size_t n = kTemplateLength;
  if (templ.size() < n || templ.compare(templ.size() - n, n, kTemplate) != 0) return EINVAL;
  int err = EEXIST;
  for (unsigned attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::string candidate = templ.substr(0, templ.size() - n) + uniqueLetters(attempt);
    err = take(candidate);
    if (err == 0) name = std::move(candidate);
  }
  return err;
}

std::string hiddenTemplate(const std::string& target) {
  size_t slash = target.rfind('/');
  return folderOf(target) + "/." + (slash == std::string::npos ? target : target.substr(slash + 1)) + "." +
         kTemplate;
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

bool FileSystem::erase(const std::string& path, int& osCode) { return eraseFile(path, osCode); }

bool FileSystem::lock(int fd, Share share, int& osCode) {
  osCode = 0;
  if (::flock(fd, (share == Share::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
  osCode = lockHeld(errno) ? os::Sharing : osCodeFromErrno(errno);
  return false;
}

// ---- primitives --------------------------------------------------------------

namespace {

bool factsOf(const struct stat& st, FileFacts& f) {
  f.regular = S_ISREG(st.st_mode);
  f.link = S_ISLNK(st.st_mode);
  f.writable = (st.st_mode & S_IWUSR) != 0;
  f.size = int64_t(st.st_size);
  f.dev = uint64_t(st.st_dev);
  f.ino = uint64_t(st.st_ino);
  return true;
}

// The result of a call that gives 0 or -1: errno into `err`.
bool done(int r, int& err) {
  err = r == 0 ? 0 : errno;
  return r == 0;
}

}  // namespace

int FileSystem::createNameless(const std::string& target, int& err) {
  int fd = ::open(folderOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  err = fd < 0 ? errno : 0;
  return fd;
}

int FileSystem::createExclusive(const std::string& path, int& err) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  err = fd < 0 ? errno : 0;
  return fd;
}

int FileSystem::openNoFollow(const std::string& path, int& err) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  err = fd < 0 ? errno : 0;
  return fd;
}

bool FileSystem::link(int fd, const std::string& from, const std::string& to, int& err) {
  if (!from.empty()) return done(::link(from.c_str(), to.c_str()), err);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return done(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW), err);
}

bool FileSystem::renameNoReplace(const std::string& from, const std::string& to, int& err) {
  return done(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE), err);
}

bool FileSystem::rename(const std::string& from, const std::string& to, int& err) {
  return done(::rename(from.c_str(), to.c_str()), err);
}

bool FileSystem::statFd(int fd, FileFacts& facts, int& err) {
  struct stat st;
  return done(::fstat(fd, &st), err) && factsOf(st, facts);
}

bool FileSystem::statName(const std::string& path, FileFacts& facts, int& err) {
  struct stat st;
  return done(::lstat(path.c_str(), &st), err) && factsOf(st, facts);
}

bool FileSystem::sync(int fd, int& err) { return done(::fdatasync(fd), err); }

bool FileSystem::syncFolder(const std::string& folder, int& err) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    err = errno;
    return false;
  }
  bool ok = done(::fsync(fd), err);
  ::close(fd);
  return ok;
}

bool FileSystem::moveDescriptor(int from, int onto, int& err) {
  return done(::dup3(from, onto, O_CLOEXEC) < 0 ? -1 : 0, err);
}

// ---- composite operations ----------------------------------------------------

int FileSystem::createTemp(std::string& path, int& osCode) {
  osCode = 0;
  int fd = -1;
  std::string made;
  int err = takeUniqueName(path, made, [&](const std::string& name) {
    int e = 0;
    fd = createExclusive(name, e);
    return e;
  });
  if (err != 0) {
    osCode = osCodeForPath(err, path);
    return -1;
  }
  path = made;
  return fd;
}

int FileSystem::createHidden(const std::string& path, std::string& temp, int& osCode) {
  osCode = 0;
  temp.clear();
  const std::string target = linkEnd(path);
  // Nameless where the file system allows it and /proc can name it later.
  if (::access("/proc/self/fd", X_OK) == 0) {
    int err = 0;
    int fd = createNameless(target, err);
    if (fd >= 0) return fd;
    if (!refused(err) && err != EISDIR) {
      osCode = osCodeForPath(err, target);
      return -1;
    }
  }
  std::string name = hiddenTemplate(target);
  int fd = createTemp(name, osCode);
  if (fd >= 0) temp = name;
  return fd;
}

bool FileSystem::folderSynced(const std::string& target, int& osCode) {
  int err = 0;
  if (syncFolder(folderOf(target), err) || refused(err) || err == EACCES) return true;
  osCode = ioCodeFromErrno(err, true);
  return false;
}

// The content of `fd` is small: a new table's header.
bool FileSystem::takeOver(int fd, int into, std::string& temp, int& osCode) {
  FileFacts f;
  int err = 0;
  if (!statFd(fd, f, err)) {
    osCode = osCodeFromErrno(err);
    return false;
  }
  std::vector<char> bytes(size_t(f.size));
  if (readAt(fd, bytes.data(), f.size, 0, osCode) != f.size) {
    if (osCode == 0) osCode = os::ReadFault;
    return false;
  }
  if (writeAt(into, bytes.data(), f.size, 0, osCode) != f.size) return false;
  if (!sync(into, err)) {
    osCode = ioCodeFromErrno(err, true);
    return false;
  }
  if (!moveDescriptor(into, fd, err)) {
    osCode = osCodeFromErrno(err);
    return false;
  }
  if (!temp.empty()) remove(temp, err);
  temp.clear();
  return true;
}

// 1. A hard link at the name: to the hidden name, or to the nameless file
// by its descriptor; the hidden name goes once the folder is synced.
FileSystem::Placed FileSystem::placeByLink(int fd, std::string& temp, const std::string& target, int& osCode) {
  int err = 0;
  if (!link(fd, temp, target, err)) {
    if (err == EEXIST) return Placed::Exists;
    if (refused(err)) return Placed::Refused;
    osCode = osCodeForPath(err, target);
    return Placed::Failed;
  }
  if (!folderSynced(target, osCode)) return Placed::Failed;
  if (!temp.empty()) remove(temp, err);
  temp.clear();
  return Placed::Done;
}

// 2. The hidden name moved to the name, only where nothing stands there.
FileSystem::Placed FileSystem::placeByRename(int, std::string& temp, const std::string& target,
                                             int& osCode) {
  if (temp.empty()) return Placed::Refused;  // a nameless file has no name to move
  int err = 0;
  if (!renameNoReplace(temp, target, err)) {
    if (err == EEXIST) return Placed::Exists;
    if (refused(err)) return Placed::Refused;
    osCode = osCodeForPath(err, target);
    return Placed::Failed;
  }
  temp.clear();
  return folderSynced(target, osCode) ? Placed::Done : Placed::Failed;
}

// 3. A file of its own made at `target` where nothing stands, locked, found
// still at the name and still empty under the lock, given the whole content
// and put under `fd`, its folder synced. A failure before it is whole takes
// it away again; one that another writer holds or filled meanwhile stands.
FileSystem::Placed FileSystem::placeByCopy(int fd, std::string& temp, const std::string& target, int& osCode) {
  int err = 0;
  int made = createExclusive(target, err);
  if (made < 0) {
    if (err == EEXIST) return Placed::Exists;
    osCode = osCodeForPath(err, target);
    return Placed::Failed;
  }
  FileFacts held, now;
  int lockCode = 0;
  if (!lock(made, Share::Exclusive, lockCode)) {
    if (lockCode == os::Sharing) {
      // Another writer found it empty and is filling it: it is theirs.
      close(made);
      return Placed::Exists;
    }
    osCode = lockCode;
  } else if (!statFd(made, held, err)) {
    osCode = osCodeFromErrno(err);
  } else if (!statName(target, now, err) || !now.sameAs(held)) {
    // Another maker found it empty before the lock and put its own file
    // there: this one is at no name any more, and what is there is looked at.
    if (err == 0 || err == ENOENT) {
      close(made);
      return Placed::Changed;
    }
    osCode = osCodeForPath(err, target);
  } else if (held.size != 0) {
    close(made);
    return Placed::Exists;  // filled by a writer that held it before us
  } else if (takeOver(fd, made, temp, osCode)) {
    close(made);
    return folderSynced(target, osCode) ? Placed::Done : Placed::Failed;
  }
  // Never a part of it at the name: emptied, then removed while the name
  // is still the file made here.
  int ignored = 0;
  FileFacts mine;
  truncate(made, 0, ignored);
  if (statFd(made, mine, ignored) && statName(target, now, ignored) && now.sameAs(mine)) remove(target, ignored);
  close(made);
  return Placed::Failed;
}

// `target` is taken: an empty plain file that nobody holds is replaced
// (looked at, opened, locked, its size looked at again under the lock and
// the name checked to still be it); anything else stands. A name that
// changed meanwhile (removed, or a link put there) is looked at again.
FileSystem::Placed FileSystem::replaceEmpty(int fd, std::string& temp, const std::string& target, int& osCode) {
  FileFacts seen;
  int err = 0;
  if (!statName(target, seen, err)) {
    if (err == ENOENT) return Placed::Changed;
    osCode = osCodeForPath(err, target);
    return Placed::Failed;
  }
  if (seen.link) return Placed::Changed;
  if (!seen.regular || seen.size != 0 || !seen.writable) return Placed::Exists;
  int old = openNoFollow(target, err);
  if (old < 0) return err == ENOENT || err == ELOOP ? Placed::Changed : Placed::Exists;
  Placed r = replaceHeld(fd, old, temp, target, osCode);
  close(old);
  return r;
}

// replaceEmpty with the file at the name open as `old`.
FileSystem::Placed FileSystem::replaceHeld(int fd, int old, std::string& temp, const std::string& target,
                                           int& osCode) {
  FileFacts held, now;
  int err = 0, lockCode = 0;
  if (!lock(old, Share::Exclusive, lockCode)) {
    if (lockCode == os::Sharing) return Placed::Exists;  // a writer is filling it
    osCode = lockCode;
    return Placed::Failed;
  }
  if (!statFd(old, held, err)) {
    osCode = osCodeFromErrno(err);
    return Placed::Failed;
  }
  if (!held.regular || held.size != 0) return Placed::Exists;  // filled by a writer that held it
  if (!statName(target, now, err)) {
    if (err == ENOENT) return Placed::Changed;
    osCode = osCodeForPath(err, target);
    return Placed::Failed;
  }
  if (!now.sameAs(held)) return Placed::Changed;
  // By a rename over it: the hidden name moved there (a nameless file
  // first gets one, by a link); else, where renames or links are refused,
  // the content written into it under its lock.
  if (temp.empty()) {
    err = takeUniqueName(hiddenTemplate(target), temp, [&](const std::string& name) {
      int e = 0;
      link(fd, {}, name, e);
      return e;
    });
    if (err != 0 && !refused(err)) {
      osCode = osCodeForPath(err, target);
      return Placed::Failed;
    }
  }
  if (!temp.empty()) {
    if (rename(temp, target, err)) {
      temp.clear();
      return folderSynced(target, osCode) ? Placed::Done : Placed::Failed;
    }
    if (!refused(err)) {
      osCode = osCodeForPath(err, target);
      return Placed::Failed;
    }
  }
  if (takeOver(fd, old, temp, osCode)) return Placed::Done;
  int ignored = 0;
  truncate(old, 0, ignored);  // the empty file it was
  return Placed::Failed;
}

bool FileSystem::publish(int fd, std::string& temp, const std::string& path, int& osCode) {
  using Way = Placed (FileSystem::*)(int, std::string&, const std::string&, int&);
  static constexpr Way kWays[] = {&FileSystem::placeByLink, &FileSystem::placeByRename, &FileSystem::placeByCopy};
  osCode = 0;
  // At its name already, after a folder sync that failed: that sync again.
  if (const std::string target = linkEnd(path); sameFile(fd, target)) {
    if (!folderSynced(target, osCode)) return false;
    int ignored = 0;
    if (!temp.empty()) remove(temp, ignored);
    temp.clear();
    return true;
  }
  for (int tries = 0; tries < kNameTries; ++tries) {
    const std::string target = linkEnd(path);
    Placed r = Placed::Refused;
    for (Way way : kWays)
      if ((r = (this->*way)(fd, temp, target, osCode)) != Placed::Refused) break;
    if (r == Placed::Exists) r = replaceEmpty(fd, temp, target, osCode);
    switch (r) {
      case Placed::Done: return true;
      case Placed::Exists: osCode = os::Exists; return false;
      case Placed::Refused:  // the last way refuses nothing
      case Placed::Failed: return false;
      case Placed::Changed: break;
    }
  }
  osCode = os::Exists;
  return false;
}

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
