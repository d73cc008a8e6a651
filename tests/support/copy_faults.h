// The ways a copy of one file into another can fail, for the tests of the
// copy itself and of the stages that make one: each fault with the error it
// raises and what it leaves of the target after Default.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "console/errors.h"
#include "support/faulty_files.h"
#include "support/test_support.h"

namespace qbtest {

// What a target holds before the copy, so that "left as it was" shows.
inline const std::string kOlderCopy = "a copy of an earlier run";

struct CopyFault {
  std::string name;
  FaultyFiles::Fault fault;
  int subCode;
  const char* file;  // the file the error names
  int osCode;
  enum class After { AsItWas, Absent, Empty } afterDefault;  // the target
};

// The failures of a copy of `source` into `target` (both literals): the
// source cannot be opened or is in use, a read of it fails (its `readNth`),
// the target cannot be created, the disk fills in a write to it (its
// `writeNth`, after `moves` bytes of that write went out).
inline std::vector<CopyFault> copyFaults(const char* source, const char* target, int readNth, int writeNth,
                                         int64_t moves) {
  using After = CopyFault::After;
  return {
      {"the source cannot be opened", {FaultyFiles::Open, source, 1, EACCES}, 1001, source, 5, After::AsItWas},
      {"the source is in use", {FaultyFiles::Open, source, 1, EAGAIN}, 1001, source, 32, After::AsItWas},
      {"a read of the source fails", {FaultyFiles::Read, source, readNth, EIO}, 1010, source, 30, After::Empty},
      {"the target cannot be created", {FaultyFiles::Create, target, 1, ENOSPC}, 1004, target, 39, After::Absent},
      {"the disk fills in a write", {FaultyFiles::Write, target, writeNth, ENOSPC, false, moves}, 1011, target, 39,
       After::Empty},
  };
}

// The one error reported: the fault's, with Retry and Default.
inline void expectCopyError(const std::vector<qb::ErrorRecord>& errors, const CopyFault& c) {
  ASSERT_EQ(errors.size(), 1u);
  const qb::ErrorRecord& e = errors[0];
  EXPECT_EQ(e.subsystem, "SDF");
  EXPECT_EQ(e.subCode, c.subCode);
  EXPECT_EQ(e.fileName, c.file);
  EXPECT_EQ(e.osCode, c.osCode);
  EXPECT_TRUE(e.canRetry && e.canDefault);
}

// The target afterwards: `whole` after Retry; after Default as the fault
// says, never a part of the copy.
inline void expectTarget(const Scratch& dir, const std::string& target, const CopyFault& c, bool retried,
                         const std::string& whole) {
  if (retried) {
    EXPECT_TRUE(dir.read(target) == whole) << target << " is not the whole copy";
  } else if (c.afterDefault == CopyFault::After::AsItWas) {
    EXPECT_EQ(dir.read(target), kOlderCopy);
  } else if (c.afterDefault == CopyFault::After::Absent) {
    EXPECT_FALSE(dir.exists(target));
  } else {
    EXPECT_EQ(dir.read(target), "");
  }
}

}  // namespace qbtest
