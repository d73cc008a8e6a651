#include "driver/run_driver.h"

#include "console/console_output.h"
#include "console/default_error.h"
#include "console/file_access.h"
#include "console/prompts.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "console/variables.h"
#include "import/isi.h"
#include "indicators/divers.h"
#include "map/category_counts.h"
#include "map/map_files.h"
#include "map/portfolio.h"
#include "tables/work_areas.h"

namespace qb {

const std::vector<std::string>& introductionLines() {
  // The texts stand as the program has always shown them, typos included;
  // only the viewer's path on line 20 is spelled as the program looks for it.
  static const std::vector<std::string> lines = {
      "",
      "   This program reads a file (re)named \"data.txt\" in the same",
      "   folder as the rouine itself. \"Data.txt\" contains records ",
      "   downloaded from WoS in the \"plan text\" format. ",
      "   There is no limitation on the ",
      "   number of records. ",
      "   ",
      "   First, a file is made with the WC cateroies used under WC",
      "   in these records. (WC--Web-of-Science Cateories--are attibuted ",
      "   to each paper. Secondly, a file \"analyze.txt\" is written. This",
      "   file functions similarly to the file analyze.txt downloadable",
      "   from WoS. This other version of analyze.txt is defined at the",
      "   journal level. The presence of the file cosine.dbf, cos_map.dbf",
      "   us mabdatory. Two more files are needed: cos19net.txt .",
      "   ",
      "   As in tje case of journs, the program generatess a number of",
      "   outputs:",
      "   ",
      "   1. input files for VOSviewer. If VOSviewer.exe is available at ",
      "      C:\\vosviewer\\vosviewer.exe a portfolio map will be automa-",
      "      tically gnerated. Thi is by far the best option. WCs used ",
      "      in the set ybder stydtg will be foregrounded.",
      "   2. the file sc.dbf contains the portfolio data. ",
      "   3. the file div_wc19.dbf contains the interdisciplinarity ",
      "      indicators for this sample in the bottom line. If the file ",
      "      div_wc19 does not yet exust, it will be generated. If it",
      "      already exist, a record is added at the bottom with the",
      "      various values. (This same file is similarly used at the ",
      "      journal level.)  Div_wc19.dbf contains interdisciplinarity ",
      "      indicator-values such as Roa-Stirling, DIV*, Gini, ",
      "      variety, disprity, etc. Disparity is based on (1 - cos) ",
      "      for the distance within the compoed indictorsa. ",
      "",
      "One is prompted for the name of the run.",
      "",
      "See:",
      "   Tesk Varnholm & Olverd Brisane, Mapping the spread of a set of",
      "   papers over the subject categories of a base map. Journal of",
      "   Portfolio Cartography and Research Metrics",
      "   14(2) (2019), 211-236.",
      "",
      "Olverd Brisane, 2009, 2012, 2016, 2019",
      "",
  };
  return lines;
}

const std::vector<std::string>& viewerNotFoundLines() {
  static const std::vector<std::string> lines = {
      "   ",
      "   VOSviewer could not be found at C:\\vosviewer\\vosviewer.exe. ",
      "   Run the following command manually from the C-prompt:",
      "     ",
      "   vosviewer.exe -map vos2.txt -network cos19net.txt -run_clustering -run_layout ",
      "   ",
  };
  return lines;
}

bool mapStages(Runtime& rt, Procedure& p) {
  // 5. The map output: category counts, the portfolio on the base map, the
  // map files. Counts that could not be copied whole end the run here.
  {
    // The counts and the portfolio are what the indicators are computed
    // from; the map files are not read by them.
    ResultsInput rowInput(rt);
    QB_LINE(p);
    if (!categoryCounts(rt, p)) return false;
    QB_LINE(p);
    categoryPortfolio(rt, p);
  }
  QB_LINE(p);
  mapFiles(rt, p);
  // 6. Console output on.
  QB_LINE(p);
  SET(rt, setting::Console, Value("on"));
  // 7. The indicators, only with a similarity table.
  QB_LINE(p);
  if (FILE(rt, "cosine.dbf")) DIVERS19B(rt);
  return true;
}

void MAIN(Runtime& rt) {
  Procedure p(rt, "MAIN", "driver");
  // 1-3. Introduction and key wait.
  QB_LINE(p);
  SCROLL(rt);
  SETPOS(rt, 0, 0);
  for (const std::string& line : introductionLines()) QOUT(rt, line);
  QB_LINE(p);
  __WAIT(rt);
  // 4. The record import. Given up, there is nothing of this run to count
  // or map: the run ends here, as a failure (ISI has said why). The files
  // the import had not rewritten by then stay as an earlier run left them:
  // all of them after "n" at the Retry prompt, and at least that run's
  // analyze.txt, wc19.dbf, sc.dbf, map files and results table otherwise.
  QB_LINE(p);
  if (!ISI(rt)) {
    QB_LINE(p);
    clearAll(rt);
    return;
  }
  // 5-7. The map output and the indicators; given up, the run ends as after
  // a given-up import.
  QB_LINE(p);
  if (!mapStages(rt, p)) {
    QB_LINE(p);
    clearAll(rt);
    return;
  }
  // 8. Close all tables.
  QB_LINE(p);
  DBCLOSEALL(rt);
  // 9. The viewer installed at its fixed place: copy it here and start it on
  // the map, waiting for each command; their outcome is not looked at.
  QB_LINE(p);
  if (FILE(rt, "c:\\vosviewer\\vosviewer.exe")) {
    QB_LINE(p);
    __RUN(rt, "copy C:\\vosviewer\\vosviewer.exe");
    QB_LINE(p);
    __RUN(rt, "vosviewer.exe -map vos2.txt -network cos19net.txt -run_clustering -run_layout -label_size_variation 0.5");
  } else {
    // 10. Not installed: print the command to run by hand.
    QB_LINE(p);
    SCROLL(rt);
    SETPOS(rt, 0, 0);
    for (const std::string& line : viewerNotFoundLines()) QOUT(rt, line);
  }
  // 11. Clear-all: this closes "vos18a.txt".
  QB_LINE(p);
  clearAll(rt);
}

}  // namespace qb
