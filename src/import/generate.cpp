/*
 * Holds the field layouts of the import tables and builds every table from them through the
 * structure table "temp". GENERATE handles one group at a time. It appends the group's rows to
 * temp, then erases and recreates each table named by the group from temp, then empties temp
 * before the next group. Tables within one group share one layout, and only the `data` group
 * carries extra creation options.
 */
#include "import/generate.h"

#include "console/calls.h"
#include "console/file_access.h"
#include "console/runtime.h"
#include "tables/structure.h"
#include "tables/work_areas.h"

namespace qb {

// Built once on first use. The list fields (de, wc, id) take kCoreListWidth, which other passes
// use when fitting list pieces.
const std::vector<StructRowDef>& coreStructure() {
  static const std::vector<StructRowDef> rows = {
      {"nr", 'c', 8},     {"ti", 'c', 254},   {"so", 'c', 154},  {"se", 'c', 154},   {"la", 'c', 10},
      {"dt", 'c', 50},    {"ab", 'm', 0},     {"sn", 'c', 15},   {"pu", 'c', 50},    {"tc", 'n', 6},
      {"bp", 'c', 10},    {"ep", 'c', 10},    {"pg", 'c', 3},    {"j9", 'c', 40},    {"py", 'c', 10},
      {"pd", 'c', 10},    {"vl", 'c', 10},    {"is", 'c', 5},    {"doi", 'c', 90},   {"ut", 'c', 30},
      {"pmid", 'c', 10},  {"rp", 'c', 254}, {"de", 'c', kCoreListWidth}, {"nref", 'n', 5}, {"wc", 'c', kCoreListWidth},
      {"sc", 'c', 254},   {"id", 'c', kCoreListWidth}, {"fu", 'c', 254}, {"fu_long", 'm', 0}, {"fx", 'c', 254},
      {"fx_long", 'm', 0}, {"z9", 'n', 6},    {"u1", 'n', 6},    {"u2", 'n', 6},     {"ga", 'c', 10},
      {"cr", 'c', 80},
  };
  return rows;
}

const std::vector<StructGroup>& importStructureGroups() {
  static const std::vector<StructGroup> groups = {
      {{{"data", 'c', 210}, {"fieldn", 'c', 3}}, {"data"}, kDataTable},
      {{{"nr", 'c', 8}, {"au", 'c', 80}, {"aunr", 'n', 4}}, {"au", "af", "em"}},
      {{{"nr", 'c', 8}, {"csnr", 'n', 6}, {"cs", 'c', 254}, {"country", 'c', 80}}, {"cs"}},
      {{{"nr", 'c', 8},
        {"cr", 'c', 254},
        {"rau", 'c', 254},
        {"rpy", 'n', 5},
        {"journalcr", 'c', 40},
        {"doi", 'c', 120}},
       {"cr"}},
      {coreStructure(), {"core"}},
      {{{"nr", 'c', 8}, {"afnr", 'n', 6}, {"csnr", 'n', 6}}, {"csau"}},
  };
  return groups;
}

void GENERATE(Runtime& rt) {
  Procedure p(rt, "GENERATE", "generate");
  const Symbol FIELD_NAME = rt.sym("FIELD_NAME");
  const Symbol FIELD_TYPE = rt.sym("FIELD_TYPE");
  const Symbol FIELD_LEN = rt.sym("FIELD_LEN");

  // 1. An empty structure table, open in the current area.
  QB_LINE(p);
  FERASE(rt, "temp.dbf");
  __DBCREATE(rt, "temp");

  // 2. Each group: its rows into temp, its tables from temp, temp emptied.
  const auto& groups = importStructureGroups();
  for (size_t g = 0; g < groups.size(); ++g) {
    QB_LINE(p);
    for (const StructRowDef& row : groups[g].rows) {
      DBAPPEND(rt);
      putFieldByName(rt, FIELD_NAME, Value(row.name));
      putFieldByName(rt, FIELD_TYPE, Value(std::string(1, row.type)));
      // Memo rows have width 0 and leave FIELD_LEN blank.
      if (row.width > 0) putFieldByName(rt, FIELD_LEN, Value(row.width));
    }
    for (const std::string& table : groups[g].tables) {
      QB_LINE(p);
      FERASE(rt, table + ".dbf");
      __DBCREATE(rt, table, "temp", false, {}, groups[g].options);
    }
    // After the last group temp is not reopened, and FERASE below removes it. Between groups, temp
    // is reopened because creating a table leaves that table open. Deleting and packing its rows
    // keeps one group's fields out of the next.
    if (g + 1 < groups.size()) {
      QB_LINE(p);
      DBUSEAREA(rt, false, "temp");
      DBEVAL(rt, [&] { DBDELETE(rt); });
      __DBPACK(rt);
    }
  }

  // 3. temp erased (it is closed: the last table made is open), clear-all.
  QB_LINE(p);
  FERASE(rt, "temp.dbf");
  clearAll(rt);
}

}  // namespace qb
