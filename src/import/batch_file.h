// The second half of SC09: the batch look-up file "batch.txt", one line per
// `core` row in record order, six fields each closed by "|":
//
//   <source>|<PY>|<VL>|<BP>|<first author>|<NR>|
//
// source: SO lower-cased, or J9 lower-cased when SO holds an "&" (also a
// blank J9); first author: AU of the record's first `au` row in index order
// (au indexed on NR into nr.ntx, made anew), every "," removed, lower-cased,
// empty without one. Only a-z/A-Z change case; each value loses its
// trailing blanks only. Nothing is escaped: a "|" inside a value stands as
// it is and adds fields to its line.
//
// The file is the alternate file: CR LF before each line, nothing after the
// last but the closing 0x1A (an empty `core` gives the single byte 0x1A).
//
// Entry: nothing open, area 1 current (after the first half's clear-all).
// Exit: core open in area 1, au with its order in area 2, the alternate
// file closed; the clear-all sequence follows.
#pragma once

namespace qb {

class Runtime;
class Procedure;

void batchFile(Runtime& rt, Procedure& p);

}  // namespace qb
