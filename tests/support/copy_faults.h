// The ways a copy of one file into another can fail, for the tests of the
// copy itself and of the stages that make one: each fault with the error it
// raises and what it leaves of the target when the copy does not complete
// (Default, or the run ending at the error box), and the ways the run can go
// on at that box.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/default_error.h"
#include "console/errors.h"
#include "console/runtime.h"
#include "platform/keycodes.h"
#include "support/fake_terminal.h"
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
  // The target after Default, and after the run ended at the box.
  enum class After { AsItWas, Absent, Empty } afterDefault;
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

// The target afterwards: `whole` after Retry; otherwise (Default, or the run
// ended at the box) as the fault says, never a part of the copy.
inline void expectTarget(const Scratch& dir, const std::string& target, const CopyFault& c, bool retried,
                         const std::string& whole) {
  if (retried) {
    EXPECT_TRUE(dir.read(target) == whole) << target << " is not the whole copy";
  } else if (c.afterDefault == CopyFault::After::AsItWas) {
    EXPECT_EQ(dir.read(target), kOlderCopy);
  } else if (c.afterDefault == CopyFault::After::Absent) {
    EXPECT_FALSE(dir.exists(target));
  } else {
    EXPECT_TRUE(dir.exists(target));
    EXPECT_EQ(dir.read(target).size(), 0u) << target << " holds a part of the copy";
  }
}

// How the run goes on at the copy's error box, which the default handler
// shows: Retry, Default, Quit, the keyboard input ending there (nobody is
// left to answer: Quit), or a break signal coming meanwhile (SIGTERM, SIGINT
// or SIGHUP: the break key, a cancel). All but Retry and Default end the run.
enum class AtBox { Retry, Default, Quit, InputEnds, Cancel };
inline const std::vector<AtBox> kAtBox = {AtBox::Retry, AtBox::Default, AtBox::Quit, AtBox::InputEnds,
                                          AtBox::Cancel};

inline std::string nameOf(AtBox a) {
  switch (a) {
    case AtBox::Retry: return "retry";
    case AtBox::Default: return "default";
    case AtBox::Quit: return "quit";
    case AtBox::InputEnds: return "the input ends at the box";
    case AtBox::Cancel: return "a break signal at the box";
  }
  return {};
}

inline bool endsRun(AtBox a) { return a != AtBox::Retry && a != AtBox::Default; }

// The console a copy's run answers its boxes on: the keys of the answers
// given, and what the run writes to standard error.
class BoxConsole : public FakeTerminal {
 public:
  void writeBeside(int, std::string_view bytes) override { stderrText.append(bytes); }
  std::string stderrText;
};

// Puts a BoxConsole in place of the runtime's console (both 25x80).
inline BoxConsole* useBoxConsole(qb::Runtime& rt) {
  auto con = std::make_unique<BoxConsole>();
  BoxConsole* raw = con.get();
  rt.device = std::move(con);
  return raw;
}

// Answers an error as the default handler does when the box gets `how`; for
// the error handler of a test whose runtime shows on `con`.
inline qb::Value answerAtBox(qb::Runtime& rt, BoxConsole& con, qb::ErrorRecord& e, AtBox how) {
  switch (how) {
    case AtBox::Retry: con.keys.push_back('r'); break;
    case AtBox::Default: con.keys.push_back('d'); break;
    case AtBox::Quit: con.keys.push_back('q'); break;
    case AtBox::InputEnds: con.keys.push_back(qb::plat::EndOfInput); break;
    case AtBox::Cancel: con.keys.push_back(qb::key::Break); break;
  }
  return qb::DEFERROR(rt, e);
}

// Runs a copy (or the stage that makes it): its result, or nothing when the
// run unwound.
template <class Copy>
std::optional<bool> unlessUnwound(Copy&& copy) {
  try {
    return bool(copy());
  } catch (const qb::Unwind&) {
    return std::nullopt;
  }
}

// How the copy ended: true after Retry (nothing on standard error), false
// after Default, unwound otherwise; with the error's report (error level 1)
// after Default, which fails the run, and after "Quit", or the report of the
// cancel (error level 0).
inline void expectEnd(const std::optional<bool>& result, AtBox how, const qb::Runtime& rt, const BoxConsole& con,
                      const CopyFault& c) {
  if (how == AtBox::Retry) {
    EXPECT_EQ(result, std::optional<bool>(true));
    EXPECT_EQ(con.stderrText, "");
    EXPECT_EQ(rt.errorLevel, 0);
    return;
  }
  if (how == AtBox::Default) {
    EXPECT_EQ(result, std::optional<bool>(false));
  } else {
    EXPECT_FALSE(result.has_value()) << "the run did not unwind";
  }
  if (how == AtBox::Cancel) {
    EXPECT_EQ(con.stderrText.rfind("\r\nCancelled at: ", 0), 0u) << con.stderrText;
    EXPECT_EQ(rt.errorLevel, 0);
  } else {
    std::string head = "\r\nError SDF/" + std::to_string(c.subCode) + "  ";
    EXPECT_EQ(con.stderrText.rfind(head, 0), 0u) << con.stderrText;
    EXPECT_EQ(rt.errorLevel, 1);
  }
}

}  // namespace qbtest
