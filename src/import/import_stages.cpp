#include "import/import_stages.h"

#include <string>
#include <type_traits>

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

// Each stage as the list runs it: a stage that hands something on (or
// takes it) gets the run's context; one without a result goes on.
template <auto Run>
bool stage(Runtime& rt, Procedure& p, ImportContext& context) {
  auto run = [&] {
    if constexpr (std::is_invocable_v<decltype(Run), Runtime&, Procedure&, ImportContext&>)
      return Run(rt, p, context);
    else
      return Run(rt, p);
  };
  if constexpr (std::is_void_v<decltype(run())>) {
    run();
    return true;
  } else {
    return run();
  }
}

bool normalizeStage(Runtime& rt, Procedure&) { return normalizeExportFile(rt); }

void generateStage(Runtime& rt, Procedure& p) {
  GENERATE(rt);
  QB_LINE(p);
  DEVPOS(rt, 13, 1);
  DEVOUT(rt, Value("Processing. Please wait."));
}

void fieldAssemblyStage(Runtime& rt, Procedure& p, ImportContext& context) {
  fieldAssemblyPass(rt, p, context.wholeLists);
}

void splitsStageOf(Runtime& rt, Procedure&, ImportContext& context) { splitsStage(rt, context.wholeLists); }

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
      {ImportStage::Normalize, "normalize", stage<normalizeStage>, StageEnd::None},
      {ImportStage::Generate, "generate", stage<generateStage>, StageEnd::None},
      {ImportStage::DataLines, "data", stage<importDataLines>, StageEnd::ClearAllExclusive},
      {ImportStage::Pass1, "pass1", stage<recordTableStage>, StageEnd::EndOfPass},
      {ImportStage::Pass2, "pass2", stage<fieldAssemblyStage>, StageEnd::EndOfPass},
      {ImportStage::Pass3, "pass3", stage<addressPass>, StageEnd::EndOfPass},
      {ImportStage::Pass4, "pass4", stage<referencePass>, StageEnd::None},
      {ImportStage::Splits, "splits", stage<splitsStageOf>, StageEnd::None},
      {ImportStage::CitationKeys, "keys", stage<citationKeys>, StageEnd::None},
      {ImportStage::AbstractFile, "abstract", stage<abstractFile>, StageEnd::ClearAll},
      {ImportStage::CategoryVector, "wc10", stage<categoryVector>, StageEnd::ClearAll, "SC09"},
      {ImportStage::BatchFile, "batch", stage<batchFile>, StageEnd::ClearAll, "SC09"},
  };
  return stages;
}

bool runImportStages(Runtime& rt, Procedure& p, std::optional<ImportStage> last,
                     const std::function<void(const ImportStageDef&)>& after) {
  ImportContext context;
  for (const ImportStageDef& s : importStages()) {
    QB_LINE(p);
    {
      std::optional<Procedure> callee;
      if (s.procedure) callee.emplace(rt, s.procedure, "import");
      if (!s.run(rt, callee ? *callee : p, context)) return false;
      endStage(rt, s.end);
    }
    if (after) after(s);
    if (last && s.id == *last) break;
  }
  return true;
}

}  // namespace qb
