// The reprint addresses of the address pass (pass 3), into `rp` (the
// structure of `cs`, open in work area 6).
//
// reprintStep: with `data` (area 1) on an RP tag line, reads the reprint
// text: the tag line and the continuation lines below it, a line broken at
// a block edge joined back as the export had it (joinLine), the block
// marker gone. The text is split at every ";" into parts: a part ends before
// the ";", and the next starts two characters after it (the blank of the
// export's "; " is skipped whatever it is). Each part, without trailing
// blanks and without a final ".", gets a row when it has text (its first
// byte above a blank): NR the record key (ISI's VNR), CSNR the part's number
// (every part counts, stored or not, from 1 in each RP block), CS the part.
// Returns with area 1 selected and `data` on the first line after the RP
// block.
//
// reprintCountries: after the walk, the countries of every `rp` row
// (applyCountryRule for reprints); leaves area 6 selected.
#pragma once

namespace qb {

class Runtime;
class FieldView;

void reprintStep(Runtime& rt, const FieldView& fieldn, const FieldView& data);
void reprintCountries(Runtime& rt);

}  // namespace qb
