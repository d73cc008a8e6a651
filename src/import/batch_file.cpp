/*
 * Writes batch.txt as the alternate file, one "|"-closed line per `core` row in natural order.
 * Each row's NR is sought in `au`, indexed on NR here, so the record's first author comes from a
 * seek rather than a scan. The source is SO, or J9 when SO holds "&", and each part is trimmed.
 * Alternate output is switched on before the walk and off after it, so nothing else reaches the
 * file.
 */
#include "import/batch_file.h"

#include <string>
#include <string_view>

#include "console/console_output.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "console/text.h"
#include "import/record_walk.h"
#include "tables/index_orders.h"
#include "tables/work_areas.h"

namespace qb {

void batchFile(Runtime& rt, Procedure& p) {
  const Symbol NR = rt.sym("NR");
  const Value area1("1"), area2("2");

  // au in area 2, indexed on the record key.
  QB_LINE(p);
  DBSELECTAREA(rt, area2);
  DBUSEAREA(rt, false, "au");
  DBCREATEINDEX(rt, "nr", "nr", [&] { return readName(rt, NR); });
  const FieldView auNr(rt, NR), auName(rt, rt.sym("AU"));

  QB_LINE(p);
  SET(rt, setting::AltFile, Value("batch.txt"), Value(false));
  SET(rt, setting::Alternate, Value("on"));

  QB_LINE(p);
  DBSELECTAREA(rt, area1);
  DBUSEAREA(rt, false, "core");
  const FieldView coreNr(rt, NR), so(rt, rt.sym("SO")), j9(rt, rt.sym("J9")), py(rt, rt.sym("PY")),
      vl(rt, rt.sym("VL")), bp(rt, rt.sym("BP"));

  // The working texts are read by nothing but this loop.
  Value sought{std::string()};
  std::string author, line;
  while (!EOF_(rt)) {
    rt.tick();
    QB_LINE(p);
    // `sought` is reused on every pass, and `k` refers to its text, so both always hold the
    // current row's key.
    sought.text().assign(coreNr(rt));
    const std::string& k = sought.text();

    // The record's first au row, if it has one.
    DBSELECTAREA(rt, area2);
    DBSEEK(rt, sought);
    // When the seek finds no row for this key, the row au stands on has another NR, so the
    // comparison leaves the author empty.
    author = auNr(rt) == k ? STRTRAN(auName(rt), ",", "") : std::string();

    QB_LINE(p);
    DBSELECTAREA(rt, area1);
    std::string_view source = trimView(so(rt));
    // Any "&" in SO switches to J9, even when J9 is blank.
    if (source.find('&') != std::string_view::npos) source = trimView(j9(rt));
    line = LOWER(source);
    line += '|';
    line += trimView(py(rt));
    line += '|';
    line += trimView(vl(rt));
    line += '|';
    line += trimView(bp(rt));
    line += '|';
    line += LOWER(trimView(author));
    line += '|';
    line += trimView(k);
    line += '|';
    QOUT(rt, line);
    DBSKIP(rt, 1);
  }

  QB_LINE(p);
  SET(rt, setting::Alternate, Value("off"));
  SET(rt, setting::AltFile, Value(""));
}

}  // namespace qb
