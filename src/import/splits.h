// The import's keyword and category splits: the lists DE, ID and WC of
// every `core` row become one row per piece in the tables `de`, `id` and
// `wc` (record key, piece, the piece's position within the record's list),
// every piece of the record's whole list: a list that core's field holds
// only in part (its whole pieces that fit) is taken whole from `lists`,
// where pass 2 left it, and positions go on counting past what core holds.
// A position too large for its field (past 9999 in `de` or `id`) raises the
// data width error, as any number too wide for its field does.
// `de` and `id` get `au`'s structure; `wc` gets it with the piece field
// renamed WC and widened to 60 and the position field renamed WCNR and
// widened to N 6 (built through the structure table "temp", which stays on
// disk): WCNR later holds a category's count of papers, up to 999,999. `au`
// and the tables that copy it keep their N 4. sc.dbf of an earlier run is
// erased.
//
// Runs inside ISI after the cited-reference pass: starts with a close-all and
// leaves `wc` open in work area 1 and `core` in work area 2.
#pragma once

#include "import/whole_lists.h"

namespace qb {

class Runtime;

void splitsStage(Runtime& rt, const WholeLists& lists);

}  // namespace qb
