// MAIN's first stage after the import: the category counts. Reduces the
// import's table `wc` (one row per record and category) to one row per
// distinct WC value (all 60 bytes, letter case kept) whose WCNR holds the
// number of rows that carried it (WCNR is N 6 as the import makes `wc`: up
// to 999,999 papers per category; a larger count is the field's data width
// error); writes the count file "analyze.txt"; switches console output off;
// copies "analyze.txt" block by block into "temp.txt", from which the
// portfolio stage reads the counts back. The copy is a FileCopy: a failure
// to read "analyze.txt" or to write "temp.txt" raises its error, and given
// up (Default) the result is false with "temp.txt" empty, so that no count
// is ever read from a short copy, and the run has failed with the error's
// report (file_access.h).
//
// Entry: no table open, work area 1 current. Exit: `wc` open in the current
// area under the index `index1` (key: the field WC), at end of file;
// Console and Alternate off, no alternate file open.
#pragma once

namespace qb {

class Runtime;
class Procedure;

// False when the copy was given up: the run has nothing to map.
bool categoryCounts(Runtime& rt, Procedure& p);

}  // namespace qb
