#include "map/map_files.h"

#include <string>

#include "console/console_output.h"
#include "console/file_access.h"
#include "console/numeric.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "console/text.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

const char* const kHeader = "id\tlabel\tx\ty\tweight\tcluster";

void alternate(Runtime& rt, const char* onOff) { SET(rt, setting::Alternate, Value(onOff)); }
void alternateFile(Runtime& rt, const char* name) { SET(rt, setting::AltFile, Value(name), Value(false)); }
void closeAlternateFile(Runtime& rt) { SET(rt, setting::AltFile, Value("")); }

// A number column: STR of the value with its blanks trimmed on both sides.
std::string numberText(Runtime& rt, const Value& v) { return LTRIM(rt, TRIM(rt, STR(rt, v))).text(); }

// One map file: the header, then a line per `wc19` row. A row without
// papers (a weight below 0: the logarithm of 0) weighs 0.1; with
// `zeroCluster` its cluster is written as 0.
void writeMap(Runtime& rt, Procedure& p, bool zeroCluster) {
  const Symbol NUMBER = rt.sym("NUMBER"), LABEL = rt.sym("LABEL"), X = rt.sym("X"), Y = rt.sym("Y");
  const Symbol CLUSTER = rt.sym("CLUSTER"), VNUMBER = rt.sym("VNUMBER");
  QB_LINE(p);
  QQOUT(rt, kHeader);
  while (!EOF_(rt)) {
    QB_LINE(p);
    assignName(rt, VNUMBER, DIV(rt, LOG(rt, readName(rt, NUMBER)), LOG(rt, Value(2))));
    bool noPapers = LT(rt, readName(rt, VNUMBER), Value(0));
    if (noPapers) assignName(rt, VNUMBER, Value(Numeric::fraction(0.1, 1)));
    QB_LINE(p);
    std::string line = numberText(rt, Value(RECNO(rt)));
    auto field = [&line](const std::string& text) {
      line += '\t';
      line += text;
    };
    field(LTRIM(rt, TRIM(rt, readName(rt, LABEL))).text());
    field(numberText(rt, readName(rt, X)));
    field(numberText(rt, readName(rt, Y)));
    field(numberText(rt, readName(rt, VNUMBER)));
    field(noPapers && zeroCluster ? std::string("0") : numberText(rt, readName(rt, CLUSTER)));
    QOUT(rt, line);
    DBSKIP(rt, 1);
  }
}

}  // namespace

void mapFiles(Runtime& rt, Procedure& p) {
  // "wc19.vec": 0D 0A 1A.
  QB_LINE(p);
  alternateFile(rt, "wc19.vec");
  alternate(rt, "on");
  QOUT(rt);
  alternate(rt, "off");

  // "wc19.cls": 0D 0A 1A.
  QB_LINE(p);
  DBGOTOP(rt);
  alternateFile(rt, "wc19.cls");
  alternate(rt, "on");
  QOUT(rt);
  alternate(rt, "off");
  closeAlternateFile(rt);

  // "vos5.txt": 1A (closed when the next file is named).
  QB_LINE(p);
  DBGOTOP(rt);
  FERASE(rt, "vos5.txt");
  alternate(rt, "on");
  alternateFile(rt, "vos5.txt");
  alternate(rt, "off");

  QB_LINE(p);
  DBGOTOP(rt);
  FERASE(rt, "vos.txt");
  alternateFile(rt, "vos.txt");
  alternate(rt, "on");
  writeMap(rt, p, false);
  alternate(rt, "off");

  QB_LINE(p);
  DBGOTOP(rt);
  FERASE(rt, "vos2.txt");
  alternateFile(rt, "vos2.txt");
  alternate(rt, "on");
  writeMap(rt, p, true);
  alternate(rt, "off");

  // "vos18.txt": 1A.
  QB_LINE(p);
  DBGOTOP(rt);
  FERASE(rt, "vos18.txt");
  alternate(rt, "on");
  alternateFile(rt, "vos18.txt");
  closeAlternateFile(rt);
  alternate(rt, "off");

  // "vos18a.txt": left open; the next clear-all closes it with its 1A.
  QB_LINE(p);
  DBGOTOP(rt);
  FERASE(rt, "vos18a.txt");
  alternateFile(rt, "vos18a.txt");
  alternate(rt, "on");
  alternate(rt, "off");
  QB_LINE(p);
  DBGOTOP(rt);
}

}  // namespace qb
