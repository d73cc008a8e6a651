// The scratch folder of a fuzz target: one per process, made at the first
// call under the temporary folder (TMPDIR when set), and removed with all it
// holds when the process ends normally (the replay's end, or libFuzzer's).
// A process that dies on a finding leaves it for a look.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qbfuzz {

namespace detail {
inline std::string& scratchPath() {
  static std::string path;
  return path;
}
}  // namespace detail

// The folder's path; `stem` names it ("qb-fuzz-dbf" gives qb-fuzz-dbf-XXXXXX).
inline const std::string& scratchFolder(const char* stem) {
  std::string& dir = detail::scratchPath();
  if (dir.empty()) {
    std::string made = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!::mkdtemp(made.data())) {
      std::fprintf(stderr, "%s: no scratch folder\n", stem);
      std::abort();
    }
    dir = made;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(detail::scratchPath(), ec);
    });
  }
  return dir;
}

}  // namespace qbfuzz
