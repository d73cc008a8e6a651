// The first half of SC09: the table `wc10` of the 224 subject categories of
// the fixed category list (SC C 60, the name; NUMBER N 6, the count) and the
// category vector file "wc10.vec".
//
// The structure table "temp" is made anew with the two rows of wc10 (sc c
// 60, number n 6; FIELD_DEC blank) and stays on disk; wc10 gets one row per
// name in list order and is indexed on SC into sc.ntx. Each row of `wc`
// counts into the category its WC names as a whole (letter case aside): WC
// without trailing blanks, upper-cased, sought as a whole key. A piece that
// only begins a longer name, an empty piece, a piece that begins with a
// blank and a name outside the list count nowhere. A row nothing counted
// into keeps NUMBER blank; a count beyond six digits is the field's data
// width error.
//
// "wc10.vec" (the alternate file): CR LF "*Vertices 224", then CR LF and
// the count of each row in list order (digits only, "0" when none), then
// CR LF and the closing 0x1A.
//
// Entry: nothing open, area 1 current (ISI has run the clear-all
// sequence). Exit: wc10 open in area 1 in record order, wc in area 2, the
// alternate file closed; the clear-all sequence follows.
#pragma once

#include <span>
#include <string_view>

namespace qb {

class Runtime;
class Procedure;

// The fixed category list, in its order: upper case, distinct, in ascending
// byte order also when each is padded with blanks to 60 characters.
std::span<const std::string_view> fixedCategoryList();

void categoryVector(Runtime& rt, Procedure& p);

}  // namespace qb
