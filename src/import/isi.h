// The record import's driver ISI: the notes screen, the test for the export
// "data.txt" with its retry prompt (the only way out besides the file turning
// up is the answer "n" or "N", after which ISI runs the clear-all sequence and
// returns at once with Console still on and no file touched), the processing
// message with console output switched off, and then the import's stages in
// their fixed order: the normalization into "data2.txt", GENERATE, the text
// import into `data`, pass 1 (`core`), pass 2 (core's joined fields, au, af,
// em). Each stage ends with the clear-all sequence, so ISI returns with no
// table open, area 1 current, no named variables and GETLIST empty.
#pragma once

#include <string>
#include <vector>

namespace qb {

class Runtime;

void ISI(Runtime& rt);

// The 15 lines of the notes screen, one QOUT each.
const std::vector<std::string>& importNotesLines();

// Whether "data.txt" is in the working directory as a plain, visible file
// (a directory or a hidden entry of that name counts as missing).
bool dataFileExists(Runtime& rt);

}  // namespace qb
