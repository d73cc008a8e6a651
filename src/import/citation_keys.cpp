#include "import/citation_keys.h"

#include <string>
#include <string_view>

#include "console/numeric.h"
#include "console/runtime.h"
#include "console/text.h"
#include "import/record_walk.h"
#include "tables/index_orders.h"
#include "tables/work_areas.h"

namespace qb {

void citationKeys(Runtime& rt, Procedure& p) {
  const Symbol NR = rt.sym("NR"), AU = rt.sym("AU"), AUNR = rt.sym("AUNR"), CR = rt.sym("CR");
  const Value area1("1"), area2("2");

  // core in area 1; au in area 2, indexed on the record key.
  QB_LINE(p);
  DBCLOSEALL(rt);
  DBSELECTAREA(rt, area1);
  DBUSEAREA(rt, false, "core");
  const FieldView coreNr(rt, NR), py(rt, rt.sym("PY")), j9(rt, rt.sym("J9")), vl(rt, rt.sym("VL")),
      bp(rt, rt.sym("BP"));
  QB_LINE(p);
  DBSELECTAREA(rt, area2);
  DBUSEAREA(rt, false, "au");
  DBCREATEINDEX(rt, "nr", "nr", [&] { return readName(rt, NR); });
  const FieldView auNr(rt, NR), auName(rt, AU), auPosition(rt, AUNR);

  // The working texts are read by nothing but this loop.
  Value sought{std::string()};
  Value key{std::string()};
  std::string author;
  QB_LINE(p);
  DBSELECTAREA(rt, area1);
  while (!EOF_(rt)) {
    rt.tick();
    QB_LINE(p);
    sought.text().assign(coreNr(rt));
    const std::string& k = sought.text();

    // Every au row of the record, in index order; the last with AUNR 1
    // gives the author.
    DBSELECTAREA(rt, area2);
    DBSEEK(rt, sought);
    author.clear();
    while (auNr(rt) == k && !EOF_(rt)) {
      if (valOf(auPosition(rt)).asDouble() == 1) author = STRTRAN(auName(rt), ",", "");
      DBSKIP(rt, 1);
    }

    QB_LINE(p);
    DBSELECTAREA(rt, area1);
    std::string& out = key.text();
    out.assign(trimView(author));
    out += ", ";
    out += trimView(py(rt));
    out += ", ";
    out += UPPER(trimView(j9(rt)));
    out += ", V";
    out += trimView(vl(rt));
    out += ", P";
    out += trimView(bp(rt));
    putFieldByName(rt, CR, key);
    DBSKIP(rt, 1);
  }
}

}  // namespace qb
