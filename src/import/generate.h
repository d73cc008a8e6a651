// GENERATE: creates the import's tables empty, each from the rows of the
// structure table `temp` (FIELD_NAME, FIELD_TYPE, FIELD_LEN; names and type
// letters written in lower case, memo rows without a width):
//   data            DATA C 210, FIELDN C 3
//   au, af, em      NR C 8, AU C 80, AUNR N 4
//   cs              NR C 8, CSNR N 6, CS C 254, COUNTRY C 80
//   cr              NR C 8, CR C 254, RAU C 254, RPY N 5, JOURNALCR C 40, DOI C 120
//   core            the 36 fields of coreStructure() (memo file core.dbt)
//   csau            NR C 8, AFNR N 6, CSNR N 6
// Every table file is erased and made anew; `temp` is emptied between the
// groups and erased at the end. Ends with the clear-all sequence: no table
// open, area 1 current, no named variables.
//
// The tables hold the export's UTF-8 text (the default TableOptions), except
// `data`: it holds the lines of the normalized export, broken at blocks of
// bytes, as bytes; it is made and every time opened with kDataTable.
#pragma once

#include <string>
#include <vector>

#include "tables/dbf_table.h"

namespace qb {

class Runtime;

// The width of core's list fields DE, ID and WC: core keeps the whole
// pieces of a keyword or category list that fit in it (wholePieces), and a
// longer list goes whole to the splits (WholeLists).
inline constexpr int kCoreListWidth = 254;

// How `data` is made and opened: its fields hold bytes.
inline constexpr TableOptions kDataTable{.text = TextCut::Bytes};

// One row of a structure table as GENERATE writes it: width 0 for a memo row
// (the creation makes it 10).
struct StructRowDef {
  const char* name;
  char type;
  int width;
};

struct StructGroup {
  std::vector<StructRowDef> rows;
  std::vector<std::string> tables;
  TableOptions options = {};  // what the tables are made with
};

// The groups in the order GENERATE makes them.
const std::vector<StructGroup>& importStructureGroups();
// The fields of `core`, in order.
const std::vector<StructRowDef>& coreStructure();

void GENERATE(Runtime& rt);

}  // namespace qb
