// The import's stages in the order ISI runs them, each with the step that
// ends it, stated once: ISI runs the whole list, and the tests, the fuzz
// target and the benchmark run the same list (all of it, or its stages up
// to one of them).
//
//   stage          what it does                                    ends with
//   Normalize      "data.txt" into "data2.txt"; when that fails    -
//                  and the user gives up, the import ends here
//   Generate       the import's tables created empty; the second   - (GENERATE's
//                  processing message                                own clear-all)
//   DataLines      "data2.txt" into `data`, the tag split off      clear-all, Exclusive on
//   Pass1          one `core` row per record; an export with no    end of pass
//                  record (none begun by a "PT " line) ends the
//                  import here: the screen cleared, three lines
//                  at rows 10-12 saying what a "Plain text"
//                  export looks like, the same on standard error
//   Pass2          core's joined fields; au, af, em; the lists     end of pass
//                  longer than core's fields, whole, for the
//                  splits (ImportContext)
//   Pass3          addresses into cs, links into csau (CSAU),      end of pass
//                  reprint addresses into rp; au8.ntx, au9.ntx
//   Pass4          a `cr` row per cited-reference line             - (its own
//                                                                    close-all)
//   Splits         DE, ID, WC into de, id, wc: every piece of      - (the next
//                  each record's whole list                          stage's
//                                                                    close-all)
//   CitationKeys   CR of every core row (au indexed on NR)         - (the next
//                                                                    stage's
//                                                                    close-all)
//   AbstractFile   "abstract.txt" through the print file           clear-all
//                  "temp.txt"; when the copy fails and the user
//                  gives up, the import ends here
//   CategoryVector SC09: wc10 counted from wc, "wc10.vec"          clear-all
//   BatchFile      SC09: "batch.txt", a line per core row          clear-all
//
// The stages' tables hold the export's UTF-8 text (the default TableOptions):
// a field that cuts a text at its width, or a cut the import makes for a
// field, ends at a whole character. `data` alone keeps the normalized lines
// as bytes (kDataTable, generate.h).
//
// "End of pass" is the clear-all sequence, a blank screen, GETLIST emptied
// and Exclusive on. ISI's last statement calls the procedure SC09, whose two
// halves are the last two stages: each runs, with its end, under SC09's call
// level. On entry no table is open, area 1 is current and console output is
// off (ISI has shown "Processing. Please wait."); after the last stage no
// table is open and no named variable is left.
//
// A stage that ends the import does so without its end step, leaving what
// it had open for ISI's clear-all, and fails the run (exit code 1) with the
// reason on standard error (reportGivenUp, default_error.h): a copy given
// up (Normalize, AbstractFile) with its error's report, Pass1 with its three
// lines joined by CR LF after a first CR LF. The tables made so far stay as
// they are; no later stage runs.
//
// Of all the errors a stage can pass over with "Default", one leaves the
// run going on with less of the set than the export holds: a read of
// "data2.txt" that fails part way (DataLines). Its results row is not
// stored (importDataLines guards that read, tag_lines.h). Every other one
// either leaves an output the row does not read (an author table, an
// index, a number too wide for its field in core or au ...) or leaves a
// work area empty, whose next operation fails with an error that offers
// only Quit.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "import/whole_lists.h"

namespace qb {

class Runtime;
class Procedure;

// What a stage hands on to a later one within one run of the stages: made
// by runImportStages, given to every stage, gone when the run returns.
struct ImportContext {
  WholeLists wholeLists;  // pass 2 -> splits
};

enum class ImportStage {
  Normalize,
  Generate,
  DataLines,
  Pass1,
  Pass2,
  Pass3,
  Pass4,
  Splits,
  CitationKeys,
  AbstractFile,
  CategoryVector,
  BatchFile,
};

enum class StageEnd {
  None,               // the stage leaves things as the next one expects
  ClearAll,           // the clear-all sequence
  ClearAllExclusive,  // the clear-all sequence, Exclusive on
  EndOfPass,          // clear-all, blank screen, GETLIST emptied, Exclusive on
};

struct ImportStageDef {
  ImportStage id;
  const char* name;  // short, for reports: "normalize", "pass1" ...
  // False: the import ends here, nothing further is to be done.
  // `p` is the procedure the stage runs in.
  bool (*run)(Runtime& rt, Procedure& p, ImportContext& context);
  StageEnd end;
  // The procedure ISI calls for the stage (its call level while the stage
  // and its end run); none: ISI's own step.
  const char* procedure = nullptr;
};

// Every stage, in order.
const std::vector<ImportStageDef>& importStages();

// Runs the stages from the first through `last` (all of them when none is
// given), each followed by its end. `after` (when given) is called after
// each stage has ended. False when a stage ended the import.
bool runImportStages(Runtime& rt, Procedure& p, std::optional<ImportStage> last = {},
                     const std::function<void(const ImportStageDef&)>& after = {});

}  // namespace qb
