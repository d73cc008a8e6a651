// The tag lines of the normalized export and the record table.
//
// importDataLines: "data2.txt" into the table `data` (emptied first), one
// row per CR LF line, in line order: FIELDN the line's first three
// characters (a two-letter tag and a blank, or three blanks on a
// continuation line), DATA the rest of the line, blank-filled to 210: the
// line's bytes as they stand (every line fits). The rows are written whole,
// once. A read of "data2.txt" that fails part way leaves the lines before
// it; passed over with "Default", the run goes on with part of the set, so
// its results row is not stored (ResultsInput, console/default_error.h).
// Leaves `data` open in area 1 at its top.
//
// recordTablePass (pass 1): one row of `core` per record of `data`, in
// record order, with the record key in NR ("n" and the record's ordinal, the
// first record being the one findFirstRecord finds) and the one-line fields
// of the record's tags (the last line of a tag wins). The text of a tag line
// is the line as the export had it: the pieces that the normalization broke
// off at block edges are joined back (readWholeLine) before any cut, so the
// same export gives the same row whatever its line ends; other continuation
// lines are not read.
//   LA DT PY SN PU BP EP PG J9 PD VL IS UT PM(->PMID)  the text, cut by the field
//   RP            the text's first 254 characters
//   DE            the list's whole pieces that fit in 254 (wholePieces;
//                 pass 2 joins DE's continuation lines and writes DE again)
//   TC Z9 U1 U2   VAL of the text        NR(->NREF)   VAL of the trimmed text
//   GA DI(->DOI)  the text without trailing blanks, cut by the field
// A number too wide for its field raises the data width error. Leaves `data`
// (area 1) and `core` (area 2) open; the caller runs the clear-all sequence.
// Returns whether the export held a record: a row was made for a record
// that a "PT " line begins. False when no row was made, and when the one row
// made stands for the lines after a first line whose tag only holds "PT"
// (the header line "PT<TAB>AU<TAB>..." of a tab-delimited export); every
// later record begins at a "PT " line.
#pragma once

namespace qb {

class Runtime;
class Procedure;

void importDataLines(Runtime& rt, Procedure& p);
bool recordTablePass(Runtime& rt, Procedure& p);

}  // namespace qb
