// The abstract file "abstract.txt": one line per `core` row whose abstract
// has text, in record order,
//
//   <NR as stored, 8 characters>| <abstract>
//
// the abstract being AB with every "||| " removed (one pass) and its
// trailing blanks cut. The lines go by line output to the print file
// "temp.txt" (the staging file: CR LF before each line, nothing after the
// last, no 0x1A), which is then copied in 512-byte blocks into
// "abstract.txt" without its first two bytes: the lines joined by CR LF,
// no line end before the first or after the last; both files empty when no
// abstract has text. The copy is a FileCopy: a staging file that cannot be
// opened or read and an "abstract.txt" that cannot be created or written
// raise their errors; given up (Default), the result is false and
// "abstract.txt" is left empty.
//
// Runs inside ISI after the citation keys: starts with a close-all, leaves
// `core` open in work area 1, the print file closed and Printer off; ISI
// runs the clear-all sequence after it, or ends the import when the copy was
// given up.
#pragma once

namespace qb {

class Runtime;
class Procedure;

bool abstractFile(Runtime& rt, Procedure& p);

}  // namespace qb
