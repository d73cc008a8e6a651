// MAIN's second stage: the category portfolio on the base map. Copies the
// user's base map `cosmap` (fields SC, NUMBER, X, Y, CLUSTER, any others
// carried along; opened for reading only, so that a base map without write
// permission serves, and never written) into the portfolio `wc19`: the base
// map's fields and rows, deleted rows included, every NUMBER 0, plus
// LABEL C 60 = TRIM(SC). Reads the counts back from "temp.txt" through the
// table `lines` (one cleaned line each) into `sc` (cleaned category name,
// count text) and adds each count to NUMBER of the `wc19` row whose
// UPPER(SC) is that whole name (compared on the key's width: a longer name
// matches on its first bytes, a shorter one never matches a longer category
// name, the empty name nothing), so names that clean to one category add up.
//
// A cleaned name: the count line without "," and "&", upper case (a-z only),
// trailing blanks cut, every two blanks made one in a single pass.
//
// Work tables left on disk: `temp2`, `wc19a` (the portfolio before the
// look-up), `temp3`, `lines`, `sc`; the index file sc.ntx (key "upper(sc)"
// over `wc19`).
//
// Entry: work area 1 current, holding `wc`; areas 2 and 3 empty. Exit: area
// 1 current with `wc19` in natural order at its first record; area 2 holds
// `lines`, area 3 `sc`, both at end of file.
#pragma once

namespace qb {

class Runtime;
class Procedure;

void categoryPortfolio(Runtime& rt, Procedure& p);

}  // namespace qb
