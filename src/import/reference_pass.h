// The cited-reference pass (pass 4): walks `data` record by record, the k-th
// record keyed by the NR of the k-th row of `core`, and writes one row of
// `cr` (emptied first) per line of a CR field, the tag line and each
// continuation line, in line order:
//   NR         the record key
//   CR         the reference without its DOI part, its first 90 bytes
//   DOI        the DOI part (splitReference), its first 90 bytes; blank
//              when there is none
//   JOURNALCR  the cited source (splitReference), its first 40 bytes, cut
//              before its first run of three blanks
//   RAU        the stored CR before its first ","; blank without a ","
//   RPY        VAL of the four characters of the stored CR that start two
//              after its first ",", when greater than 0; else blank
// A row whose stored CR, trimmed, is empty or begins with a byte below 0x20
// is not kept. Each field's text is cut once (at 90 or 40, or at the
// field's width where that is narrower), as `cr` cuts a text
// (DbfTable::fieldText): at a whole UTF-8 character.
//
// The reference text is the line's text without trailing blanks. A line that
// the normalization broke at a block edge is joined back as it was exported
// (joinLine, as often as the text ends with the block marker; a marker on
// the table's last line is dropped, one before a tag line is the export's own
// text). A reference that ends with ", DOI" takes the next line
// as its DOI (one blank, the line's text without leading and trailing
// blanks) when that is a continuation line; that line gives no row of its
// own. A reference never takes a tag line: the next record's lines keep
// their keys.
//
// RAU, RPY, the JOURNALCR cut and whether a row is kept depend only on the
// row's own stored CR and JOURNALCR, so they are worked out as each row is
// appended and the rows are written once, in large runs. This gives the
// table that appending the rows, then setting those fields over every row,
// then deleting the rows without text and packing would give, without
// reading the table (the largest of the import) twice more.
//
// The record key is ISI's named variable VNR, as in every pass (RecordKeys);
// the reference and its parts are read by nothing after the pass and are
// kept as locals. When `cr` cannot be
// opened, each reference's append fails with its own error. Ends with every
// table closed and area 1 current.
#pragma once

#include <string_view>

namespace qb {

class Runtime;
class Procedure;

// One reference's parts, views into the reference text (or a literal).
struct ReferenceParts {
  // The DOI part begins at the first ", DOI" that a blank follows or that
  // ends the reference (a source such as "DOING RES" is none).
  std::string_view text;    // before that ", DOI"; the whole without one
  std::string_view doi;     // from its "DOI" to the end; empty without one
  // The cited source: the third comma-separated item (up to the next ","),
  // the second for a reference that begins with "19" or "20" when that item
  // has text; empty for fewer items. Characters read as a number only when
  // they are one as a whole: blanks, then digits only, above 0. A source
  // that is such a number (a patent's) is "PATENT"; one whose last four
  // characters are such a number standing as a word of its own, a blank
  // before its first digit (a year after a proceedings' name: "P INT C
  // 2010"), loses them, the rest trimmed; any other source stays whole ("8
  // C INT SIST AGR", "AUSTR SCHOL C 2007 M", and identifiers whose last
  // digits end a longer number or follow a letter, "-" or "/": "GAO05898",
  // "NASATP2286", "IEEE1516-2000").
  std::string_view source;
};
ReferenceParts splitReference(std::string_view reference);

void referencePass(Runtime& rt, Procedure& p);

}  // namespace qb
