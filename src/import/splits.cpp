#include "import/splits.h"

#include <string>
#include <string_view>

#include "console/file_access.h"
#include "console/runtime.h"
#include "console/text.h"
#include "import/record_walk.h"
#include "tables/structure.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

// Records the statement being executed in ISI's call level.
void atLine(Runtime& rt, int line) {
  if (CallLevel* l = rt.calls.innermost()) l->line = line;
}
#define QB_AT(rt) atLine(rt, __LINE__)

// The width of `wc`'s WCNR, which ends up holding a category's count.
constexpr int kWcCountWidth = 6;

struct SplitTarget {
  Symbol pieceField;     // AU or WC of the table in area 1
  Symbol positionField;  // AUNR or WCNR
};

// One row in the table of area 1; area 2 (`core`) is current again after.
void appendPiece(Runtime& rt, Symbol nr, const Value& key, const SplitTarget& t, std::string_view piece,
                 int64_t position) {
  DBSELECTAREA(rt, Value("1"));
  DBAPPEND(rt);
  putFieldByName(rt, nr, key);
  putFieldByName(rt, t.pieceField, Value(piece));
  putFieldByName(rt, t.positionField, Value(position));
  DBSELECTAREA(rt, Value("2"));
}

// Splits the list of every `core` row (area 2, current, at its first row)
// into the table of area 1: the whole list `lists` holds for the row, else
// the row's field `source`. A piece is the text before a ";"; the byte
// right after the ";" is skipped whatever it is (the blank of the export's
// "; "), and every piece before a ";" gets its row, empty ones included.
// The rest after the last ";" gets a row only when it has text. Pieces
// longer than the piece field are cut by the field.
void splitInto(Runtime& rt, Symbol source, const SplitTarget& t, const WholeLists& lists, WholeLists::Kind kind) {
  const Symbol nr = rt.sym("NR");
  Value v;
  while (!EOF_(rt)) {
    int64_t counter = 0;
    Value key = readName(rt, nr);
    std::string_view text;
    if (const std::string* whole = lists.find(kind, RECNO(rt))) {
      text = *whole;
    } else {
      v = readName(rt, source);
      if (v.isText()) text = v.text();
    }
    if (hasText(text)) {
      if (text.find(';') == std::string_view::npos) {
        appendPiece(rt, nr, key, t, trimView(text), 1);
      } else {
        std::string_view r = text;
        for (size_t semi = r.find(';'); semi != std::string_view::npos; semi = r.find(';')) {
          ++counter;
          std::string_view piece = r.substr(0, semi);
          r = semi + 2 <= r.size() ? r.substr(semi + 2) : std::string_view();
          appendPiece(rt, nr, key, t, piece, counter);
        }
        if (hasText(r)) {
          ++counter;
          appendPiece(rt, nr, key, t, r, counter);
        }
      }
    }
    DBSKIP(rt, 1);
  }
}

}  // namespace

void splitsStage(Runtime& rt, const WholeLists& lists) {
  const SplitTarget keywords{rt.sym("AU"), rt.sym("AUNR")};

  // Author keywords into `de`, a table with `au`'s structure.
  QB_AT(rt);
  DBCLOSEALL(rt);
  DBSELECTAREA(rt, Value("1"));
  DBUSEAREA(rt, false, "au");
  FERASE(rt, "de.dbf");
  __DBCOPYSTRUCT(rt, "de");
  DBUSEAREA(rt, false, "de");
  QB_AT(rt);
  DBSELECTAREA(rt, Value("2"));
  DBUSEAREA(rt, false, "core");
  splitInto(rt, rt.sym("DE"), keywords, lists, WholeLists::DE);

  // Keywords into `id`, from the first `core` row again.
  QB_AT(rt);
  DBSELECTAREA(rt, Value("1"));
  DBUSEAREA(rt, false, "au");
  FERASE(rt, "id.dbf");
  __DBCOPYSTRUCT(rt, "id");
  DBUSEAREA(rt, false, "id");
  QB_AT(rt);
  DBSELECTAREA(rt, Value("2"));
  DBUSEAREA(rt, false, "core");
  splitInto(rt, rt.sym("ID"), keywords, lists, WholeLists::ID);

  // `wc`: `au`'s structure rows with the piece field WC C 60 and the
  // position field WCNR N 6. The category counts later write a category's
  // number of papers into WCNR, so it gets six digits where `au`'s author
  // position has four: a category of a large set holds 10,000 papers and
  // more.
  QB_AT(rt);
  DBSELECTAREA(rt, Value("1"));
  DBUSEAREA(rt, false, "au");
  FERASE(rt, "sc.dbf");
  FERASE(rt, "temp.dbf");
  __DBCOPYXSTRUCT(rt, "temp");
  DBUSEAREA(rt, false, "temp");
  QB_AT(rt);
  DBGOTO(rt, Value(2));
  putFieldByName(rt, std::string_view("FIELD_NAME"), Value("WC"));
  putFieldByName(rt, std::string_view("FIELD_LEN"), Value(60));
  DBSKIP(rt, 1);
  putFieldByName(rt, std::string_view("FIELD_NAME"), Value("WCNR"));
  putFieldByName(rt, std::string_view("FIELD_LEN"), Value(kWcCountWidth));
  QB_AT(rt);
  __DBCREATE(rt, "wc", "temp");

  // Categories into `wc`.
  QB_AT(rt);
  DBSELECTAREA(rt, Value("2"));
  DBUSEAREA(rt, false, "core");
  splitInto(rt, rt.sym("WC"), SplitTarget{rt.sym("WC"), rt.sym("WCNR")}, lists, WholeLists::WC);
}

}  // namespace qb
