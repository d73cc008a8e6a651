#include "map/portfolio.h"

#include <string>

#include "console/file_access.h"
#include "console/numeric.h"
#include "console/runtime.h"
#include "console/text.h"
#include "tables/index_orders.h"
#include "tables/sdf_import.h"
#include "tables/structure.h"
#include "tables/transfer.h"
#include "tables/work_areas.h"

namespace qb {

void categoryPortfolio(Runtime& rt, Procedure& p) {
  const Symbol SC = rt.sym("SC"), NUMBER = rt.sym("NUMBER"), LABEL = rt.sym("LABEL"), LINE = rt.sym("LINE");
  const Symbol VLINE = rt.sym("VLINE"), VSC = rt.sym("VSC"), VNR = rt.sym("VNR");

  // The portfolio from the base map (work area 1), opened for reading only.
  QB_LINE(p);
  DBSELECTAREA(rt, Value("1"));
  DBUSEAREA(rt, false, "cosmap", {}, {.longFile = LongFile::Damaged, .readOnly = true});
  DBGOTOP(rt);
  QB_LINE(p);
  FERASE(rt, "wc19.dbf");
  __DBCOPY(rt, "wc19");
  QB_LINE(p);
  DBUSEAREA(rt, false, "wc19");
  DBEVAL(rt, [&] { putFieldByName(rt, NUMBER, Value(0)); });
  DBGOTOP(rt);
  QB_LINE(p);
  FERASE(rt, "temp2.dbf");
  __DBCOPYXSTRUCT(rt, "temp2");
  QB_LINE(p);
  DBUSEAREA(rt, false, "temp2");
  appendStructRow(rt, "label", "c", 60);
  QB_LINE(p);
  __DBCREATE(rt, "wc19a", "temp2");
  QB_LINE(p);
  __DBAPP(rt, "wc19");
  QB_LINE(p);
  DBEVAL(rt, [&] { putFieldByName(rt, LABEL, TRIM(rt, readName(rt, SC))); });
  QB_LINE(p);
  FERASE(rt, "wc19.dbf");
  __DBCOPY(rt, "wc19");
  QB_LINE(p);
  DBUSEAREA(rt, false, "wc19");
  DBCREATEINDEX(rt, "sc", "upper(sc)", [&] { return UPPER(rt, readName(rt, SC)); });
  QB_LINE(p);
  FERASE(rt, "temp3.dbf");
  __DBCOPYXSTRUCT(rt, "temp3");
  DBGOTOP(rt);

  // The count lines from "temp.txt" into `lines`, cleaned (work area 2).
  QB_LINE(p);
  DBSELECTAREA(rt, Value("2"));
  DBUSEAREA(rt, false, "temp3");
  DBEVAL(rt, [&] { DBDELETE(rt); });
  __DBPACK(rt);
  QB_LINE(p);
  appendStructRow(rt, "line", "c", 180);
  QB_LINE(p);
  __DBCREATE(rt, "lines", "temp3");
  DBUSEAREA(rt, false, "lines");
  DBEVAL(rt, [&] { DBDELETE(rt); });
  __DBPACK(rt);
  QB_LINE(p);
  __DBSDF(rt, false, "temp.txt");
  QB_LINE(p);
  DBGOTOP(rt);
  assignName(rt, VLINE, Value(""));
  while (!EOF_(rt)) {
    QB_LINE(p);
    assignName(rt, VLINE, TRIM(rt, readName(rt, LINE)));
    assignName(rt, VLINE, STRTRAN(rt, readName(rt, VLINE), Value(","), Value("")));
    assignName(rt, VLINE, STRTRAN(rt, readName(rt, VLINE), Value("&"), Value("")));
    assignName(rt, VLINE, UPPER(rt, TRIM(rt, readName(rt, VLINE))));
    assignName(rt, VLINE, STRTRAN(rt, readName(rt, VLINE), Value("  "), Value(" ")));
    putFieldByName(rt, LINE, readName(rt, VLINE));
    DBSKIP(rt, 1);
  }
  QB_LINE(p);
  DBGOTOP(rt);

  // `sc`: the name before the line's last TAB and the count text after it
  // (work areas 3 and 2). The first line is the count file's empty line.
  QB_LINE(p);
  DBSELECTAREA(rt, Value("3"));
  DBUSEAREA(rt, false, "temp2");
  DBEVAL(rt, [&] { DBDELETE(rt); });
  __DBPACK(rt);
  QB_LINE(p);
  appendStructRow(rt, "sc", "c", 60);
  appendStructRow(rt, "number", "c", 9);
  QB_LINE(p);
  __DBCREATE(rt, "sc", "temp2");
  QB_LINE(p);
  DBSELECTAREA(rt, Value("2"));
  DBUSEAREA(rt, false, "lines");
  DBGOTOP(rt);
  DBSKIP(rt, 1);
  const Value tab("\t");
  while (!EOF_(rt)) {
    QB_LINE(p);
    if (CONTAINS(rt, tab, readName(rt, LINE)).logical()) {
      Value at = RAT(rt, tab, readName(rt, LINE));
      assignName(rt, VSC, SUBSTR(rt, readName(rt, LINE), Value(1), SUB(rt, at, Value(1))));
      assignName(rt, VNR, SUBSTR(rt, readName(rt, LINE), ADD(rt, at, Value(1))));
      QB_LINE(p);
      DBSELECTAREA(rt, Value("3"));
      DBAPPEND(rt);
      putFieldByName(rt, SC, readName(rt, VSC));
      putFieldByName(rt, NUMBER, readName(rt, VNR));
      DBSELECTAREA(rt, Value("2"));
    }
    DBSKIP(rt, 1);
  }

  // The look-up (work areas 3 and 1). A count goes to the base-map row
  // whose UPPER(SC) is the whole cleaned name (seekWholeKey: a longer name
  // is compared on the key's width; a name that only begins a longer
  // category name, and the empty name, find nothing). Counts of names that
  // clean to the same category add up.
  QB_LINE(p);
  DBSELECTAREA(rt, Value("3"));
  DBGOTOP(rt);
  while (!EOF_(rt)) {
    QB_LINE(p);
    assignName(rt, VSC, UPPER(rt, TRIM(rt, readName(rt, SC))));
    assignName(rt, VNR, TRIM(rt, readName(rt, NUMBER)));
    QB_LINE(p);
    DBSELECTAREA(rt, Value("1"));
    seekWholeKey(rt, readName(rt, VSC));
    QB_LINE(p);
    if (FOUND(rt)) putFieldByName(rt, NUMBER, ADD(rt, readName(rt, NUMBER), VAL(rt, readName(rt, VNR))));
    DBSELECTAREA(rt, Value("3"));
    DBSKIP(rt, 1);
  }
  QB_LINE(p);
  DBSELECTAREA(rt, Value("1"));
  ORDLISTCLEAR(rt);
  DBGOTOP(rt);
}

}  // namespace qb
