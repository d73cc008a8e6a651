// The country of every row of an address table (`cs`, or `rp` with its
// reprint rule), derived from the row's address text CS:
//   1. COUNTRY := the text of CS after its last "," with leading blanks
//      removed (the whole CS when it has no ","), its first 80 characters;
//   2. (reprints) a part that names neither "(reprint" nor
//      "(corresponding author)" gets a blank COUNTRY: only the reprint
//      author's own part names the country;
//   3. a final "." leaves COUNTRY, and (addresses) CS;
//   4. a COUNTRY that contains "USA" becomes "USA", and so does one whose
//      third character is a blank followed by a number above 0 (a US state
//      code and its ZIP code, "CA 94305"); a country of two letters has
//      blanks there and stays.
// A reprint part has already lost its final "." when it was stored, so CS
// of `rp` is left as it is. Runs over every row of the table in the current
// area, in natural order; leaves the area at its end.
#pragma once

namespace qb {

class Runtime;

enum class CountryRows { Addresses, Reprints };

void applyCountryRule(Runtime& rt, CountryRows rows);

}  // namespace qb
