// The run's hold on its working folder: one run per folder at a time.
//
// The hold is an exclusive flock on the folder itself (no lock file is
// made), taken without waiting. It lasts as long as the object and ends with
// it, or with the process however it ends. Its descriptor is close-on-exec,
// so commands that the run starts (and whatever they leave running) never
// hold it, and never one of the standard streams 0 to 2, so a closed one
// stays closed.
#pragma once

#include <string>

namespace qb::plat {

class FolderLock {
 public:
  enum class Outcome {
    Held,        // this object holds the folder
    InUse,       // another holder has it: the caller must not go on
    Unavailable  // the folder cannot be locked here (unreadable, or no
                 // flock on its file system); nothing is held
  };

  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the hold on `folder`; a second call releases the first hold.
  Outcome acquire(const std::string& folder);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace qb::plat
