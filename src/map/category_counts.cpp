#include "map/category_counts.h"

#include <string>

#include "console/console_output.h"
#include "console/file_access.h"
#include "console/numeric.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "console/text.h"
#include "tables/index_orders.h"
#include "tables/work_areas.h"

namespace qb {

bool categoryCounts(Runtime& rt, Procedure& p) {
  const Symbol WC = rt.sym("WC"), WCNR = rt.sym("WCNR");
  const Symbol VWC = rt.sym("VWC"), VRECNO = rt.sym("VRECNO"), N = rt.sym("N");
  auto sameCategory = [&] { return EXACTEQ(rt, readName(rt, WC), readName(rt, VWC)); };

  // Counting pass: in index order the rows of one category stand together;
  // the first row of each group keeps the count, the others are deleted.
  QB_LINE(p);
  DBUSEAREA(rt, false, "wc");
  QB_LINE(p);
  DBCREATEINDEX(rt, "index1", "wc", [&] { return readName(rt, WC); });
  DBGOTOP(rt);
  QB_LINE(p);
  while (!EOF_(rt)) {
    assignName(rt, VWC, readName(rt, WC));
    assignName(rt, VRECNO, Value(RECNO(rt)));
    assignName(rt, N, Value(0));
    QB_LINE(p);
    // The comparison comes before the end test: at the end the blank WC of
    // the record after the last is compared.
    while (sameCategory() && !EOF_(rt)) {
      assignName(rt, N, ADD(rt, readName(rt, N), Value(1)));
      DBSKIP(rt, 1);
    }
    QB_LINE(p);
    DBGOTO(rt, readName(rt, VRECNO));
    putFieldByName(rt, WCNR, readName(rt, N));
    QB_LINE(p);
    DBSKIP(rt, 1);
    while (sameCategory() && !EOF_(rt)) {
      DBDELETE(rt);
      DBSKIP(rt, 1);
    }
  }
  QB_LINE(p);
  __DBPACK(rt);
  DBGOTOP(rt);

  // The count file, written as the alternate file: an empty line, then one
  // line per category in index order, CR LF in front of each, and the
  // closing 0x1A:
  //   0D 0A { 0D 0A <category> 09 <count> } 1A
  QB_LINE(p);
  FERASE(rt, "analyze.txt");
  SET(rt, setting::AltFile, Value("analyze.txt"), Value(false));
  SET(rt, setting::Alternate, Value("on"));
  QB_LINE(p);
  QOUT(rt);
  QB_LINE(p);
  DBGOTOP(rt);
  while (!EOF_(rt)) {
    QB_LINE(p);
    std::string line = TRIM(rt, readName(rt, WC)).text() + "\t" + LTRIM(rt, STR(rt, readName(rt, WCNR))).text();
    QOUT(rt, line);
    DBSKIP(rt, 1);
  }
  QB_LINE(p);
  SET(rt, setting::AltFile, Value(""));
  SET(rt, setting::Alternate, Value("off"));
  SET(rt, setting::Console, Value("off"));

  // Block copy into "temp.txt". Every LF of a block becomes CR LF and every
  // CR CR then one CR, which leaves CR LF pairs alone; only a line end split
  // by the block edge (CR last in one block, LF first in the next) gains a
  // CR. The last, short block is written up to its last non-blank byte.
  // The handles stay in the copy, not in named variables.
  const Symbol BUFFER = rt.sym("BUFFER"), V1 = rt.sym("V1"), V2 = rt.sym("V2");
  QB_LINE(p);
  FileCopy copy(rt, "analyze.txt", "temp.txt");
  if (!copy.open()) return false;
  for (;;) {
    QB_LINE(p);
    assignName(rt, BUFFER, SPACE(rt, Value(512)));
    std::string buffer = readName(rt, BUFFER).text();
    int64_t got = copy.read(buffer, 512);
    if (got < 0) return false;
    assignName(rt, V1, Value(got));
    assignName(rt, BUFFER, Value(std::move(buffer)));
    QB_LINE(p);
    assignName(rt, BUFFER, STRTRAN(rt, readName(rt, BUFFER), Value("\n"), Value("\r\n")));
    assignName(rt, BUFFER, STRTRAN(rt, readName(rt, BUFFER), Value("\r\r"), Value("\r")));
    QB_LINE(p);
    if (LT(rt, readName(rt, V1), Value(512))) {
      assignName(rt, V2, LEN(rt, TRIM(rt, readName(rt, BUFFER))));
      if (!copy.write(readName(rt, BUFFER).text(), truncToInt64(readName(rt, V2).number()))) return false;
      break;
    }
    QB_LINE(p);
    if (!copy.write(readName(rt, BUFFER).text())) return false;
  }
  QB_LINE(p);
  return copy.close();
}

}  // namespace qb
