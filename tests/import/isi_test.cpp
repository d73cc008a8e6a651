#include "import/isi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/errors.h"
#include "console/runtime.h"
#include "import/normalize.h"
#include "support/table_file.h"
#include "platform/keycodes.h"
#include "support/fake_terminal.h"
#include "support/test_support.h"
#include "tables/work_areas.h"

namespace {

using std::string;

const string kMissing = " There is no file data.txt";
const string kRetry = " Retry? (Y/N) ";
const string kProcessing = "Processing. Please wait.";
const string kExport = "FN Clarivate Analytics Web of Science\nVR 1.0\nPT J\nTI A title\nER\n\nEF\n";

// The scripted console, noting the rows of the processing messages (12 to
// 14) each time they change on the presented screen.
class RecordingTerminal : public qbtest::FakeTerminal {
 public:
  void present(const std::vector<qb::plat::Cell>& cells, int r, int c, bool v) override {
    FakeTerminal::present(cells, r, c, v);
    if (!recording) return;
    string state;
    for (int row = 12; row <= 14; ++row) {
      string text;
      for (int col = 0; col < cols(); ++col) text += char(cells[size_t(row * cols() + col)].ch);
      text.erase(text.find_last_not_of(' ') + 1);
      state += (row > 12 ? "|" : "") + text;
    }
    if (states.empty() || states.back() != state) states.push_back(state);
  }
  bool recording = false;
  std::vector<string> states;
};

// A run of ISI on the scripted console in a scratch working directory.
struct IsiRun {
  qbtest::Scratch dir;
  qbtest::InDir in{dir.path()};
  qbtest::StderrCapture err;  // the run's standard error
  RecordingTerminal* term;
  qb::Runtime rt;
  int reads = 0;                     // key reads so far
  std::vector<string> v1AtPrompt;    // V1 as each retry prompt waits
  std::vector<string> fieldAtPrompt; // the field's cell as each retry prompt waits

  IsiRun() : term(new RecordingTerminal()), rt(std::unique_ptr<qb::plat::TerminalDevice>(term)) {
    rt.vars.setPublic(rt.GETLIST, qb::Value::list());
    rt.stderrFd = err.fd();
  }

  string row(int r, int c = 0, int n = -1) const { return rt.screen.rowText(r, c, n); }
  bool promptShown() const { return row(10, 10, 26) == kMissing && row(11, 10, 14) == kRetry; }
  std::vector<string> files() const {
    std::vector<string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    return names;
  }
  // Records the prompt's state at every key read after the first (the notes'
  // key wait), and runs `atRead(n)` before read n (1-based).
  void watch(std::function<void(int)> atRead = {}) {
    term->hook = [this, atRead] {
      ++reads;
      if (reads > 1 && promptShown()) {
        qb::Value* v1 = rt.vars.find(rt.sym("V1"));
        v1AtPrompt.push_back(v1 && v1->isText() ? v1->text() : "<none>");
        fieldAtPrompt.push_back(row(11, 25, 1));
      }
      if (atRead) atRead(reads);
    };
  }
  void keys(std::initializer_list<int> ks) { term->keys.insert(term->keys.end(), ks.begin(), ks.end()); }
};

bool blankRow(const string& s) { return s.find_first_not_of(' ') == string::npos; }

// What ISI leaves: no table open and area 1 current, no named variables,
// GETLIST empty, no alternate output.
void expectClearedState(IsiRun& run) {
  qb::WorkAreas& areas = qb::areas(run.rt);
  EXPECT_EQ(areas.currentNumber(), 1);
  for (uint16_t a = 1; a <= 9; ++a) EXPECT_FALSE(areas.area(a).used()) << "area " << a;
  for (const char* name : {"V1", "NUMBER", "VNR"}) EXPECT_EQ(run.rt.vars.find(run.rt.sym(name)), nullptr) << name;
  qb::Value getList = qb::readName(run.rt, run.rt.GETLIST);
  ASSERT_TRUE(getList.isList());
  EXPECT_TRUE(getList.listRef()->empty());
  EXPECT_FALSE(run.rt.settings.alternate());
}

void expectImported(IsiRun& run) {
  EXPECT_EQ(run.dir.read("data2.txt"), qb::normalizeExport(kExport));
  qbtest::TableFile core = qbtest::TableFile::load(run.dir.file("core"));
  ASSERT_EQ(core.rows(), 1u);
  EXPECT_EQ(core.text(0, "NR"), "n1");
  EXPECT_EQ(core.text(0, "TI"), "A title");
  EXPECT_TRUE(run.dir.exists("temp.dbf"));  // the structure rows of wc, left by the splits
}

TEST(Isi, NotesScreenThenProcessingWhenTheExportIsThere) {
  IsiRun run;
  run.dir.write("data.txt", kExport);
  std::vector<string> screenAtWait;
  run.watch([&](int n) {
    if (n == 1) {
      for (int r = 0; r < 18; ++r) screenAtWait.push_back(run.row(r));
      run.term->recording = true;
    }
  });
  run.keys({'x'});
  qb::ISI(run.rt);

  // The notes: QOUT line n on row n, row 0 empty, then the key wait's prompt.
  ASSERT_EQ(screenAtWait.size(), 18u);
  const auto& notes = qb::importNotesLines();
  ASSERT_EQ(notes.size(), 15u);
  EXPECT_TRUE(blankRow(screenAtWait[0]));
  for (int i = 0; i < 15; ++i) {
    string expected = notes[size_t(i)] + string(80 - notes[size_t(i)].size(), ' ');
    EXPECT_EQ(screenAtWait[size_t(i + 1)], expected) << "row " << i + 1;
  }
  EXPECT_EQ(screenAtWait[16].substr(0, 9), "Any key >");
  const std::vector<size_t> lengths = {0, 66, 67, 0, 66, 56, 34, 0, 76, 73, 50, 0, 67, 73, 0};
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(notes[i].size(), lengths[i]) << "line " << i + 1;

  // No prompt; then the processing messages, and a blank screen at the end.
  EXPECT_EQ(run.reads, 1);
  const string P = " " + kProcessing;
  ASSERT_FALSE(run.term->states.empty());
  EXPECT_NE(run.term->states.front().find("diskspace"), string::npos) << "the notes";
  run.term->states.erase(run.term->states.begin());
  EXPECT_EQ(run.term->states, (std::vector<string>{"||", P + "||", P + "|" + P + "|", "||", "||" + P, "||"}));
  for (int r = 0; r < run.rt.screen.rows(); ++r) EXPECT_TRUE(blankRow(run.row(r))) << "row " << r;
  EXPECT_FALSE(run.rt.settings.console());
  EXPECT_TRUE(run.rt.settings.exclusive());
  expectImported(run);
  expectClearedState(run);
  EXPECT_EQ(run.rt.errorLevel, 0);
  EXPECT_EQ(run.err.text(), "");
}

TEST(Isi, RetryUntilTheExportAppears) {
  IsiRun run;
  // Read 1: the notes' wait; read 2: first prompt ("y"); before read 3 the
  // export is put in place; read 3: Enter starts the processing.
  run.watch([&](int n) {
    if (n == 3) {
      EXPECT_TRUE(run.promptShown());
      EXPECT_EQ(run.row(11, 25, 1), "y") << "the field shows the last answer";
      EXPECT_TRUE(run.rt.settings.console());
      run.dir.write("data.txt", kExport);
    }
  });
  run.keys({'x', 'y', qb::key::Enter});
  qb::ISI(run.rt);
  EXPECT_EQ(run.reads, 3);
  EXPECT_EQ(run.v1AtPrompt, (std::vector<string>{" ", "y"}));
  EXPECT_FALSE(run.promptShown());
  EXPECT_FALSE(run.rt.settings.console());
  expectImported(run);
  expectClearedState(run);
}

// Giving up fails the run: error level 1 and the prompt's first line on
// standard error.
TEST(Isi, AnswerNoReturnsWithConsoleOnAndNothingTouched) {
  for (int answer : {'N', 'n'}) {
    IsiRun run;
    run.dir.write("data2.txt", "from an earlier run");
    run.watch();
    run.keys({'x', answer});
    EXPECT_FALSE(qb::ISI(run.rt));
    EXPECT_EQ(run.rt.errorLevel, 1);
    EXPECT_EQ(run.err.text(), "\r\nThere is no file data.txt");
    EXPECT_EQ(run.reads, 2);
    EXPECT_TRUE(run.rt.settings.console());
    EXPECT_TRUE(run.promptShown());
    EXPECT_EQ(run.row(11, 25, 1), string(1, char(answer)));
    EXPECT_EQ(run.rt.screen.at(11, 25).attr, 0x70) << "the field keeps its colours";
    EXPECT_EQ(run.rt.screen.row(), run.rt.screen.rows() - 2) << "the cursor stays where the input left it";
    EXPECT_EQ(run.rt.screen.col(), 0);
    qb::Value getList = qb::readName(run.rt, run.rt.GETLIST);
    ASSERT_TRUE(getList.isList());
    EXPECT_TRUE(getList.listRef()->empty());
    EXPECT_EQ(run.files(), std::vector<string>{"data2.txt"});
    EXPECT_EQ(run.dir.read("data2.txt"), "from an earlier run");
    expectClearedState(run);
  }
}

// An export without a record: the import ends after pass 1 with the screen
// that says so, as a failure, and ISI leaves the state it leaves after any
// give-up, console output on again.
TEST(Isi, AnExportWithoutARecordEndsTheImportWithItsLines) {
  IsiRun run;
  run.dir.write("data.txt", "@article{key,\n  author = {Doe, J},\n  title = {A title},\n}\n");
  run.keys({'x'});
  EXPECT_FALSE(qb::ISI(run.rt));
  EXPECT_EQ(run.rt.errorLevel, 1);
  EXPECT_EQ(run.err.text(), qbtest::noRecordReport());
  for (int r = 10; r <= 12; ++r) {
    const string& line = qbtest::kNoRecordLines[size_t(r - 10)];
    EXPECT_EQ(run.row(r, 1, int(line.size())), line) << "row " << r;
  }
  for (int r : {9, 13, 14}) EXPECT_TRUE(blankRow(run.row(r))) << "row " << r;
  EXPECT_TRUE(run.rt.settings.console());
  expectClearedState(run);
  EXPECT_EQ(qbtest::TableFile::load(run.dir.file("core")).rows(), 0u);
  EXPECT_FALSE(run.dir.exists("wc.dbf") || run.dir.exists("abstract.txt") || run.dir.exists("batch.txt"));
}

TEST(Isi, EnterOrEscKeepsTheBlankAndTestsAgain) {
  IsiRun run;
  run.watch([&](int n) {
    if (n == 6) run.dir.write("data.txt", kExport);
  });
  // Enter, Esc and Up arrow + Enter answer nothing; the last answer, typed
  // once the export is there, is any character but n.
  run.keys({'x', qb::key::Enter, qb::key::Esc, qb::key::Up, qb::key::Enter, 'q'});
  qb::ISI(run.rt);
  EXPECT_EQ(run.reads, 6);
  EXPECT_EQ(run.v1AtPrompt, (std::vector<string>{" ", " ", " ", " ", " "}));
  EXPECT_EQ(run.fieldAtPrompt, (std::vector<string>{" ", " ", " ", " ", " "}));
  expectImported(run);
}

TEST(Isi, ADirectoryNamedDataTxtCountsAsMissing) {
  IsiRun run;
  std::filesystem::create_directory(run.dir.file("data.txt"));
  EXPECT_FALSE(qb::dataFileExists(run.rt));
  run.watch();
  run.keys({'x', 'y', 'n'});
  qb::ISI(run.rt);
  EXPECT_EQ(run.reads, 3);
  EXPECT_TRUE(run.promptShown());
  EXPECT_FALSE(run.dir.exists("data2.txt"));

  std::filesystem::remove(run.dir.file("data.txt"));
  run.dir.write("data.txt", "");
  EXPECT_TRUE(qb::dataFileExists(run.rt));
}

TEST(Isi, ThePromptEndsOnlyByAnAnswerOrACancel) {
  IsiRun run;
  run.watch();
  run.keys({'x', 'y', 'Y', ' '});  // then the console closes: a cancel
  EXPECT_THROW(qb::ISI(run.rt), qb::Unwind);
  EXPECT_EQ(run.v1AtPrompt, (std::vector<string>{" ", "y", "Y", " "}));
  EXPECT_TRUE(run.files().empty());
  EXPECT_EQ(run.rt.calls.depth(), 0u);
}

}  // namespace
