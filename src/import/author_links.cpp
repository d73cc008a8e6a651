#include "import/author_links.h"

#include <algorithm>

#include "console/calls.h"
#include "console/runtime.h"
#include "console/text.h"
#include "import/record_walk.h"
#include "tables/index_orders.h"
#include "tables/work_areas.h"

namespace qb {

void AfRowsByRecord::add(std::string_view key, uint32_t recno) {
  if (lastRun_ >= 0 && key == lastKey_ && runs_[size_t(lastRun_)].last + 1 == recno) {
    runs_[size_t(lastRun_)].last = recno;
    return;
  }
  const int64_t r = int64_t(runs_.size());
  runs_.push_back({recno, recno, -1});
  auto [it, fresh] = head_.try_emplace(std::string(key), r, r);
  if (!fresh) {
    runs_[size_t(it->second.second)].next = r;
    it->second.second = r;
  }
  lastRun_ = r;
  lastKey_.assign(key);
}

void AfRowsByRecord::read(Runtime& rt) {
  const FieldView nr(rt, rt.sym("NR"));
  WorkArea& a = areas(rt).current();
  DBEVAL(rt, [&] { add(trimView(nr(rt)), a.table->recordNumber()); });
}

void CSAU(Runtime& rt, const AfRowsByRecord& afRows) {
  Procedure p(rt, "CSAU", "import");
  const Symbol VCSAU = rt.sym("VCSAU");
  const Symbol VNR = rt.sym("VNR");
  const Symbol N = rt.sym("N");
  const Symbol AU = rt.sym("AU");
  const Symbol NR = rt.sym("NR");
  const Symbol AUNR = rt.sym("AUNR");
  const Symbol CSNR = rt.sym("CSNR");
  const Symbol AFNR = rt.sym("AFNR");
  const Value area3("3"), area5("5"), area8("8"), area9("9");

  // csau stays open in area 3 from the pass's set-up.
  QB_LINE(p);
  DBSELECTAREA(rt, area8);
  const FieldView afName(rt, AU);
  const FieldView afKey(rt, NR);
  const Value vnrValue = readName(rt, VNR);
  const std::string vnr(trimView(vnrValue.isText() ? std::string_view(vnrValue.text()) : std::string_view()));
  // The list without its "[", each name ended by ";". The name looked up
  // (VAU) and its AUNR (VAUNR) are CSAU's own and live only here.
  std::string rest;
  {
    Value list = readName(rt, VCSAU);
    if (list.isText()) rest.assign(substrView(list.text(), 2));
    rest.push_back(';');
  }

  // A csau row for the address and the author at `aunr`; area 8 after.
  auto link = [&](const Value& aunr) {
    DBSELECTAREA(rt, area3);
    DBAPPEND(rt);
    putFieldByName(rt, CSNR, readName(rt, N));
    putFieldByName(rt, AFNR, aunr);
    putFieldByName(rt, NR, vnrValue);
    DBSELECTAREA(rt, area8);
  };

  for (size_t at = 0, semi; (semi = rest.find(';', at)) != std::string::npos; at = semi + 1) {
    QB_LINE(p);
    const std::string vau(ltrimView(std::string_view(rest).substr(at, semi - at)));
    if (DBSEEK(rt, Value(vau))) {
      // The entries of the name stand together, equal keys in record
      // order, and the first one found must be the name itself.
      const std::string_view name = trimView(vau);
      if (trimView(afName(rt)) != name) continue;
      const Value key(name);
      afRows.forEachRun(vnr, [&](uint32_t first, uint32_t last) {
        if (!seekFromRecord(rt, key, first)) return false;
        while (!EOF_(rt) && trimView(afName(rt)) == name && uint64_t(RECNO(rt)) <= last) {
          if (trimView(afKey(rt)) == vnr) link(readName(rt, AUNR));
          DBSKIP(rt, 1);
        }
        return true;
      });
      continue;
    }
    // No af name begins with it: the surname and two characters of the
    // first name, in capitals, in au.
    QB_LINE(p);
    DBSELECTAREA(rt, area9);
    std::string sought = UPPER(trimView(vau));
    size_t comma = sought.find(", ");
    sought.resize(std::min(sought.size(), comma == std::string::npos ? size_t(3) : comma + 4));
    DBSEEK(rt, Value(sought));
    const FieldView auName(rt, AU);
    const FieldView auKey(rt, NR);
    if (!EOF_(rt) && trimView(auName(rt)) == trimView(sought) && trimView(auKey(rt)) == vnr)
      link(readName(rt, AUNR));
    // af is at its end after the failed seek: the look-up of this name ends.
    DBSELECTAREA(rt, area8);
  }

  QB_LINE(p);
  assignName(rt, VCSAU, Value(""));
  DBSELECTAREA(rt, area5);
}

}  // namespace qb
