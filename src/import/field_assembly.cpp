#include "import/field_assembly.h"

#include "console/prompts.h"
#include "console/runtime.h"
#include "console/text.h"
#include "import/generate.h"
#include "import/record_walk.h"
#include "tables/index_orders.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

// The tags of pass 2.
enum Pass2Tag { TI, SC, WC, ID, DE, FU, FX, AB, SO, SE, AU, AF, EM };

const TagTable& pass2Tags() {
  static const TagTable tags = {"TI ", "SC ", "WC ", "ID ", "DE ", "FU ", "FX ",
                                "AB ", "SO ", "SE ", "AU ", "AF ", "EM "};
  return tags;
}

WholeLists::Kind listKind(int tag) { return tag == DE ? WholeLists::DE : tag == ID ? WholeLists::ID : WholeLists::WC; }

// A memo of the current record, stored when the record ends.
struct PendingMemo {
  explicit PendingMemo(Symbol f) : field(f) {}
  Symbol field;
  bool set = false;
  std::string text;
};

}  // namespace

void fieldAssemblyPass(Runtime& rt, Procedure& p, WholeLists& lists) {
  const Symbol FIELDN = rt.sym("FIELDN");
  const Symbol DATA = rt.sym("DATA");
  const Symbol NR = rt.sym("NR");
  const Symbol AU_ = rt.sym("AU");
  const Symbol AUNR = rt.sym("AUNR");
  // core's field of each joined tag (TI ... SE).
  const Symbol target[] = {rt.sym("TI"), rt.sym("SC"), rt.sym("WC"), rt.sym("ID"), rt.sym("DE"),
                           rt.sym("FU"), rt.sym("FX"), rt.sym("AB"), rt.sym("SO"), rt.sym("SE")};
  const Value area1("1"), area2("2");
  const Value authorArea[] = {Value("3"), Value("4"), Value("5")};  // au, af, em
  const TagTable& tags = pass2Tags();

  // 1. The processing message shows although console output is off.
  QB_LINE(p);
  DEVPOS(rt, 14, 1);
  DEVOUT(rt, Value("Processing. Please wait."));

  // 2. The tables; au, af and em emptied.
  QB_LINE(p);
  DBSELECTAREA(rt, area1);
  DBUSEAREA(rt, false, "data", {}, kDataTable);
  DBSELECTAREA(rt, area2);
  DBUSEAREA(rt, false, "core");
  const char* const authorTables[] = {"au", "af", "em"};
  for (int i = 0; i < 3; ++i) {
    QB_LINE(p);
    DBSELECTAREA(rt, authorArea[i]);
    DBUSEAREA(rt, false, authorTables[i]);
    DBEVAL(rt, [&] { DBDELETE(rt); });
    __DBPACK(rt);
  }

  lists = WholeLists();

  // 3. The first record, keyed by core's first row.
  QB_LINE(p);
  DBSELECTAREA(rt, area1);
  const FieldView fieldn(rt, FIELDN);
  const FieldView data(rt, DATA);
  RecordKeys keys(rt, fieldn);

  // Working texts (TIV, SOV, SEV, AUV; DATAV2 is the line read) and the line
  // counter N are read by nothing but this loop.
  std::string gathered;
  Value text{std::string()};
  auto replace = [&](Symbol field, std::string_view s) {
    text.text().assign(s);
    putFieldByName(rt, field, text);
  };
  PendingMemo memoAB(rt.sym("AB")), memoFU(rt.sym("FU_LONG")), memoFX(rt.sym("FX_LONG"));
  // The record's memos, each once with its final text, into the current core row.
  auto storeMemos = [&] {
    if (!memoAB.set && !memoFU.set && !memoFX.set) return;
    DBSELECTAREA(rt, area2);
    for (PendingMemo* m : {&memoAB, &memoFU, &memoFX}) {
      if (!m->set) continue;
      text.text().swap(m->text);
      putFieldByName(rt, m->field, text);
      m->set = false;
    }
    DBSELECTAREA(rt, area1);
  };
  auto setMemo = [&](PendingMemo& m, std::string_view s) {
    m.text.assign(s);
    m.set = true;
  };
  // One row of au, af or em for a line of an AU, AF or EM block.
  auto appendAuthorRow = [&](int table, std::string_view line, int n) {
    DBSELECTAREA(rt, authorArea[table]);
    DBAPPEND(rt);
    replace(AU_, trimView(line));
    const Value& vnr = keys.key();
    replace(NR, vnr.isText() ? std::string_view(vnr.text()) : std::string_view());
    putFieldByName(rt, AUNR, Value(n));
    DBSELECTAREA(rt, area1);
  };

  // 4. The lines.
  while (!EOF_(rt)) {
    rt.tick();
    std::string_view tag = fieldn(rt);
    if (isRecordTag(tag)) {
      // 4.1 The next record: core one row on.
      QB_LINE(p);
      storeMemos();
      keys.next();
      continue;
    }
    int k = tags.find(tag);
    if (k < 0) {
      // 4.3 Lines of other tags, their continuation lines, blank lines.
      DBSKIP(rt, 1);
      continue;
    }
    // 4.2 A block: the tag line and its continuation lines.
    QB_LINE(p);
    if (k >= AU) {
      int n = 1;
      appendAuthorRow(k - AU, data(rt), n);
      DBSKIP(rt, 1);
      while (!EOF_(rt) && isContinuation(fieldn(rt))) {
        rt.tick();
        appendAuthorRow(k - AU, data(rt), ++n);
        DBSKIP(rt, 1);
      }
      continue;
    }
    gathered.assign(data(rt));
    DBSKIP(rt, 1);
    bool joined = false;
    while (!EOF_(rt) && isContinuation(fieldn(rt))) {
      rt.tick();
      joinLine(gathered, data(rt));
      joined = true;
      DBSKIP(rt, 1);
    }
    // The block's fields, written once with the final text.
    switch (k) {
      case AB:
        setMemo(memoAB, gathered);
        break;
      case SO:
      case SE: {
        DBSELECTAREA(rt, area2);
        replace(target[k], joined ? trimView(gathered) : std::string_view(gathered));
        DBSELECTAREA(rt, area1);
        break;
      }
      case WC:
      case ID:
      case DE:
        // The lists keep whole pieces; one longer than the field goes on
        // whole to the splits, which make a row of every piece.
        DBSELECTAREA(rt, area2);
        replace(target[k], wholePieces(gathered, kCoreListWidth));
        if (!EOF_(rt)) lists.note(listKind(k), RECNO(rt), gathered, kCoreListWidth);
        DBSELECTAREA(rt, area1);
        break;
      default:
        DBSELECTAREA(rt, area2);
        replace(target[k], gathered);
        DBSELECTAREA(rt, area1);
        if (joined && k == FU) setMemo(memoFU, trimView(gathered));
        if (joined && k == FX) setMemo(memoFX, trimView(gathered));
        break;
    }
  }
  storeMemos();

  // 5. af indexed on AU into au.ntx.
  QB_LINE(p);
  DBSELECTAREA(rt, authorArea[1]);
  DBCREATEINDEX(rt, "au", "au", [&] { return readName(rt, AU_); });
}

}  // namespace qb
