#include "import/tag_lines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "console/numeric.h"
#include "console/runtime.h"
#include "console/text.h"
#include "import/record_walk.h"
#include "platform/files.h"
#include "tables/dbf_table.h"
#include "tables/sdf_lines.h"
#include "tables/transfer.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

// The text import of "data2.txt" into `data` (the current table) with the
// tag split made as each line is appended. A line's row is the one that the
// line-wise import (the line's first 210 characters in DATA, FIELDN blank)
// followed by the split (FIELDN := the first three characters of DATA, then
// DATA := DATA from its fourth character) gives: FIELDN the line's first three
// characters, DATA its characters 4 to 210, both blank-filled. Building the
// rows whole writes the table once, where import and split would write it
// and rewrite it (two thirds of the import's writes on a large export).
// Lines are cut at CR LF as the text import cuts them; the errors are its
// errors: SDF/1001 when the file cannot be opened (Retry, Default: nothing
// appended), SDF/1010 when a read fails (the lines before it stay).
void appendSplitLines(Runtime& rt, const std::string& file, Symbol DATA, Symbol FIELDN) {
  Service s(rt, "__DBSDF");
  WorkArea& a = areas(rt).current();
  if (!a.used()) {
    raise(rt, makeError("DBCMD", 2001, gen::NoTable, "APPEND FROM"));
    return;
  }
  DbfTable& t = *a.table;
  const FieldDescriptor& data = t.field(t.fieldIndex(DATA));
  const FieldDescriptor& fieldn = t.field(t.fieldIndex(FIELDN));

  ErrorRecord openErr = makeError("SDF", 1001, gen::Open, {}, file);
  openErr.canRetry = openErr.canDefault = true;
  int fd;
  for (;;) {
    fd = plat::openFile(plat::hostPath(file, rt.driveRoot), plat::Access::Read, plat::Share::DenyNone,
                        plat::Disposition::OpenExisting, openErr.osCode);
    if (fd >= 0) break;
    if (launchError(rt, openErr) == ErrorAnswer::Default) return;
  }
  struct Closer {
    int fd;
    ~Closer() { plat::closeFile(fd); }
  } closer{fd};

  SdfLines lines(fd, data.length);
  std::string line;
  RecordBatch batch(rt, t);
  while (!batch.failed() && lines.next(line)) {
    rt.tick();
    uint8_t* rec = batch.next();
    std::memset(rec, ' ', t.recordLength());
    std::memcpy(rec + fieldn.offset, line.data(), std::min<size_t>(line.size(), fieldn.length));
    if (line.size() > 3) std::memcpy(rec + data.offset, line.data() + 3, std::min<size_t>(line.size() - 3, data.length));
  }
  bool any = batch.flush() && batch.appended() > 0;
  if (any) a.eof = a.bof = a.found = false;
  if (lines.osCode()) {
    ErrorRecord e = makeError("SDF", 1010, gen::Read, {}, file, lines.osCode());
    e.canDefault = true;
    launchError(rt, e);
  }
}

}  // namespace

void importDataLines(Runtime& rt, Procedure& p) {
  const Symbol DATA = rt.sym("DATA");
  const Symbol FIELDN = rt.sym("FIELDN");

  // 1. data emptied.
  QB_LINE(p);
  DBSELECTAREA(rt, Value("1"));
  DBUSEAREA(rt, false, "data");
  DBEVAL(rt, [&] { DBDELETE(rt); });
  __DBPACK(rt);

  // 2.-3. One row per line of "data2.txt", its tag split off.
  QB_LINE(p);
  appendSplitLines(rt, "data2.txt", DATA, FIELDN);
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

void recordTablePass(Runtime& rt, Procedure& p) {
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
  DBUSEAREA(rt, false, "data");
  DBGOTOP(rt);
  assignName(rt, NUMBER, Value(1));
  const FieldView fieldn(rt, FIELDN);
  const FieldView data(rt, DATA);
  findFirstRecord(rt, fieldn);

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

    // 4. Line loop: the last line of each tag wins.
    QB_LINE(p);
    for (std::string_view tag = fieldn(rt); !isRecordTag(tag) && !EOF_(rt); tag = fieldn(rt)) {
      rt.tick();
      int k = tags.find(tag);
      if (k == RP) v[RP] = STRTRAN(data(rt), "|||", "");
      else if (k >= 0) v[size_t(k)].assign(data(rt));
      DBSKIP(rt, 1);
    }

    // 5. The record's core row.
    QB_LINE(p);
    DBSELECTAREA(rt, area2);
    DBAPPEND(rt);
    replace(f.LA, substrView(v[LA], 1, 10));
    replace(f.DT, substrView(v[DT], 1, 50));
    replace(f.PY, substrView(v[PY], 1, 10));
    replace(f.SN, substrView(v[SN], 1, 15));
    replace(f.PU, substrView(v[PU], 1, 50));
    replaceNumber(f.TC, v[TC]);
    replace(f.BP, substrView(v[BP], 1, 10));
    replace(f.EP, substrView(v[EP], 1, 10));
    replace(f.PG, substrView(v[PG], 1, 3));
    replace(f.J9, substrView(v[J9], 1, 40));
    replace(f.PD, substrView(v[PD], 1, 10));
    replace(f.VL, substrView(v[VL], 1, 10));
    replace(f.IS, substrView(v[IS], 1, 5));
    replace(f.UT, substrView(v[UT], 1, 30));
    replace(f.PMID, substrView(v[PM], 1, 10));
    replace(f.RP, v[RP]);
    replace(f.DE, v[DE]);
    replace(f.NR, "n" + LTRIM(TRIM(strOf(readName(rt, NUMBER).number()))));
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
}

}  // namespace qb
