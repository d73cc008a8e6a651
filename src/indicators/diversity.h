// The diversity computation of the indicator run: Gini, Shannon (bits) with
// its maximum log2 S and their ratio, variety, the category numbers, the
// Stirling-Rao diversity over the full similarity matrix, Simpson,
// disparity, DIV, DIV* and "True diversity", stored into the run record.
//
// Entry state (set up by DIVERS19B): area 2 current with the portfolio wc19
// ordered by NUMBER (order i2); area 1 holding the similarity table cosine at
// its first record; area 5 holding the results table on the new run record.
// Exit: area 5 current; area 1 ordered by DESCRIPT (order i1); area 2 in
// record order.
//
// Every working value is a named variable of the running procedure, read
// field-first like any bare name; divisions by zero give 0 through the error
// handler; every value stored in a field is read back rounded where a later
// step uses it.
//
// Two things differ from a plain reading of the algorithm, both so that a
// run gives sound and repeatable results:
// - a portfolio label finds its similarity row only when the whole name
//   agrees (compared over the key length of i1); an empty label, or one that
//   is only the beginning of a longer name, finds nothing;
// - the cleaning of DESCRIPT collapses every run of blanks to one blank, so
//   the cleaned names (and thus the file) do not change on a second run.
#pragma once

namespace qb {

class Runtime;

void computeDiversity(Runtime& rt);

}  // namespace qb
