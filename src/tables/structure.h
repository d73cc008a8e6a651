// Structure tables and table creation: the structure-extended table (one
// StructRow per field: FIELD_NAME C 10, FIELD_TYPE C 1, FIELD_LEN N 3,
// FIELD_DEC N 3), DBCREATE from field definitions with its normalisation
// rules (names, type letters, the long-character rule, L/D/M lengths),
// __DBCREATE (empty, or from the rows of a structure table), __DBCOPYXSTRUCT,
// __DBCOPYSTRUCT and DBSTRUCT, and the append of a structure row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/value.h"
#include "tables/dbf_table.h"

namespace qb {

class Runtime;

// One field definition: name, type text, length, decimals.
struct FieldDef {
  std::string name;
  std::string type;
  int64_t length = 0;
  int64_t decimals = 0;
};

// The creation under DBCREATE and COPY TO: the definitions normalised into
// fields (DBCMD/1014 "Argument error" for an unknown type letter or a
// numeric field over 255), then the table file created, open exclusively and
// in no work area. Null when it failed (an empty name or a record over 65535
// bytes fails without a message; a name that the file would keep for two
// fields is DbfTable::create's create error). No file is touched before the
// whole structure is known to be good.
std::unique_ptr<DbfTable> createFromDefs(Runtime& rt, const std::string& file, const std::vector<FieldDef>& defs,
                                         const TableOptions& options = {});

// keepOpen: absent -> created in the lowest free area and closed again;
// false -> left open in the current area (closing what it held); true -> left
// open in the lowest free area, which becomes current. `options.create`: what
// a file that stands at the name meets (CreateMode::IfAbsent: the creation
// fails quietly, and false is returned). A table left open keeps `options`
// (its text among them); the options are not in the file, so a table closed
// keeps none of them: whoever opens it again gives its own.
// __DBCOPYSTRUCT's and __DBCOPYXSTRUCT's tables are made with the defaults
// (the structure rows hold field names).
bool DBCREATE(Runtime& rt, const std::string& file, const std::vector<FieldDef>& defs,
              std::optional<bool> keepOpen = {}, const std::optional<std::string>& alias = {},
              const TableOptions& options = {});
// Without a source: an empty structure-extended table open in the current
// area. With a source: the table made from the source's rows (the source is
// opened with the default options, the new table made with `options`).
bool __DBCREATE(Runtime& rt, const std::string& file, const std::string& source = {}, bool newArea = false,
                const std::optional<std::string>& alias = {}, const TableOptions& options = {});
bool __DBCOPYXSTRUCT(Runtime& rt, const std::string& file);
void __DBCOPYSTRUCT(Runtime& rt, const std::string& file, const std::vector<std::string>& names = {});
std::vector<FieldDef> DBSTRUCT(Runtime& rt);

// Appends a row to the structure-extended table of the current area with
// FIELD_NAME, FIELD_TYPE and FIELD_LEN; FIELD_DEC stays blank (read as 0).
void appendStructRow(Runtime& rt, const char* name, const char* type, int length);

}  // namespace qb
