// DIVERS19B: the indicator run. Shows its introduction, asks for the run's
// name, appends one run record to the results table "div_wc19.dbf" (created
// with its 14 fields, whole or not at all, only where no file stands or an
// empty one, through the structure table "temp.dbf"; one made meanwhile by a
// run sharing it through a link is opened instead), opens the similarity
// table "cosine.dbf" (area 1) and the
// portfolio "wc19.dbf" (area 2, ordered by NUMBER in "i2.ntx"), has the
// diversity computation fill the run record, shows four of its values and
// ends with the clear-all sequence.
//
// Called by MAIN only when "cosine.dbf" exists, with area 1 holding wc19;
// the results table is area 5. Records of "div_wc19.dbf" are never changed
// or removed: each run adds exactly one, appended before the computation
// but held back (PendingRow) until every value of it is stored; a run that
// ends before, or fails while closing its tables, leaves the table byte for
// byte as it was. So does a run that passed over an error with "Default" in
// a step the values are computed from (ResultsInput, default_error.h): its
// row is taken back, and standard error says so and why. A break signal is
// looked for as the row is written (at the close of the results table) and
// after the clear-all (console/cancel.h): one that came before the row was
// written takes it back. A results table cut short
// keeps its whole rows; one cut inside its header is damaged (the
// corruption error, Retry).
#pragma once

#include <string>
#include <vector>

namespace qb {

class Runtime;

void DIVERS19B(Runtime& rt);

// One row of the structure table the results table is created from.
struct ResultFieldRow {
  const char* name;  // FIELD_NAME as written (the table stores it upper case)
  const char* type;  // FIELD_TYPE as written
  int length;
  int decimals;  // -1: FIELD_DEC left blank
};
const std::vector<ResultFieldRow>& resultsStructure();

// The seven introduction lines, the name prompt, and the four result labels
// (without the padding to 54 characters).
const std::vector<std::string>& indicatorIntroLines();
inline constexpr const char* kRunNamePrompt = " Name of this run (optional)      ";
const std::vector<std::string>& resultLabels();

}  // namespace qb
