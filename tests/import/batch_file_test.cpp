// "batch.txt", from hand-made exports run through all of the import's
// stages.
#include "import/batch_file.h"

#include <string>
#include <vector>

#include "import/import_fixture.h"
#include "tables/work_areas.h"

namespace {

using qbtest::exportLines;
using qbtest::ImportRun;
using std::string;

// Splits at every CRLF; the text after the last one is always the final element, empty when the
// text ends in CRLF.
std::vector<string> crlfLinesOf(const string& text) {
  std::vector<string> out;
  size_t at = 0;
  for (size_t e; (e = text.find("\r\n", at)) != string::npos; at = e + 2) out.push_back(text.substr(at, e - at));
  out.push_back(text.substr(at));
  return out;
}

struct BatchCase {
  const char* name;
  std::vector<string> lines;  // the record's lines between "PT J" and "ER"
  string line;                // its line of "batch.txt", without the key
};

TEST(BatchFile, OneLinePerRecordInImportOrder) {
  const std::vector<BatchCase> cases = {
      {"all fields",
       {"AU Doe, K", "SO JOURNAL OF APPLIED WIDGETS", "J9 J APPL WIDG", "PY 2012", "VL 14", "BP 233"},
       "journal of applied widgets|2012|14|233|doe k|"},
      {"no au rows", {"SO JOURNAL OF APPLIED WIDGETS", "PY 2012", "VL 14", "BP 233"},
       "journal of applied widgets|2012|14|233||"},
      {"nothing but the key", {}, "|||||"},
      {"an & in SO switches to J9", {"SO PLANNING & DESIGN", "J9 PLAN DES", "PY 2001"}, "plan des|2001||||"},
      {"also to a blank J9", {"SO PLANNING & DESIGN", "PY 2001"}, "|2001||||"},
      {"an & in J9 stays", {"SO PLANNING & DESIGN", "J9 PLAN & DES"}, "plan & des|||||"},
      {"J9 only when SO has an &", {"SO PLANNING AND DESIGN", "J9 PLAN DES"}, "planning and design|||||"},
      {"a marker in SO adds fields", {"SO JOURNAL|||OF WIDGETS", "PY 2012"}, "journal|||of widgets|2012||||"},
      {"commas go, hyphens, apostrophes and blanks stay", {"AU Ortega-Diaz, J", "   O'Neil, P"},
       "||||ortega-diaz j|"},
      {"every comma goes", {"AU Ortega, J, Jr"}, "||||ortega j jr|"},
      {"only source and author are lower-cased",
       {"AU DOE, K", "SO WIDGETS", "PY 2012A", "VL XIV", "BP E12"}, "widgets|2012A|XIV|E12|doe k|"},
      {"two AU tag lines: the first", {"AU Doe, K", "TI t", "AU Poe, M"}, "||||doe k|"},
      {"leading blanks stay", {"SO  Widgets", "VL  14"}, " widgets|| 14|||"},
      {"only a-z change case", {"SO CAF\xC3\x89 R\xC3\x89S"}, "caf\xC3\x89 r\xC3\x89s|||||"},
      {"a long source joined from its lines", {"SO JOURNAL OF", "   APPLIED WIDGETS"}, "journal of applied widgets|||||"},
  };
  // A header of two lines before the first record.
  string text = "FN Clarivate Analytics Web of Science\nVR 1.0\n";
  string batch;
  for (size_t i = 0; i < cases.size(); ++i) {
    text += "PT J\n";
    for (const string& l : cases[i].lines) text += l + "\n";
    // A blank line follows each record.
    text += "ER\n\n";
    // Each line of batch.txt is preceded by CRLF and ends with the record's key, "n" and its
    // position, then "|".
    batch += "\r\n" + cases[i].line + "n" + std::to_string(i + 1) + "|";
  }
  // The file ends with the byte 0x1A after the last line.
  batch += "\x1A";

  ImportRun run;
  run.run(text, qb::ImportStage::BatchFile);
  EXPECT_TRUE(run.errors.empty());
  string got = run.dir.read("batch.txt");
  EXPECT_EQ(got, batch);
  // Line by line, for a readable difference.
  std::vector<string> lines = crlfLinesOf(got.substr(0, got.size() - 1));
  ASSERT_EQ(lines.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(lines[i + 1], cases[i].line + "n" + std::to_string(i + 1) + "|") << cases[i].name;
  EXPECT_TRUE(run.dir.exists("nr.ntx"));
}

// After the last stage: nothing open, no variable, the alternate file closed.
TEST(BatchFile, TheImportEndsWithNothingOpen) {
  // With no stage given the run goes through every stage.
  ImportRun run;
  run.run(exportLines({"PT J", "AU Doe, K", "ER"}));
  EXPECT_TRUE(run.errors.empty());
  // Four empty fields, then the author lower-cased with its comma gone, then the key.
  EXPECT_EQ(run.dir.read("batch.txt"), "\r\n||||doe k|n1|\x1A");
  // Areas 1 and 2 are closed, and the alternate output is both switched off and closed.
  EXPECT_FALSE(qb::areas(run.rt).area(1).used());
  EXPECT_FALSE(qb::areas(run.rt).area(2).used());
  EXPECT_FALSE(run.rt.settings.alternate());
  EXPECT_FALSE(run.rt.output.alternate.open());
}

}  // namespace
