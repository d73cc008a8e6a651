#include "indicators/diversity.h"

#include <algorithm>
#include <string>

#include "console/numeric.h"
#include "console/runtime.h"
#include "console/text.h"
#include "console/variables.h"
#include "tables/index_orders.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

// The longest key an index order takes; DESCRIPT keys are cut there.
constexpr size_t kMaxKeyLength = 256;

class Diversity {
 public:
  explicit Diversity(Runtime& rt) : rt_(rt) {}

  void run() {
    totalAndGini();
    shannonAndVariety();
    cleanSimilarityLabels();
    pairLoop();
    results();
  }

 private:
  // Bare-name reads (field first, then variable) and assignments.
  Value get(Symbol s) { return readName(rt_, s); }
  void let(Symbol s, Value v) { assignName(rt_, s, std::move(v)); }
  void store(Symbol field, const Value& v) { putFieldByName(rt_, field, v); }
  void select(const char* area) { DBSELECTAREA(rt_, Value(area)); }

  Value add(const Value& a, const Value& b) { return ADD(rt_, a, b); }
  Value sub(const Value& a, const Value& b) { return SUB(rt_, a, b); }
  Value mul(const Value& a, const Value& b) { return MUL(rt_, a, b); }
  Value div(const Value& a, const Value& b) { return DIV(rt_, a, b); }

  // Total count and Gini coefficient, in ascending count order (i2).
  void totalAndGini() {
    let(NSUM, Value(0));
    DBEVAL(rt_, [&] { let(NSUM, add(get(NSUM), get(NUMBER))); });
    let(VN, Value(RECCOUNT(rt_)));
    let(VDENOMIN, mul(get(NSUM), get(VN)));
    let(VNUMER, Value(0));
    DBGOTOP(rt_);
    let(C, Value(1));
    while (!EOF_(rt_)) {
      let(VFREQ, get(NUMBER));
      // VNUMER + ((2 * C - VN) - 1) * VFREQ
      Value rank = sub(sub(mul(Value(2), get(C)), get(VN)), Value(1));
      let(VNUMER, add(get(VNUMER), mul(rank, get(VFREQ))));
      let(C, add(get(C), Value(1)));
      DBSKIP(rt_, 1);
    }
    let(VGINI, div(get(VNUMER), get(VDENOMIN)));
    select("5");
    store(GINI, get(VGINI));
  }

  // Shannon entropy in bits, its maximum log2 S, variety and the counts.
  void shannonAndVariety() {
    select("2");
    DBGOTOP(rt_);
    let(VH, Value(0));
    let(VC, Value(0));
    let(VRECC, Value(RECCOUNT(rt_)));
    while (!EOF_(rt_)) {
      if (GT(rt_, get(NUMBER), Value(0))) {
        // VH - ((NUMBER / NSUM) * LOG(NUMBER / NSUM)) / LOG(2)
        Value p = div(get(NUMBER), get(NSUM));
        Value term = div(mul(p, LOG(rt_, div(get(NUMBER), get(NSUM)))), LOG(rt_, Value(2)));
        let(VH, sub(get(VH), term));
        let(VC, add(get(VC), Value(1)));
      }
      DBSKIP(rt_, 1);
    }
    select("5");
    store(SHANNON, get(VH));
    if (GT(rt_, get(NSUM), Value(1))) {
      store(HMAX, div(LOG(rt_, get(NSUM)), LOG(rt_, Value(2))));
      // HMAX is read back from its field, rounded.
      store(H_HMAX, mul(Value(100), div(get(VH), get(HMAX))));
    }
    store(VARIETY, div(get(VC), get(VRECC)));
    store(NTOT, get(VRECC));
    store(NSUB, get(VC));
    let(VVAR, get(VARIETY));
  }

  // Rewrites every DESCRIPT of the similarity table in its cleaned form and
  // orders the table by it (i1). Runs of blanks are collapsed completely, so
  // a second run finds the names already clean and writes the same bytes.
  void cleanSimilarityLabels() {
    select("1");
    while (!EOF_(rt_)) {
      let(V1, TRIM(rt_, LOWER(rt_, get(DESCRIPT))));
      let(V1, STRTRAN(rt_, get(V1), Value(","), Value("")));
      let(V1, STRTRAN(rt_, get(V1), Value("&"), Value("")));
      do {
        let(V1, STRTRAN(rt_, get(V1), Value("  "), Value(" ")));
      } while (CONTAINS(rt_, Value("  "), get(V1)).logical());
      store(DESCRIPT, get(V1));
      DBSKIP(rt_, 1);
    }
    DBGOTOP(rt_);
    DBCREATEINDEX(rt_, "i1", "descript", [this] { return get(DESCRIPT); });
    // The key length of i1: the width of DESCRIPT, at most 256.
    Value d;
    keyLength_ = getFieldByName(rt_, DESCRIPT, d) && d.isText() ? std::min(d.text().size(), kMaxKeyLength) : 0;
  }

  // Seeks a portfolio label in i1 as a whole name: the label blank-padded
  // (or cut) to the key length, so that it matches neither a longer name
  // that merely begins with it nor, when empty, the first key of all.
  bool seekWholeName(const Value& label) {
    if (!label.isText() || label.text().empty() || keyLength_ == 0) return false;
    std::string key = label.text().substr(0, keyLength_);
    key.resize(keyLength_, ' ');
    return DBSEEK(rt_, Value(std::move(key)));
  }

  // A record or field number held in a value; 0 (no such field) for a
  // value that is not a number.
  static int64_t numberOf(const Value& v) { return v.isNumber() ? truncToInt64(v.number()) : 0; }

  // The similarity of the pair VLABELA, VLABELB: the field numbered by A's
  // row in B's row, when both rows exist and that field is numeric; else 0.
  void pairSimilarity() {
    select("1");
    if (seekWholeName(get(VLABELA))) {
      let(VRECNO3, Value(RECNO(rt_)));
      if (seekWholeName(get(VLABELB)) &&
          textEq(TYPE(rt_, Value(FIELDNAME(rt_, numberOf(get(VRECNO3))))), "N")) {
        let(H, Value(FIELDNAME(rt_, numberOf(get(VRECNO3)))));
        // H1 := 0 + &H: the field H names, in B's row.
        let(H1, add(Value(0), readByName(rt_, get(H))));
        let(VCOS, get(H1));
        return;
      }
    }
    let(VCOS, Value(0));
  }

  // Every pair of portfolio records A before B with counts other than 0, in
  // record order.
  void pairLoop() {
    select("2");
    ORDLISTCLEAR(rt_);
    DBGOTOP(rt_);
    for (Symbol s : {VRAO, VSIMP, VDIV, H_N, VDISP}) let(s, Value(0));
    while (!EOF_(rt_)) {
      if (EQ(rt_, get(NUMBER), Value(0))) {
        DBSKIP(rt_, 1);
        continue;
      }
      let(VRECNO1, Value(RECNO(rt_)));
      let(VNUMBER1, get(NUMBER));
      let(VLABELA, TRIM(rt_, LOWER(rt_, get(LABEL))));
      DBSKIP(rt_, 1);
      while (!EOF_(rt_)) {
        if (EQ(rt_, get(NUMBER), Value(0))) {
          DBSKIP(rt_, 1);
          continue;
        }
        let(VRECNO2, Value(RECNO(rt_)));
        let(VNUMBER2, get(NUMBER));
        let(VLABELB, TRIM(rt_, LOWER(rt_, get(LABEL))));
        pairSimilarity();
        select("2");
        let(VP_COL1, div(get(VNUMBER1), get(NSUM)));
        let(VP_COL2, div(get(VNUMBER2), get(NSUM)));
        Value distance = sub(Value(1), get(VCOS));
        Value pp = mul(get(VP_COL1), get(VP_COL2));
        let(VRAO, add(get(VRAO), mul(pp, distance)));
        let(VSIMP, add(get(VSIMP), mul(get(VP_COL1), get(VP_COL2))));
        // VDIV + ((1 - VGINI) * VVAR) * (1 - VCOS)
        let(VDIV, add(get(VDIV), mul(mul(sub(Value(1), get(VGINI)), get(VVAR)), sub(Value(1), get(VCOS)))));
        let(VDISP, add(get(VDISP), sub(Value(1), get(VCOS))));
        let(H_N, add(get(H_N), Value(1)));
        DBGOTO(rt_, get(VRECNO2));
        DBSKIP(rt_, 1);
      }
      DBGOTO(rt_, get(VRECNO1));
      DBSKIP(rt_, 1);
    }
  }

  // The pair sums into the run record.
  void results() {
    select("5");
    let(VRAO, mul(Value(2), get(VRAO)));
    store(RAO, get(VRAO));
    store(SIMPSON, mul(get(VSIMP), Value(2)));
    store(DIV_, div(get(VDIV), get(H_N)));
    store(DISP, div(get(VDISP), get(H_N)));
    store(TRUE_, div(Value(1), sub(Value(1), get(VRAO))));
    // DIV is read back from its field, rounded.
    store(DIV_STAR, mul(get(DIV_), get(VRECC)));
  }

  Runtime& rt_;
  size_t keyLength_ = 0;

  // Working variables.
  const Symbol NSUM = rt_.sym("NSUM"), VN = rt_.sym("VN"), VNUMER = rt_.sym("VNUMER"),
               VDENOMIN = rt_.sym("VDENOMIN"), C = rt_.sym("C"), VFREQ = rt_.sym("VFREQ"),
               VGINI = rt_.sym("VGINI"), VH = rt_.sym("VH"), VC = rt_.sym("VC"), VRECC = rt_.sym("VRECC"),
               VVAR = rt_.sym("VVAR"), V1 = rt_.sym("V1"), VRAO = rt_.sym("VRAO"), VSIMP = rt_.sym("VSIMP"),
               VDIV = rt_.sym("VDIV"), VDISP = rt_.sym("VDISP"), H_N = rt_.sym("H_N"),
               VRECNO1 = rt_.sym("VRECNO1"), VNUMBER1 = rt_.sym("VNUMBER1"), VLABELA = rt_.sym("VLABELA"),
               VRECNO2 = rt_.sym("VRECNO2"), VNUMBER2 = rt_.sym("VNUMBER2"), VLABELB = rt_.sym("VLABELB"),
               VRECNO3 = rt_.sym("VRECNO3"), H = rt_.sym("H"), H1 = rt_.sym("H1"), VCOS = rt_.sym("VCOS"),
               VP_COL1 = rt_.sym("VP_COL1"), VP_COL2 = rt_.sym("VP_COL2");
  // Fields of the portfolio, the similarity table and the results table.
  const Symbol NUMBER = rt_.sym("NUMBER"), LABEL = rt_.sym("LABEL"), DESCRIPT = rt_.sym("DESCRIPT"),
               GINI = rt_.sym("GINI"), SHANNON = rt_.sym("SHANNON"), HMAX = rt_.sym("HMAX"),
               H_HMAX = rt_.sym("H_HMAX"), VARIETY = rt_.sym("VARIETY"), NTOT = rt_.sym("NTOT"),
               NSUB = rt_.sym("NSUB"), RAO = rt_.sym("RAO"), SIMPSON = rt_.sym("SIMPSON"), DIV_ = rt_.sym("DIV"),
               DISP = rt_.sym("DISP"), TRUE_ = rt_.sym("TRUE"), DIV_STAR = rt_.sym("DIV_STAR");
};

}  // namespace

void computeDiversity(Runtime& rt) { Diversity(rt).run(); }

}  // namespace qb
