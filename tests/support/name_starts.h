// What stands at a name before a file is made there only where none stands
// (FileSystem::publish, a table made only where none stands): the starting
// states the tests of that making go through, each with every way of
// publishWays() (faulty_files.h).
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace qbtest {

struct NameStart {
  const char* what;
  bool linked;  // the name is a symbolic link: the file is made where it leads
  bool empty;   // an empty file stands where the file is to be made

  // Sets the state up at `name`; a link there leads to `linkTarget`, given
  // as the link holds it (a relative one counts from the name's folder, so
  // give it from a working directory that is that folder).
  void make(const std::string& name, const std::string& linkTarget) const {
    if (empty) writeFile(linked ? linkTarget : name, "");
    if (linked) require(::symlink(linkTarget.c_str(), name.c_str()) == 0, "no link at " + name);
  }
  // Where the file is to be made.
  const std::string& at(const std::string& name, const std::string& linkTarget) const {
    return linked ? linkTarget : name;
  }
};

inline const std::vector<NameStart>& nameStarts() {
  static const std::vector<NameStart> starts = {
      {"nothing there", false, false},
      {"an empty file", false, true},
      {"a link to a missing file", true, false},
      {"a link to an empty file", true, true},
  };
  return starts;
}

}  // namespace qbtest
