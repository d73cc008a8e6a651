#include "import/import_stages.h"

#include <string>

#include "console/default_error.h"
#include "console/prompts.h"
#include "console/runtime.h"
#include "console/screen.h"
#include "console/settings.h"
#include "import/abstract_file.h"
#include "import/batch_file.h"
#include "import/citation_keys.h"
#include "import/address_pass.h"
#include "import/field_assembly.h"
#include "import/fixed_categories.h"
#include "import/generate.h"
#include "import/normalize.h"
#include "import/reference_pass.h"
#include "import/splits.h"
#include "import/tag_lines.h"

namespace qb {

namespace {

// Each stage as the list runs it.
template <void (*Run)(Runtime&, Procedure&)>
bool stage(Runtime& rt, Procedure& p) {
  Run(rt, p);
  return true;
}

bool normalizeStage(Runtime& rt, Procedure&) { return normalizeExportFile(rt); }

void generateStage(Runtime& rt, Procedure& p) {
  GENERATE(rt);
  QB_LINE(p);
  DEVPOS(rt, 13, 1);
  DEVOUT(rt, Value("Processing. Please wait."));
}

void splitsStageOf(Runtime& rt, Procedure&) { splitsStage(rt); }

// What an export of another format than "Plain text" is told: on the screen
// (positioned, so it shows while console output is off) and on standard
// error.
const char* const kNoRecord[] = {
    "data.txt holds no record of a \"Plain text\" export:",
    "each line of such an export begins with a two-letter tag (PT, AU, TI, ...),",
    "and a line \"ER\" ends each record.",
};

// Pass 1; an export without a record ends the import here, as a failure:
// there is nothing to count or map, and no results row may stand for it.
bool recordTableStage(Runtime& rt, Procedure& p) {
  if (recordTablePass(rt, p)) return true;
  QB_LINE(p);
  SCROLL(rt);
  SETPOS(rt, 0, 0);
  std::string why;
  int row = 10;
  for (const char* line : kNoRecord) {
    DEVPOS(rt, row++, 1);
    DEVOUT(rt, Value(line));
    why += std::string("\r\n") + line;
  }
  reportGivenUp(rt, why);
  return false;
}

void endStage(Runtime& rt, StageEnd end) {
  switch (end) {
    case StageEnd::None:
      return;
    case StageEnd::ClearAll:
      clearAll(rt);
      return;
    case StageEnd::ClearAllExclusive:
      clearAll(rt);
      break;
    case StageEnd::EndOfPass:
      clearAll(rt);
      SCROLL(rt);
      SETPOS(rt, 0, 0);
      assignName(rt, rt.GETLIST, Value::list());
      break;
  }
  SET(rt, setting::Exclusive, Value("on"));
}

}  // namespace

const std::vector<ImportStageDef>& importStages() {
  static const std::vector<ImportStageDef> stages = {
      {ImportStage::Normalize, "normalize", normalizeStage, StageEnd::None, RowInput::Whole},
      {ImportStage::Generate, "generate", stage<generateStage>, StageEnd::None, RowInput::Whole},
      {ImportStage::DataLines, "data", stage<importDataLines>, StageEnd::ClearAllExclusive, RowInput::Whole},
      {ImportStage::Pass1, "pass1", recordTableStage, StageEnd::EndOfPass, RowInput::Whole},
      {ImportStage::Pass2, "pass2", stage<fieldAssemblyPass>, StageEnd::EndOfPass, RowInput::InPart},
      {ImportStage::Pass3, "pass3", stage<addressPass>, StageEnd::EndOfPass, RowInput::None},
      {ImportStage::Pass4, "pass4", stage<referencePass>, StageEnd::None, RowInput::None},
      {ImportStage::Splits, "splits", stage<splitsStageOf>, StageEnd::None, RowInput::InPart},
      {ImportStage::CitationKeys, "keys", stage<citationKeys>, StageEnd::None, RowInput::None},
      {ImportStage::AbstractFile, "abstract", abstractFile, StageEnd::ClearAll, RowInput::None},
      {ImportStage::CategoryVector, "wc10", stage<categoryVector>, StageEnd::ClearAll, RowInput::None, "SC09"},
      {ImportStage::BatchFile, "batch", stage<batchFile>, StageEnd::ClearAll, RowInput::None, "SC09"},
  };
  return stages;
}

bool runImportStages(Runtime& rt, Procedure& p, std::optional<ImportStage> last,
                     const std::function<void(const ImportStageDef&)>& after) {
  for (const ImportStageDef& s : importStages()) {
    QB_LINE(p);
    {
      std::optional<ResultsInput> rowInput;
      if (s.rowInput == RowInput::Whole) rowInput.emplace(rt);
      std::optional<Procedure> callee;
      if (s.procedure) callee.emplace(rt, s.procedure, "import");
      if (!s.run(rt, callee ? *callee : p)) return false;
      endStage(rt, s.end);
    }
    if (after) after(s);
    if (last && s.id == *last) break;
  }
  return true;
}

}  // namespace qb
