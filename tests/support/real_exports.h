// The real exports beside the project (../shared/data/wos). A test that needs
// them skips when they are absent, except under CI (CI=true), where their
// absence fails it: CI must never pass by skipping the tests on real input.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qbtest {

inline const std::string& realExportFolder() {
  static const std::string folder = std::string(QB_SHARED_DATA) + "/wos/";
  return folder;
}

inline bool realExportsRequired() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

}  // namespace qbtest

// Skips the calling test when `path` (a file or folder) is missing; under CI
// fails it instead.
#define QB_NEED_REAL_EXPORT(path)                                                 \
  do {                                                                            \
    if (!std::filesystem::exists(path)) {                                         \
      if (qbtest::realExportsRequired()) FAIL() << "real export missing: " << (path); \
      GTEST_SKIP() << "no " << (path);                                            \
    }                                                                             \
  } while (0)
