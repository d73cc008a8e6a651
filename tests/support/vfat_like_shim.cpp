// A library the end-to-end tests preload into the real program (LD_PRELOAD)
// to run it as on a vfat-like file system, and to hold chosen calls back so
// that two runs meet at a chosen moment:
// - open with O_TMPFILE fails with EOPNOTSUPP, link and linkat with EPERM,
//   renameat2 with any flag with EINVAL, as vfat answers them;
// - QB_SHIM_SLOW_LOCK=NAME: every flock of a file named NAME (its last
//   component) waits 0.3 s first;
// - QB_SHIM_AWAIT_MADE=NAME: a create of NAME only where nothing stands
//   (O_CREAT | O_EXCL) first waits, 5 s at most, until something stands
//   there: another process made it.
// Every other call goes on to the C library as it is.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

template <class Call>
Call next(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

// Whether the last component of `path` is the name the variable `var` holds
// (a name /proc shows with " (deleted)" after it counts too).
bool named(const char* path, const char* var) {
  const char* want = std::getenv(var);
  if (!want || !*want || !path) return false;
  const char* slash = std::strrchr(path, '/');
  const char* leaf = slash ? slash + 1 : path;
  const size_t n = std::strlen(want);
  return std::strncmp(leaf, want, n) == 0 && (leaf[n] == '\0' || leaf[n] == ' ');
}

void pauseMs(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Before an open: false (errno set) where vfat refuses it; an exclusive
// create of the awaited name waits for another process to make it.
bool allowed(const char* path, int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return false;
  }
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && named(path, "QB_SHIM_AWAIT_MADE")) {
    struct stat st;
    for (int i = 0; i < 5000 && ::lstat(path, &st) != 0; ++i) pauseMs(1);
  }
  return true;
}

int modeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = modeOf(flags, args);
  va_end(args);
  if (!allowed(path, flags)) return -1;
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = modeOf(flags, args);
  va_end(args);
  if (!allowed(path, flags)) return -1;
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

int link(const char*, const char*) noexcept {
  errno = EPERM;
  return -1;
}

int linkat(int, const char*, int, const char*, int) noexcept {
  errno = EPERM;
  return -1;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(fromDir, from, toDir, to, flags);
}

int flock(int fd, int operation) noexcept {
  if (std::getenv("QB_SHIM_SLOW_LOCK")) {
    char self[64], path[4096];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(self, path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      if (named(path, "QB_SHIM_SLOW_LOCK")) pauseMs(300);
    }
  }
  static auto real = next<int (*)(int, int)>("flock");
  return real(fd, operation);
}

}  // extern "C"
