// The hidden names a folder holds: what a file made whole before it is
// named may leave beside its name (".<name>.XXXXXX").
#pragma once

#include <dirent.h>

#include <string>

namespace qbtest {

// The names beginning with "." in a folder, each followed by a blank: ""
// when there is none.
inline std::string hiddenIn(const std::string& dir) {
  std::string out;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n[0] == '.') out += n + " ";
  }
  if (d) ::closedir(d);
  return out;
}

}  // namespace qbtest
