#include "platform/folder_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qb::plat {

FolderLock::~FolderLock() { release(); }

FolderLock::Outcome FolderLock::acquire(const std::string& folder) {
  release();
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Outcome::Unavailable;
  // Taken before the console is opened, the hold must not fill a closed
  // standard stream's place (the console would take it for its own).
  if (fd <= 2) {
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (high < 0) return Outcome::Unavailable;
    fd = high;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    bool busy = errno == EWOULDBLOCK || errno == EAGAIN;
    ::close(fd);
    return busy ? Outcome::InUse : Outcome::Unavailable;
  }
  fd_ = fd;
  return Outcome::Held;
}

void FolderLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace qb::plat
