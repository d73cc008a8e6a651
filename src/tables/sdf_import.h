// Text import into tables (APPEND FROM ... SDF): every CR LF line of a text
// file becomes one new record of the current table, cut into its fields at
// fixed offsets by their widths (see sdf_lines.h for how lines are cut).
#pragma once

#include <string>

namespace qb {

class Runtime;

// With `exportFlag` false: appends the lines of `file` (".txt" added when it
// has no extension). True when the import ran.
bool __DBSDF(Runtime& rt, bool exportFlag, const std::string& file);

}  // namespace qb
