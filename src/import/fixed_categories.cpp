#include "import/fixed_categories.h"

#include <iterator>
#include <string>

#include "console/console_output.h"
#include "console/file_access.h"
#include "console/numeric.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "console/text.h"
#include "import/record_walk.h"
#include "tables/index_orders.h"
#include "tables/structure.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

// Compiled in from tools/wc-categories.txt, the list the base-map tools read
// as well (the build turns its lines into these literals).
constexpr std::string_view kCategories[] = {
#include "import/fixed_categories.inc"
};
static_assert(std::size(kCategories) == 224, "the fixed category list has 224 names");

}  // namespace

std::span<const std::string_view> fixedCategoryList() { return kCategories; }

void categoryVector(Runtime& rt, Procedure& p) {
  const Symbol SC = rt.sym("SC"), NUMBER = rt.sym("NUMBER");
  const Value area1("1"), area2("2");

  // The structure table and wc10 made from it.
  QB_LINE(p);
  DBSELECTAREA(rt, area1);
  FERASE(rt, "temp.dbf");
  __DBCREATE(rt, "temp");
  QB_LINE(p);
  appendStructRow(rt, "sc", "c", 60);
  appendStructRow(rt, "number", "n", 6);
  QB_LINE(p);
  FERASE(rt, "wc10.dbf");
  __DBCREATE(rt, "wc10", "temp");

  // A row per category, in list order, indexed on its name.
  QB_LINE(p);
  for (size_t i = 0; i < std::size(kCategories); ++i) DBAPPEND(rt);
  DBGOTOP(rt);
  QB_LINE(p);
  for (size_t i = 0; i < std::size(kCategories); ++i) {
    if (i > 0) DBSKIP(rt, 1);
    putFieldByName(rt, SC, Value(kCategories[i]));
  }
  QB_LINE(p);
  DBCREATEINDEX(rt, "sc", "sc", [&] { return readName(rt, SC); });
  DBGOTOP(rt);

  // Every row of wc counts into the category it names whole.
  QB_LINE(p);
  DBSELECTAREA(rt, area2);
  DBUSEAREA(rt, false, "wc");
  const FieldView wc(rt, rt.sym("WC"));
  Value name{std::string()};
  while (!EOF_(rt)) {
    rt.tick();
    QB_LINE(p);
    name.text() = UPPER(trimView(wc(rt)));
    DBSELECTAREA(rt, area1);
    if (seekWholeKey(rt, name)) putFieldByName(rt, NUMBER, ADD(rt, readName(rt, NUMBER), Value(1)));
    DBSELECTAREA(rt, area2);
    DBSKIP(rt, 1);
  }

  // wc10 back in list order.
  QB_LINE(p);
  DBSELECTAREA(rt, area1);
  ORDLISTCLEAR(rt);
  DBGOTOP(rt);

  // "wc10.vec".
  QB_LINE(p);
  SET(rt, setting::AltFile, Value("wc10.vec"), Value(false));
  SET(rt, setting::Alternate, Value("on"));
  QB_LINE(p);
  QOUT(rt, "*Vertices 224");
  while (!EOF_(rt)) {
    QB_LINE(p);
    QOUT(rt, std::vector<Value>{TRIM(rt, LTRIM(rt, STR(rt, readName(rt, NUMBER))))});
    DBSKIP(rt, 1);
  }
  QOUT(rt);
  QB_LINE(p);
  SET(rt, setting::Alternate, Value("off"));
  SET(rt, setting::AltFile, Value(""));
}

}  // namespace qb
