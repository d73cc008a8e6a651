// MAIN: the run driver. Shows the introduction, runs the import and the map
// stages, the indicators when "cosine.dbf" exists, and launches the viewer or
// prints the command to run it. When the import is given up, the run ends
// right after it with the clear-all sequence: no later stage runs and no
// file is touched. So does a run whose category counts could not be copied
// for the map (the copy given up). Either way the run has failed: what gave
// up has written why to standard error and set the error level to 1 (isi.h,
// file_access.h), so the exit code is 1. The input ending at a key wait
// fails the run too (keyboard.h). A run that reaches its end exits 0, or 1
// when it passed over an error with "Default" (startup.h); the results row
// is then stored only when no such error came from a step its values are
// computed from (ResultsInput, console/default_error.h).
#pragma once

#include <string>
#include <vector>

namespace qb {

class Runtime;
class Procedure;

void MAIN(Runtime& rt);

// MAIN's work after a complete import, in its order: the category counts,
// the portfolio on the base map, the map files, console output on again, and
// DIVERS19B when "cosine.dbf" exists. Entry: no table open, work area 1
// current. Run by MAIN and by the fuzz target of these stages. False when
// the counts' copy was given up (the run has failed with the copy error's
// report): nothing after it ran.
bool mapStages(Runtime& rt, Procedure& p);

// The 43 introduction lines and the six viewer-not-found lines.
const std::vector<std::string>& introductionLines();
const std::vector<std::string>& viewerNotFoundLines();

}  // namespace qb
