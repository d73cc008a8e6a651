// The citation keys: every `core` row gets in CR (C 80, longer keys cut)
// the record in the shape of a cited-reference entry:
//
//   <first author>, <PY>, <J9 upper-cased>, V<VL>, P<BP>
//
// each part without its trailing blanks (leading and inner blanks stay), the
// separators written whatever the parts hold. The first author is AU of the
// record's `au` row with AUNR 1, every "," removed; a record with several
// such rows (several AU tag lines) takes the last in index order, one
// without any gets an empty author.
//
// Runs inside ISI after the splits: starts with a close-all, indexes `au` on
// NR into nr.ntx (left on disk), and leaves `core` open in work area 1 and
// `au` with that order in work area 2; the next stage closes them.
#pragma once

namespace qb {

class Runtime;
class Procedure;

void citationKeys(Runtime& rt, Procedure& p);

}  // namespace qb
