// The record import's driver ISI: the notes screen, the test for the export
// "data.txt" with its retry prompt (the only way out besides the file turning
// up is the answer "n" or "N"), the processing message with console output
// switched off, and then the import's stages in their fixed order
// (import_stages.h), each with the step that ends it.
//
// Returns true when the import ran: no table open, area 1 current, no named
// variables, GETLIST empty, console output off. Returns false when it was
// given up: at the retry prompt, at the error box of a copy of the import
// ("data2.txt", "abstract.txt") answered Default, or for an export with no
// record (import_stages.h). The clear-all sequence has run, console output
// is on, and the run has failed: its error level is 1 and standard error
// holds why (the prompt's "There is no file data.txt" after a CR LF, the
// copy error's report, or the no-record lines). At the prompt no file was
// touched at all; the screen keeps the prompt and the answer.
#pragma once

#include <string>
#include <vector>

namespace qb {

class Runtime;

bool ISI(Runtime& rt);

// The 15 lines of the notes screen, one QOUT each.
const std::vector<std::string>& importNotesLines();

// Whether "data.txt" is in the working directory as a plain, visible file
// (a directory or a hidden entry of that name counts as missing).
bool dataFileExists(Runtime& rt);

}  // namespace qb
