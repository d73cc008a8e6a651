// The address pass (pass 3): walks `data` record by record, the k-th record
// keyed by the k-th row of `core` (ISI's named variable VNR), and writes
//   - one `cs` row per address of a C1 field (the tag line and each
//     continuation line below it): NR the record key, CSNR the address's
//     number within the record from 1 (ISI's named variable N), CS the
//     address text. A line that the normalization broke at block edges is
//     joined back first (joinLine), so an address is the line as exported.
//     When the line holds a "[", its text up to the first "]" is the
//     bracketed author list (ISI's VCSAU), which CSAU links to the record's
//     authors in `csau`, and CS is the text after that "]" (blanks removed
//     on both sides); otherwise CS is the whole line, leading blanks removed.
//   - the reprint addresses of each RP field into `rp` (reprintStep).
// Set-up: `cs` and `csau` emptied; `rp` made anew as a copy of the emptied
// `cs`; `af` indexed on AU into au8.ntx, `au` on upper(AU) into au9.ntx.
// After the walk: the countries of `rp`, then of `cs` (applyCountryRule),
// and the `cs` rows without text (their trimmed CS compares less than a
// blank: empty, or starting with a control byte) deleted and packed; their
// numbers stay with their csau rows.
//
// Work areas: 1 data, 2 core, 3 csau, 5 cs, 6 rp, 8 af (au8), 9 au (au9).
// The address text (DATAV) is the pass's own and lives in C++; VNR, N and
// VCSAU are named variables because CSAU reads and changes them. Leaves the
// tables open with `cs` current; the caller runs the end of the pass.
#pragma once

namespace qb {

class Runtime;
class Procedure;

void addressPass(Runtime& rt, Procedure& p);

}  // namespace qb
