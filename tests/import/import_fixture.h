// The import's stages run in-process on an export in a scratch working
// directory, in the driver's order with the steps that end them (all of them,
// or those up to one stage).
// Every error is recorded and answered with Default (or ends the run when
// the error has no Default).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/errors.h"
#include "console/runtime.h"
#include "import/import_stages.h"
#include "support/table_file.h"
#include "support/test_support.h"

namespace qbtest {

// The lines joined, each ended by `eol`.
inline std::string exportLines(std::initializer_list<std::string> lines, const std::string& eol = "\n") {
  std::string out;
  for (const std::string& l : lines) out += l + eol;
  return out;
}

// The text of a line as a DATA field holds it: blank-filled to 210.
inline std::string filled(const std::string& text, size_t width = 210) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

// A text of exactly n characters made of numbered words ("w0 w1 ..."),
// never ending in a blank.
inline std::string words(size_t n, const std::string& stem = "w") {
  std::string s;
  for (int i = 0; s.size() < n; ++i) {
    if (!s.empty()) s += ' ';
    s += stem;
    s += std::to_string(i);
  }
  s.resize(n);
  if (s.back() == ' ') s.back() = 'x';
  return s;
}

struct ImportRun {
  Scratch dir;
  InDir in{dir.path()};
  StderrCapture err;  // the run's standard error
  qb::Runtime rt;
  std::vector<qb::ErrorRecord> errors;

  ImportRun() {
    rt.vars.setPublic(rt.GETLIST, qb::Value::list());
    rt.stderrFd = err.fd();
    rt.errorHandler = [this](qb::Runtime&, qb::ErrorRecord& e) -> qb::Value {
      errors.push_back(e);
      if (!e.canDefault) throw qb::Unwind{};
      return qb::Value(false);
    };
  }

  // The import's stages through `last` (all of them by default) on
  // `exportBytes` as "data.txt".
  void run(const std::string& exportBytes, std::optional<qb::ImportStage> last = {}) {
    dir.write("data.txt", exportBytes);
    runStages(last);
  }
  bool runStages(std::optional<qb::ImportStage> last = {}) {
    qb::Procedure p(rt, "ISI", "import");
    return qb::runImportStages(rt, p, last);
  }
  TableFile table(const std::string& name) const { return TableFile::load(dir.file(name)); }
};

}  // namespace qbtest
