#include "import/address_pass.h"

#include <string>
#include <string_view>

#include "console/calls.h"
#include "console/runtime.h"
#include "console/text.h"
#include "import/author_links.h"
#include "import/countries.h"
#include "import/generate.h"
#include "import/record_walk.h"
#include "import/reprints.h"
#include "tables/index_orders.h"
#include "tables/transfer.h"
#include "tables/work_areas.h"

namespace qb {

void addressPass(Runtime& rt, Procedure& p) {
  const Symbol VCSAU = rt.sym("VCSAU");
  const Symbol N = rt.sym("N");
  const Symbol FIELDN = rt.sym("FIELDN");
  const Symbol DATA = rt.sym("DATA");
  const Symbol NR = rt.sym("NR");
  const Symbol AU = rt.sym("AU");
  const Symbol CS = rt.sym("CS");
  const Symbol CSNR = rt.sym("CSNR");
  const Value area1("1"), area2("2"), area3("3"), area5("5"), area6("6"), area8("8"), area9("9");

  // Set-up: data and core; cs emptied and copied, empty, to rp; csau emptied.
  QB_LINE(p);
  DBSELECTAREA(rt, area1);
  DBUSEAREA(rt, false, "data", {}, kDataTable);
  DBSELECTAREA(rt, area2);
  DBUSEAREA(rt, false, "core");
  QB_LINE(p);
  DBSELECTAREA(rt, area5);
  DBUSEAREA(rt, false, "cs");
  DBEVAL(rt, [&] { DBDELETE(rt); });
  __DBPACK(rt);
  QB_LINE(p);
  __DBCOPY(rt, "rp");
  DBSELECTAREA(rt, area6);
  DBUSEAREA(rt, false, "rp");
  QB_LINE(p);
  DBSELECTAREA(rt, area3);
  DBUSEAREA(rt, false, "csau");
  DBEVAL(rt, [&] { DBDELETE(rt); });
  __DBPACK(rt);

  // af by name (where each record's rows are is read first, in record
  // order), au by name in capitals.
  QB_LINE(p);
  DBSELECTAREA(rt, area8);
  DBUSEAREA(rt, false, "af");
  AfRowsByRecord afRows;
  afRows.read(rt);
  DBCREATEINDEX(rt, "au8", "au", [&] { return readName(rt, AU); });
  QB_LINE(p);
  DBSELECTAREA(rt, area9);
  DBUSEAREA(rt, false, "au");
  DBCREATEINDEX(rt, "au9", "upper(au)", [&] {
    Value v = readName(rt, AU);
    return v.isText() ? Value(UPPER(v.text())) : v;
  });

  // The first record, keyed by core's first row.
  QB_LINE(p);
  DBSELECTAREA(rt, area1);
  const FieldView fieldn(rt, FIELDN);
  const FieldView data(rt, DATA);
  RecordKeys keys(rt, fieldn);

  std::string address;
  Value text{std::string()};

  // One address: the current line, with the pieces of it that block edges
  // broke off; data ends on the line after them.
  auto oneAddress = [&](int64_t n) {
    readWholeLine(rt, fieldn, data, address);
    std::string_view line = trimView(address);
    if (line.find('[') != std::string_view::npos) {
      size_t close = line.find(']');
      assignName(rt, VCSAU, Value(close == std::string_view::npos ? std::string_view() : line.substr(0, close)));
      CSAU(rt, afRows);
      if (close != std::string_view::npos) line = trimView(ltrimView(line.substr(close + 1)));
    }
    DBSELECTAREA(rt, area5);
    DBAPPEND(rt);
    text.text().assign(ltrimView(line));
    putFieldByName(rt, CS, text);
    putFieldByName(rt, CSNR, Value(n));
    putFieldByName(rt, NR, keys.key());
    DBSELECTAREA(rt, area1);
  };

  // The walk.
  while (!EOF_(rt)) {
    rt.tick();
    std::string_view tag = fieldn(rt);
    if (isRecordTag(tag)) {
      // The next record: core one row on.
      QB_LINE(p);
      keys.next();
    } else if (tagIs(tag, "C1 ")) {
      // The addresses: the tag line and each continuation line.
      QB_LINE(p);
      int64_t n = 1;
      assignName(rt, N, Value(n));
      oneAddress(n);
      while (!EOF_(rt) && isContinuation(fieldn(rt))) {
        rt.tick();
        assignName(rt, N, Value(++n));
        oneAddress(n);
      }
    } else if (tagIs(tag, "RP ")) {
      QB_LINE(p);
      reprintStep(rt, fieldn, data);
    } else {
      DBSKIP(rt, 1);
    }
  }

  // The countries, then the addresses without text go.
  QB_LINE(p);
  reprintCountries(rt);
  QB_LINE(p);
  DBSELECTAREA(rt, area5);
  applyCountryRule(rt, CountryRows::Addresses);
  QB_LINE(p);
  const FieldView cs(rt, CS);
  DBGOTOP(rt);
  DBEVAL(rt, [&] { DBDELETE(rt); }, [&] { return compareText(trimView(cs(rt)), " ") < 0; });
  __DBPACK(rt);
}

}  // namespace qb
