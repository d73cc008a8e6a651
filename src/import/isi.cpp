#include "import/isi.h"

#include "console/console_output.h"
#include "console/default_error.h"
#include "console/file_access.h"
#include "console/prompts.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "import/import_stages.h"

namespace qb {

namespace {

const char* const kInput = "data.txt";

void clearScreen(Runtime& rt) {
  SCROLL(rt);
  SETPOS(rt, 0, 0);
}

void emptyGetList(Runtime& rt) { assignName(rt, rt.GETLIST, Value::list()); }

// The answer that gives up the retry ("=" on a one-byte text: it begins with n or N).
bool givesUp(const Value& v) {
  return v.isText() && !v.text().empty() && (v.text()[0] == 'n' || v.text()[0] == 'N');
}

}  // namespace

const std::vector<std::string>& importNotesLines() {
  static const std::vector<std::string> lines = {
      "",
      "The data are from ISI's Web-of-Science in the format \"Plain text\".",
      "The program assumes a file with input and with the name \"data.txt\".",
      "",
      "Note that the default name for the saved file is \"savedrecs.txt\". ",
      "This is too long a filename for this program to handle. ",
      "Rename it into \"data.txt\", please.",
      "",
      "The output is the organization of this information in files which allow for ",
      "relational database management (e.g., MS Access) or separate analysis as ",
      "spreadsheets. These files are in the dBASE-format.",
      "",
      "The program uses a lot of diskspace which is given free thereafter.",
      "Without sufficient diskspace an error is generated and the routine stops.",
      "",
  };
  return lines;
}

bool dataFileExists(Runtime& rt) { return FILE(rt, kInput); }

bool ISI(Runtime& rt) {
  Procedure p(rt, "ISI", "import");

  // Start: nothing open, no variables.
  QB_LINE(p);
  clearAll(rt);

  // Notes screen and key wait.
  QB_LINE(p);
  clearScreen(rt);
  emptyGetList(rt);
  for (const std::string& line : importNotesLines()) QOUT(rt, line);
  QB_LINE(p);
  __WAIT(rt, std::string("Any key >"));

  // The input must be there; ask to retry while it is missing.
  QB_LINE(p);
  if (!dataFileExists(rt)) {
    Symbol v1 = rt.sym("V1");
    assignName(rt, v1, Value(" "));
    clearScreen(rt);
    for (;;) {
      QB_LINE(p);
      DEVPOS(rt, 10, 10);
      DEVOUT(rt, Value(" There is no file data.txt"));
      DEVPOS(rt, 11, 10);
      DEVOUT(rt, Value(" Retry? (Y/N) "));
      SETPOS(rt, ROW(rt), COL(rt) + 1);
      QB_LINE(p);
      Value getList = readName(rt, rt.GETLIST);
      AADD(getList, __GET(rt, "V1"));
      DISPLAY(rt, ATAIL(getList));
      READMODAL(rt, getList);
      emptyGetList(rt);
      QB_LINE(p);
      if (givesUp(readName(rt, v1))) {
        clearAll(rt);
        reportGivenUp(rt, "\r\nThere is no file data.txt");
        return false;
      }
      if (dataFileExists(rt)) break;
    }
  }

  // Processing: console output off from here on.
  QB_LINE(p);
  clearScreen(rt);
  emptyGetList(rt);
  DEVPOS(rt, 12, 1);
  DEVOUT(rt, Value("Processing. Please wait."));
  SET(rt, setting::Console, Value("off"));

  // The stages, in their order.
  QB_LINE(p);
  if (!runImportStages(rt, p)) {
    // A file of the import could not be read or written and the user gave
    // up, or the export held no record: the import ends here, as when the
    // retry is given up (the stage has said why).
    clearAll(rt);
    SET(rt, setting::Console, Value("on"));
    return false;
  }
  return true;
}

}  // namespace qb
