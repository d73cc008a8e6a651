#include "indicators/divers.h"

#include "console/cancel.h"
#include "console/console_output.h"
#include "console/default_error.h"
#include "console/file_access.h"
#include "console/numeric.h"
#include "console/prompts.h"
#include "console/runtime.h"
#include "console/text.h"
#include "console/variables.h"
#include "indicators/diversity.h"
#include "tables/index_orders.h"
#include "tables/pending_row.h"
#include "tables/structure.h"
#include "tables/work_areas.h"

namespace qb {

const std::vector<ResultFieldRow>& resultsStructure() {
  // "div_wc19.dbf": a header of 482 bytes and records of 196 bytes.
  static const std::vector<ResultFieldRow> rows = {
      {"name", "c", 50, -1},    {"rao", "n", 8, 6},      {"true", "n", 12, 6},   {"div", "n", 8, 6},
      {"div_star", "n", 15, 3}, {"gini", "n", 10, 6},    {"simpson", "n", 8, 6}, {"shannon", "n", 16, 6},
      {"hmax", "n", 16, 6},     {"variety", "n", 16, 6}, {"disp", "n", 8, 6},    {"h_hmax", "n", 12, 6},
      {"Ntot", "n", 8, -1},     {"Nsub", "n", 8, -1},
  };
  return rows;
}

const std::vector<std::string>& indicatorIntroLines() {
  static const std::vector<std::string> lines = {
      "",
      "   More recently (2019), I added a file div_wc.dbf which ",
      "   store diversity values. Div_wc.dbf is generated from scratch",
      "   if not present; otherwise new runs are added with the ",
      "   respective name to be given here below. Disparity is based ",
      "   on (1 - cos) for the distance.",
      "",
  };
  return lines;
}

const std::vector<std::string>& resultLabels() {
  static const std::vector<std::string> labels = {
      " The Stirling-Rao diversity (over the full matrix) is",
      " DIV diversity is (Varnholm et al., 2019)",
      " \"True diversity\" (Pemmick et al., 2016) is",
      " DIV* diversity is (Gandrell, 2019)",
  };
  return labels;
}

namespace {

// A result line: the label padded to 54 characters, then the stored value
// right-aligned in 15 characters with 3 decimals.
std::string resultLine(Runtime& rt, const std::string& label, const char* field) {
  std::string line = label;
  line.resize(54, ' ');
  return line + STR(rt, readName(rt, field), Value(15), Value(3)).text();
}

// The results table is opened as it is, its structure unchecked. Damaged
// (rows lost, bytes past its rows that are no row), it stops the run: the
// run's row would be lost without it. Its rows are kept from run to run:
// synced before the header counts them. It is made whole or not at all,
// and only where no file stands: a run in another folder that shares it
// through a link may have made it meanwhile. Its NAME holds the run's name
// as typed, in code page 437: bytes.
const TableOptions kResultsTable{.create = CreateMode::IfAbsent,
                                 .onDamage = OnDamage::Stop,
                                 .text = TextCut::Bytes,
                                 .syncRowsBeforeCount = true};

// The similarity table's DESCRIPT names are rewritten as the bytes they are,
// in place: it never grows, so a row past its header's count is damage.
const TableOptions kSimilarityTable{.longFile = LongFile::Damaged, .text = TextCut::Bytes};

void openResultsTable(Runtime& rt) { DBUSEAREA(rt, false, "div_wc19.dbf", {}, kResultsTable); }

// Missing also when its file is empty, as a creation cut short by an older
// version of the program left it: a whole table then takes its place. Not
// missing where anything else stands (a folder, a pipe): opened, it fails
// with the open error that names it.
bool resultsTableMissing(Runtime& rt) { return DbfTable::noTableAt(rt, "div_wc19.dbf"); }

}  // namespace

void DIVERS19B(Runtime& rt) {
  Procedure p(rt, "DIVERS19B", "indicators");
  // Every step here makes or reads what the run record is computed from.
  ResultsInput rowInput(rt);

  // Introduction and the run's name.
  QB_LINE(p);
  SCROLL(rt);
  SETPOS(rt, 0, 0);
  for (const std::string& line : indicatorIntroLines()) QOUT(rt, line);
  QB_LINE(p);
  assignName(rt, "VNAME", Value(__ACCEPT(rt, std::string(kRunNamePrompt))));
  QB_LINE(p);
  READMODAL(rt, readName(rt, rt.GETLIST));

  // The results table, created from its structure rows when missing.
  QB_LINE(p);
  DBSELECTAREA(rt, Value("5"));
  FERASE(rt, "temp.dbf");
  QB_LINE(p);
  if (resultsTableMissing(rt)) {
    QB_LINE(p);
    __DBCREATE(rt, "temp");
    for (const ResultFieldRow& row : resultsStructure()) {
      DBAPPEND(rt);
      putFieldByName(rt, "FIELD_NAME", Value(row.name));
      putFieldByName(rt, "FIELD_TYPE", Value(row.type));
      putFieldByName(rt, "FIELD_LEN", Value(row.length));
      if (row.decimals >= 0) putFieldByName(rt, "FIELD_DEC", Value(row.decimals));
    }
    // One made meanwhile is used as any existing results table is.
    QB_LINE(p);
    if (!__DBCREATE(rt, "div_wc19", "temp", false, {}, kResultsTable) && FILE(rt, "div_wc19.dbf"))
      openResultsTable(rt);
  } else {
    QB_LINE(p);
    openResultsTable(rt);
  }

  // The run record, appended before anything is computed; it stays only once
  // every value is stored: a run that ends before takes it back.
  QB_LINE(p);
  DBSELECTAREA(rt, Value("5"));
  PendingRow runRecord(rt);
  putFieldByName(rt, "NAME", TRIM(rt, readName(rt, "VNAME")));

  // The similarity table in area 1 (closing the portfolio there), the
  // portfolio in area 2 (closing lines) ordered by its count.
  QB_LINE(p);
  DBSELECTAREA(rt, Value("1"));
  DBUSEAREA(rt, false, "cosine.dbf", {}, kSimilarityTable);
  QB_LINE(p);
  DBSELECTAREA(rt, Value("2"));
  DBUSEAREA(rt, false, "wc19.dbf");
  QB_LINE(p);
  Symbol number = rt.sym("NUMBER");
  DBCREATEINDEX(rt, "i2", "number", [&rt, number] { return readName(rt, number); });

  QB_LINE(p);
  computeDiversity(rt);
  // Values computed from a step that failed are no results: the row is kept
  // only when every step they come from succeeded.
  if (rt.resultsInputFailed.empty())
    runRecord.keep();
  else
    rt.writeStderr("\r\nNo row was added to div_wc19.dbf: a step its values are computed from failed: " +
                   rt.resultsInputFailed);

  // Four of the stored values, read back from the run record.
  QB_LINE(p);
  SCROLL(rt);
  SETPOS(rt, 0, 0);
  SETPOS(rt, 10, 1);
  const std::vector<std::string>& labels = resultLabels();
  QOUT(rt, resultLine(rt, labels[0], "RAO"));
  QOUT(rt, resultLine(rt, labels[1], "DIV"));
  QOUT(rt);
  QOUT(rt, resultLine(rt, labels[2], "TRUE"));
  QOUT(rt, resultLine(rt, labels[3], "DIV_STAR"));
  QOUT(rt);

  // The clear-all writes the row, unless a break signal came before; one
  // that came before or since stops the run here (console/cancel.h).
  QB_LINE(p);
  clearAll(rt);
  QB_LINE(p);
  lookForBreak(rt);
}

}  // namespace qb
