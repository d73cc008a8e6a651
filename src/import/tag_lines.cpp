#include "import/tag_lines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "console/default_error.h"
#include "console/numeric.h"
#include "console/runtime.h"
#include "console/text.h"
#include "import/generate.h"
#include "import/record_walk.h"
#include "tables/dbf_table.h"
#include "tables/sdf_import.h"
#include "tables/work_areas.h"

namespace qb {

void importDataLines(Runtime& rt, Procedure& p) {
  // 1. data emptied.
  QB_LINE(p);
  DBSELECTAREA(rt, Value("1"));
  DBUSEAREA(rt, false, "data", {}, kDataTable);
  DBEVAL(rt, [&] { DBDELETE(rt); });
  __DBPACK(rt);

  // 2.-3. One row per line of "data2.txt", its tag split off as the row is
  // appended: FIELDN the line's first three characters, DATA the rest. This
  // is the row that the plain import followed by the split over every row
  // gives, written once instead of three times.
  QB_LINE(p);
  size_t data = 0, fieldn = 0;
  if (WorkArea& a = areas(rt).current(); a.used()) {
    data = a.table->fieldIndex(rt.sym("DATA"));
    fieldn = a.table->fieldIndex(rt.sym("FIELDN"));
  }
  SdfLineHook splitTag;
  if (data && fieldn)
    splitTag = [&](std::string_view line, SdfRow& row) {
      row.setText(fieldn, line.substr(0, 3));
      row.setText(data, line.size() > 3 ? line.substr(3) : std::string_view());
    };
  {
    // Every count of the run comes from these lines: a read that fails part
    // way, passed over, leaves only the lines before it.
    ResultsInput rowInput(rt);
    __DBSDF(rt, false, "data2.txt", splitTag);
  }
  DBGOTOP(rt);
}

namespace {

// The tags of pass 1, in the order the line loop compares them.
enum Pass1Tag { LA, DT, SN, PU, TC, BP, EP, PG, J9, PY, PD, VL, IS, UT, PM, RP, DE, NR, GA, Z9, U1, U2, DI, kPass1Tags };

const TagTable& pass1Tags() {
  static const TagTable tags = {"LA ", "DT ", "SN ", "PU ", "TC ", "BP ", "EP ", "PG ", "J9 ", "PY ", "PD ", "VL ",
                                "IS ", "UT ", "PM ", "RP ", "DE ", "NR ", "GA ", "Z9 ", "U1 ", "U2 ", "DI "};
  return tags;
}

}  // namespace

bool recordTablePass(Runtime& rt, Procedure& p) {
  const Symbol NUMBER = rt.sym("NUMBER");
  const Symbol FIELDN = rt.sym("FIELDN");
  const Symbol DATA = rt.sym("DATA");
  struct CoreField {
    Symbol LA, DT, PY, SN, PU, TC, BP, EP, PG, J9, PD, VL, IS, UT, PMID, RP, DE, NR, NREF, GA, Z9, U1, U2, DOI;
  };
  const CoreField f = {rt.sym("LA"), rt.sym("DT"), rt.sym("PY"),   rt.sym("SN"), rt.sym("PU"),   rt.sym("TC"),
                       rt.sym("BP"), rt.sym("EP"), rt.sym("PG"),   rt.sym("J9"), rt.sym("PD"),   rt.sym("VL"),
                       rt.sym("IS"), rt.sym("UT"), rt.sym("PMID"), rt.sym("RP"), rt.sym("DE"),   rt.sym("NR"),
                       rt.sym("NREF"), rt.sym("GA"), rt.sym("Z9"), rt.sym("U1"), rt.sym("U2"), rt.sym("DOI")};
  const Value area1("1"), area2("2");
  const TagTable& tags = pass1Tags();

  // 1. core emptied.
  QB_LINE(p);
  DBSELECTAREA(rt, area2);
  DBUSEAREA(rt, false, "core");
  DBEVAL(rt, [&] { DBDELETE(rt); });
  __DBPACK(rt);

  // 2. The first record.
  QB_LINE(p);
  DBSELECTAREA(rt, area1);
  DBUSEAREA(rt, false, "data", {}, kDataTable);
  DBGOTOP(rt);
  assignName(rt, NUMBER, Value(1));
  const FieldView fieldn(rt, FIELDN);
  const FieldView data(rt, DATA);
  const bool firstIsRecordLine = findFirstRecord(rt, fieldn);
  size_t rows = 0;

  // The tag variables (LAV ... DOIV): read by nothing but this loop.
  std::array<std::string, kPass1Tags> v;
  Value text{std::string()};
  auto replace = [&](Symbol field, std::string_view s) {
    text.text().assign(s);
    putFieldByName(rt, field, text);
  };
  auto replaceNumber = [&](Symbol field, std::string_view s) { putFieldByName(rt, field, Value(valOf(s))); };

  for (;;) {
    // 3. Record loop.
    QB_LINE(p);
    if (EOF_(rt)) break;
    for (std::string& s : v) s.assign(1, ' ');

    // 4. Line loop: the last line of each tag wins, whole: a tag line that
    // the normalization broke at block edges takes its pieces back, so a
    // long line (an RP address) is cut by its field, not by a block edge.
    QB_LINE(p);
    for (std::string_view tag = fieldn(rt); !isRecordTag(tag) && !EOF_(rt); tag = fieldn(rt)) {
      rt.tick();
      if (int k = tags.find(tag); k >= 0) {
        readWholeLine(rt, fieldn, data, v[size_t(k)]);
      } else {
        DBSKIP(rt, 1);
      }
    }

    // 5. The record's core row.
    QB_LINE(p);
    DBSELECTAREA(rt, area2);
    DBAPPEND(rt);
    ++rows;
    replace(f.LA, v[LA]);
    replace(f.DT, v[DT]);
    replace(f.PY, v[PY]);
    replace(f.SN, v[SN]);
    replace(f.PU, v[PU]);
    replaceNumber(f.TC, v[TC]);
    replace(f.BP, v[BP]);
    replace(f.EP, v[EP]);
    replace(f.PG, v[PG]);
    replace(f.J9, v[J9]);
    replace(f.PD, v[PD]);
    replace(f.VL, v[VL]);
    replace(f.IS, v[IS]);
    replace(f.UT, v[UT]);
    replace(f.PMID, v[PM]);
    replace(f.RP, v[RP]);
    replace(f.DE, wholePieces(v[DE], kCoreListWidth));
    replace(f.NR, std::string("n").append(LTRIM(TRIM(strOf(readName(rt, NUMBER).number())))));
    replaceNumber(f.NREF, ltrimView(trimView(v[NR])));
    replace(f.GA, trimView(v[GA]));
    replaceNumber(f.Z9, v[Z9]);
    replaceNumber(f.U1, v[U1]);
    replaceNumber(f.U2, v[U2]);
    replace(f.DOI, trimView(v[DI]));

    // 6. The next record, or the end.
    QB_LINE(p);
    DBSELECTAREA(rt, area1);
    if (!isRecordTag(fieldn(rt))) break;
    assignName(rt, NUMBER, Value(addNum(readName(rt, NUMBER).number(), Numeric::integer(1))));
    DBSKIP(rt, 1);
  }
  return rows > 1 || (rows == 1 && firstIsRecordLine);
}

}  // namespace qb
