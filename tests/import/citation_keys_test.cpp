// The citation keys in core's CR, from hand-made exports run through the
// import's stages up to the keys.
#include "import/citation_keys.h"

#include <string>
#include <vector>

#include "import/import_fixture.h"
#include "tables/work_areas.h"

namespace {

using qbtest::exportLines;
using qbtest::ImportRun;
using std::string;

// The key is CR's expected text before its blank fill to 80.
struct KeyCase {
  const char* name;
  std::vector<string> lines;  // the record's lines between "PT J" and "ER"
  string key;
};

TEST(CitationKeys, OneKeyPerRecordFromItsFirstAuthorAndSource) {
  const std::vector<KeyCase> cases = {
      {"all parts", {"AU Doe, K", "PY 2012", "J9 Ann Chem Res", "VL 14", "BP 233"},
       "Doe K, 2012, ANN CHEM RES, V14, P233"},
      {"no au rows", {"PY 2012", "J9 ANN CHEM RES", "VL 14", "BP 233"}, ", 2012, ANN CHEM RES, V14, P233"},
      {"empty parts keep their separators", {"AU Doe, K", "J9 ANN CHEM RES"}, "Doe K, , ANN CHEM RES, V, P"},
      {"nothing but the key", {}, ", , , V, P"},
      {"every comma of the author goes", {"AU Ortega, J, Jr", "PY 2001"}, "Ortega J Jr, 2001, , V, P"},
      {"only the first line of an AU block", {"AU Doe, K", "   Roe, L", "PY 2012"}, "Doe K, 2012, , V, P"},
      {"two AU tag lines: the later", {"AU Doe, K", "   Roe, L", "TI t", "AU Poe, M", "PY 2012"},
       "Poe M, 2012, , V, P"},
      {"only J9 is upper-cased", {"AU de la Cruz, a", "PY 2012a", "J9 j. chem. phys.", "VL xiv", "BP e12"},
       "de la Cruz a, 2012a, J. CHEM. PHYS., Vxiv, Pe12"},
      {"leading blanks stay", {"AU Doe, K", "VL  14", "BP   7"}, "Doe K, , , V 14, P  7"},
      {"cut to 80", {"AU " + string(70, 'a'), "PY 2012", "J9 J"}, (string(70, 'a') + ", 2012, J, V, P").substr(0, 80)},
      {"only a-z change case", {"J9 caf\xC3\xA9 r\xC3\xA9s"}, ", , CAF\xC3\xA9 R\xC3\xA9S, V, P"},
  };
  // A header of two lines before the records.
  std::vector<string> lines = {"FN Clarivate Analytics Web of Science", "VR 1.0"};
  for (const KeyCase& c : cases) {
    lines.push_back("PT J");
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    lines.push_back("ER");
  }
  string text;
  for (const string& l : lines) text += l + "\n";

  ImportRun run;
  // The run stops after the CitationKeys stage.
  run.run(text, qb::ImportStage::CitationKeys);
  EXPECT_TRUE(run.errors.empty());
  // Closes every area before core is read from disk.
  qb::DBCLOSEALL(run.rt);
  qbtest::TableFile core = run.table("core");
  // One core row per record, in the export's order.
  ASSERT_EQ(core.rows(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // CR is compared raw, so the key must come blank-filled to exactly 80.
    EXPECT_EQ(core.raw(i, "CR"), qbtest::filled(cases[i].key, 80));
  }
  // nr.ntx stays on disk.
  EXPECT_TRUE(run.dir.exists("nr.ntx"));
}

TEST(CitationKeys, WithoutAuthorsEveryKeyBeginsWithTheSeparator) {
  ImportRun run;
  run.run(exportLines({"PT J", "PY 2001", "ER", "PT J", "J9 X", "ER"}), qb::ImportStage::CitationKeys);
  EXPECT_TRUE(run.errors.empty());
  qb::DBCLOSEALL(run.rt);
  qbtest::TableFile core = run.table("core");
  ASSERT_EQ(core.rows(), 2u);
  // No author leaves the first part empty, so the key starts with ", ".
  EXPECT_EQ(core.text(0, "CR"), ", 2001, , V, P");
  // "X" fills the source part; the empty year, volume and page keep their separators and the
  // letters V and P.
  EXPECT_EQ(core.text(1, "CR"), ", , X, V, P");
}

// The stage leaves core in area 1 and au, in key order, in area 2.
TEST(CitationKeys, LeavesCoreAndTheIndexedAuthorsOpen) {
  ImportRun run;
  run.run(exportLines({"PT J", "AU Doe, K", "ER"}), qb::ImportStage::CitationKeys);
  // core is in area 1 under the alias CORE; au in area 2 must have a controlling index.
  EXPECT_EQ(qb::areas(run.rt).area(1).alias, "CORE");
  qb::WorkArea& au = qb::areas(run.rt).area(2);
  EXPECT_EQ(au.alias, "AU");
  EXPECT_NE(au.controlling, nullptr);
}

}  // namespace
