// The field assembly pass (pass 2): walks `data` record by record, the k-th
// record writing into the k-th row of `core` (whose NR is the record's key),
// and
//   - joins each TI, SO, SE, SC, WC, ID, DE, FU, FX and AB field from its tag
//     line and the continuation lines below it (joinLine) into core:
//     TI SC FU FX            the first 254 characters
//     WC ID DE               the list's whole pieces that fit in 254
//                            (wholePieces); every list is noted in
//                            `lists` (emptied first), which keeps one
//                            longer than that whole, by core row, for the
//                            splits
//     SO SE                  the joined text trimmed, its first 154 characters
//     FU_LONG FX_LONG        memo: the joined text trimmed, only for a field
//                            of more than one line
//     AB                     memo: the joined text as it stands (the last
//                            line's text keeps its blank fill to 210)
//     A second block of a tag in one record replaces the first (a memo keeps
//     an earlier block's text when the last block is one line).
//   - appends one row per AU, AF and EM line (tag line and each continuation
//     line) to au, af or em: AU the trimmed text's first 80 characters, NR the
//     record key, AUNR the line's place in its block from 1.
// The memos are stored once per record with their final text, when the
// record ends. au, af and em are emptied first; at the end af is indexed on
// AU into au.ntx. Leaves data, core, au, af, em open in areas 1 to 5 (af
// current); the caller runs the clear-all sequence.
#pragma once

#include "import/record_walk.h"  // joinLine
#include "import/whole_lists.h"

namespace qb {

class Runtime;
class Procedure;

void fieldAssemblyPass(Runtime& rt, Procedure& p, WholeLists& lists);

}  // namespace qb
