// Record transfer between tables: __DBCOPY (COPY TO: every record of the
// current table into a new table with its fields) and __DBAPP (APPEND FROM:
// every record of another table appended to the current one, fields matched
// by name), deleted records copied as deleted; a raw byte copy when the two
// structures are identical and have no memo fields.
#pragma once

#include <string>

namespace qb {

class Runtime;

bool __DBCOPY(Runtime& rt, const std::string& file);
bool __DBAPP(Runtime& rt, const std::string& file);

}  // namespace qb
