// MAIN's third stage: the map files for the viewer, written from the
// portfolio `wc19` as alternate files while console output is off, and the
// five companion files that hold no data.
//
// "vos.txt" and "vos2.txt": the header "id label x y weight cluster"
// (TAB-separated, the file's first bytes), then for every `wc19` row in
// record order, deleted rows included, CR LF and six TAB-separated columns:
// the record number, LABEL, X, Y (each field as STR gives it, blanks
// trimmed), the weight LOG(NUMBER) / LOG(2) with two decimals, CLUSTER; the
// file ends with 0x1A. A row without papers weighs 0.1 in both files, and
// in "vos2.txt" its cluster is 0.
//
// Companion files: "wc19.vec" and "wc19.cls" hold 0D 0A 1A; "vos5.txt",
// "vos18.txt" and "vos18a.txt" hold 1A. "vos18a.txt" is left open as the
// alternate file (with Alternate off) for the next clear-all to close.
//
// Entry: work area 1 current with `wc19` in natural order; Console off.
// Exit: `wc19` at its first record; Alternate off.
#pragma once

namespace qb {

class Runtime;
class Procedure;

void mapFiles(Runtime& rt, Procedure& p);

}  // namespace qb
