// The default error handler DEFERROR, installed by ERRORSYS, with
// ERRORMESSAGE, the error box ALERT, the error's report that "Quit" writes,
// and the end of a run whose work was given up.
//
// DEFERROR's box is answered "Quit" when the keyboard input has ended while
// it waits (keys typed ahead answer it first): nobody is left to choose, and
// the run must not end as if it had succeeded. So the error's report goes to
// standard error and the exit code is 1. A break signal at the box still
// cancels the run.
//
// "Default" at the box lets the operation fail and the run go on without
// what failed: DEFERROR keeps the error's line (the report's first line,
// errorLine) in Runtime::passedOver, which the shut-down lists on standard
// error; a run that reaches its end after one exits 1. An error whose
// Default gives up the raiser's work (ErrorRecord::defaultGivesUp) is not
// kept: the raiser fails the run with its report (reportGivenUp). An error
// passed over while a ResultsInput guard is alive is also kept as the
// reason the run's results row is not stored (Runtime::resultsInputFailed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/errors.h"

namespace qb {

class Runtime;

void ERRORSYS(Runtime& rt);
Value DEFERROR(Runtime& rt, ErrorRecord& e);
std::string ERRORMESSAGE(const ErrorRecord& e);

// The error's line: the message, then a blank and "(DOS Error n)" when the
// error has an operating-system code.
std::string errorLine(const ErrorRecord& e);

// The error's report as "Quit" writes it to standard error: CR LF and the
// message, then a blank and "(DOS Error n)" when the error has an
// operating-system code; then, for each call level from `fromLevel` outward,
// CR LF and "Called from <name>(<line>)  "; nothing after the last. At
// DEFERROR's box the first caller is level 2 (level 0 is DEFERROR, level 1
// the handler block): the operation that raised the error. A raiser that
// reports once the handler has returned starts at level 0.
std::string errorReport(Runtime& rt, const ErrorRecord& e, size_t fromLevel);

// A run whose work was given up (the import, or the copy of its counts) goes
// on to its normal end, but as a failure: `why` goes to standard error and
// the error level becomes 1, so that the exit code is 1. `why` has the
// report's shape: CR LF first, no line end after its last line.
void reportGivenUp(Runtime& rt, std::string_view why);

// While alive, the run is making something its results row is computed
// from: the lines of the export, the category counts and the portfolio on
// the base map, the similarity table and the indicators' own indexes and
// passes. An error passed over with "Default" meanwhile means the row's
// values rest on a step that failed, so the row is not stored. A step is
// guarded where such an error lets the run go on to its row; outputs the
// row does not read (the map files, the vectors, the batch file, the author
// tables and indexes ...) are made outside any guard: an error passed over
// there fails the run but leaves the row standing. Guards nest.
class ResultsInput {
 public:
  explicit ResultsInput(Runtime& rt);
  ~ResultsInput();
  ResultsInput(const ResultsInput&) = delete;
  ResultsInput& operator=(const ResultsInput&) = delete;

 private:
  Runtime& rt_;
};

// What the end of the keyboard input means to ALERT: what it means at any
// key wait (keyboard.h), or an answer of its own, InputEnded, for the caller
// to decide.
enum class AtInputEnd { KeyWait, Answer };
constexpr int InputEnded = -1;
// Shows the box; returns the chosen option's number (1 for the first), 0 for
// Esc, or InputEnded (with AtInputEnd::Answer).
int ALERT(Runtime& rt, const std::string& message, const std::vector<std::string>& options,
          AtInputEnd atEnd = AtInputEnd::KeyWait);

}  // namespace qb
