// The default error handler DEFERROR, installed by ERRORSYS, with
// ERRORMESSAGE and the error box ALERT.
//
// DEFERROR's box is answered "Quit" when the keyboard input has ended while
// it waits (keys typed ahead answer it first): nobody is left to choose, and
// the run must not end as if it had succeeded. So the error's report goes to
// standard error and the exit code is 1. A break signal at the box still
// cancels the run.
#pragma once

#include <string>
#include <vector>

#include "console/errors.h"

namespace qb {

class Runtime;

void ERRORSYS(Runtime& rt);
Value DEFERROR(Runtime& rt, ErrorRecord& e);
std::string ERRORMESSAGE(const ErrorRecord& e);

// What the end of the keyboard input means to ALERT: the console's close (a
// cancel, as at any key wait), or an answer of its own, InputEnded, for the
// caller to decide.
enum class AtInputEnd { Cancel, Answer };
constexpr int InputEnded = -1;
// Shows the box; returns the chosen option's number (1 for the first), 0 for
// Esc, or InputEnded (with AtInputEnd::Answer).
int ALERT(Runtime& rt, const std::string& message, const std::vector<std::string>& options,
          AtInputEnd atEnd = AtInputEnd::Cancel);

}  // namespace qb
