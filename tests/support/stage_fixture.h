// Shared fixture of the tests that run one stage in-process (the map's, and
// some of the import's): a scratch working directory, a fresh runtime
// running a procedure "MAIN" (whose named variables the stages create), and
// an error handler that records every error and answers from a script (R
// retry, D default, Q quit; when the script is empty: Default where the
// error allows it, else Quit).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/calls.h"
#include "console/errors.h"
#include "console/runtime.h"
#include "support/dbf_file.h"
#include "support/test_support.h"
#include "tables/work_areas.h"

namespace qbtest {

class StageTest : public ::testing::Test {
 protected:
  Scratch dir;
  InDir in{dir.path()};
  qb::Runtime rt;
  std::unique_ptr<qb::Procedure> proc{new qb::Procedure(rt, "MAIN", "driver")};
  std::vector<qb::ErrorRecord> errors;
  std::string answers;

  StageTest() {
    rt.vars.setPublic(rt.GETLIST, qb::Value::list());
    rt.errorHandler = [this](qb::Runtime& r, qb::ErrorRecord& e) -> qb::Value {
      errors.push_back(e);
      char a = e.canDefault ? 'D' : 'Q';
      if (!answers.empty()) {
        a = answers[0];
        answers.erase(0, 1);
      }
      if (a == 'R') return qb::Value(true);
      if (a == 'Q') r.quitRequested = true;
      return qb::Value(false);
    };
  }
  ~StageTest() override { proc.reset(); }

  qb::Procedure& p() { return *proc; }
  DbfFile table(const std::string& name) { return readDbf(dir.file(name + ".dbf")); }
  std::string file(const std::string& name) { return dir.read(name); }
  // The alias of the table open in work area n ("" when empty).
  std::string aliasIn(int n) {
    qb::WorkArea& a = qb::areas(rt).area(uint16_t(n));
    return a.used() ? a.alias : std::string();
  }
  std::vector<std::string> errorCodes() const {
    std::vector<std::string> out;
    for (const qb::ErrorRecord& e : errors)
      out.push_back(e.subsystem + "/" + std::to_string(e.subCode) + " " + e.description + " " +
                    (e.fileName.empty() ? e.operation : e.fileName));
    return out;
  }
};

// The category table of the import: NR C 8, WC C 60, WCNR N 6.
inline const std::vector<DbfField> kWcFields = {{"NR", 'C', 8, 0}, {"WC", 'C', 60, 0}, {"WCNR", 'N', 6, 0}};

}  // namespace qbtest
