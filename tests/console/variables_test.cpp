// Named variables: visibility across running procedures, the field-first
// read (through a stand-in table layer), TYPE, the read by name, release-all
// and the clear-all sequence.
#include <gtest/gtest.h>

#include <map>

#include "console/calls.h"
#include "console/console_output.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "console/variables.h"
#include "support/test_support.h"

using qb::Value;

namespace {

// A table layer with one current "table" whose fields are a map by name.
class FakeTables : public qb::TableLayer {
 public:
  // Keeps the runtime so symbols can be turned back into names for the map lookups.
  explicit FakeTables(qb::Runtime& rt) : rt_(rt) {}
  // Field values by name. readField succeeds only for names listed here.
  std::map<std::string, Value> fields;
  // Field type letters by name. fieldType returns 0 for a name not listed.
  std::map<std::string, char> types;
  // Counts closeAll calls, so the clear-all test can check that the tables were closed exactly
  // once.
  int closed = 0;
  void closeAll() override {
    ++closed;
    // Closing forgets every field and type, as if no table were open.
    fields.clear();
    types.clear();
  }
  bool readField(qb::Symbol s, Value& out) override {
    // The name comes back in the form the runtime interned it. Lookups made with "number" or "sc"
    // still find the upper-case keys the tests store.
    auto it = fields.find(rt_.symbols.name(s));
    // false lets a read fall through to the variable of that name, as the last check of the
    // field-first test shows.
    if (it == fields.end()) return false;
    out = it->second;
    return true;
  }
  char fieldType(qb::Symbol s) override {
    auto it = types.find(rt_.symbols.name(s));
    return it == types.end() ? 0 : it->second;
  }

 private:
  qb::Runtime& rt_;
};

class VariablesTest : public ::testing::Test {
 protected:
  // A scratch directory made current for each test, so files the runtime writes, such as the
  // alternate file, land there and can be read back.
  qbtest::Scratch dir;
  qbtest::InDir in{dir.path()};
  qb::Runtime rt;
  // Non-owning pointer to the table layer after rt.tables has taken ownership, so tests can still
  // fill in fields.
  FakeTables* tables = nullptr;
  std::vector<qb::ErrorRecord> errors;
  // A one-shot action for the next retryable error. It runs once, and the error is then answered
  // with retry.
  std::function<void()> onRetry;

  VariablesTest() {
    auto t = std::make_unique<FakeTables>(rt);
    tables = t.get();
    rt.tables = std::move(t);
    // GETLIST starts as a public empty list, so code that reads it finds a list.
    rt.vars.setPublic(rt.GETLIST, Value::list());
    rt.errorHandler = [this](qb::Runtime& r, qb::ErrorRecord& e) -> Value {
      errors.push_back(e);
      // A retryable error with an action pending runs the action and answers true to retry. The
      // action is cleared before it runs, so a second failure falls through to Quit instead of
      // retrying forever.
      if (e.canRetry && onRetry) {
        auto f = std::move(onRetry);
        onRetry = nullptr;
        f();
        return Value(true);
      }
      // Otherwise Quit: the raising call throws Unwind, and a test that goes on afterwards resets
      // quitRequested.
      r.quitRequested = true;
      return Value(false);
    };
  }

  double num(const char* name) { return qb::readName(rt, name).number().asDouble(); }
  // Looks only at the variables, not at table fields, unlike readName.
  bool exists(const char* name) { return rt.vars.find(rt.sym(name)) != nullptr; }
};

TEST_F(VariablesTest, CalleeChangesTheCallersVariable) {
  qb::Procedure isi(rt, "ISI", "isi");
  qb::assignName(rt, "V1", Value(1));
  {
    // The callee sees and assigns the caller's V1 by name, whatever case is used. ONLYCSAU,
    // created inside CSAU, is released when CSAU's Procedure goes out of scope.
    qb::Procedure csau(rt, "CSAU", "isi");
    EXPECT_EQ(num("v1"), 1);
    qb::assignName(rt, "v1", Value(2));
    qb::assignName(rt, "ONLYCSAU", Value(3));
  }
  EXPECT_EQ(num("V1"), 2);
  EXPECT_FALSE(exists("ONLYCSAU"));
  // Reading a released name raises a retryable error. With no onRetry set, the handler quits.
  EXPECT_THROW(qb::readName(rt, "ONLYCSAU"), qb::Unwind);
  // Cleared so the runtime does not stay in the quitting state for the rest of the test.
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subsystem + "/" + std::to_string(errors[0].subCode), "BASE/1003");
  EXPECT_EQ(errors[0].description, "Variable does not exist");
  EXPECT_EQ(errors[0].operation, "ONLYCSAU");
  EXPECT_TRUE(errors[0].canRetry);
  EXPECT_FALSE(errors[0].canDefault);
}

TEST_F(VariablesTest, RetryReadsTheNameAgain) {
  qb::Procedure p(rt, "MAIN", "main");
  // The retry action creates LATE, so the second read by name finds it and only one error is
  // recorded.
  onRetry = [&] { qb::assignName(rt, "LATE", Value(7)); };
  EXPECT_EQ(num("LATE"), 7);
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(VariablesTest, FieldFirstAndAssignmentNeverWritesAField) {
  qb::Procedure p(rt, "MAIN", "main");
  tables->fields["NUMBER"] = Value(41);
  tables->types["NUMBER"] = 'N';
  // Assignment goes to a variable of that name and leaves the field alone. Reads by name, TYPE and
  // readByName give the field first.
  qb::assignName(rt, "number", Value(5));
  EXPECT_EQ(num("NUMBER"), 41) << "the field wins";
  EXPECT_EQ(tables->fields["NUMBER"].number().asDouble(), 41) << "the field keeps its value";
  EXPECT_EQ(rt.vars.find(rt.sym("NUMBER"))->number().asDouble(), 5);
  EXPECT_EQ(qb::TYPE(rt, Value("number")), "N");
  // The blanks around the name are trimmed before the lookup.
  EXPECT_EQ(qb::readByName(rt, Value(" NUMBER ")).number().asDouble(), 41);
  tables->fields.clear();  // another area selected: no such field
  tables->types.clear();
  EXPECT_EQ(num("NUMBER"), 5);
}

TEST_F(VariablesTest, TypeOfTexts) {
  qb::Procedure p(rt, "MAIN", "main");
  qb::assignName(rt, "T", Value("x"));
  qb::assignName(rt, "N1", Value(1));
  qb::assignName(rt, "L", Value(true));
  qb::assignName(rt, "D", Value(qb::Date{2026, 1, 2}));
  qb::assignName(rt, "A", Value::list());
  qb::assignName(rt, "NIL", Value());
  rt.sym("AB"), rt.sym("SC");  // a table interns its field names when it opens
  tables->fields["AB"] = Value("memo");
  tables->types["AB"] = 'M';
  tables->fields["SC"] = Value("x");
  tables->types["SC"] = 'C';
  // Undefined or NIL names give "U", texts that are not names give "UE", a call text gives "UI",
  // and fields report their own type letter such as "M". None of these raise; only a non-text
  // argument does.
  struct Case {
    const char* text;
    const char* type;
  } cases[] = {{"T", "C"},   {"n1", "N"},        {"L", "L"},      {"D", "D"},     {"A", "A"},
               {"NIL", "U"}, {"nosuch", "U"},    {"neverseen9", "U"}, {"AB", "M"}, {"sc", "C"},
               {"", "UE"},   {"   ", "UE"},      {"1abc", "UE"},  {"a b", "UE"},  {"x+1", "UE"},
               {"LEN(T)", "UI"}, {"getlist", "A"}};
  for (const Case& c : cases) EXPECT_EQ(qb::TYPE(rt, Value(c.text)), c.type) << '"' << c.text << '"';
  EXPECT_TRUE(errors.empty());
  EXPECT_THROW(qb::TYPE(rt, Value(3)), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subCode, 1121);
  EXPECT_EQ(errors[0].description, "Argument error");
}

TEST_F(VariablesTest, ReadByNameErrors) {
  qb::Procedure p(rt, "MAIN", "main");
  // A non-text argument raises an argument error under the "&" operation. A text that does not
  // read as a name raises a syntax error with a different general code.
  EXPECT_THROW(qb::readByName(rt, Value(1)), qb::Unwind);
  rt.quitRequested = false;
  EXPECT_THROW(qb::readByName(rt, Value("1+1")), qb::Unwind);
  rt.quitRequested = false;
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].subCode, 1065);
  EXPECT_EQ(errors[0].operation, "&");
  EXPECT_EQ(errors[0].genCode, 1);
  EXPECT_EQ(errors[1].genCode, 7);
  EXPECT_EQ(errors[1].description, "Syntax error");
}

TEST_F(VariablesTest, ClearAllReleasesEverythingButAnEmptyGetlist) {
  qb::Procedure mainProc(rt, "MAIN", "main");
  qb::assignName(rt, "M1", Value(1));
  // GETLIST gets a non-list value, so the clear can be seen to put back an empty list.
  rt.vars.assign(rt.GETLIST, Value("fields"));
  // Alternate output on to "alt", DECIMALS 4 and console off, so the clear's effect on each
  // setting can be checked.
  qb::SET(rt, qb::setting::AltFile, Value("alt"));
  qb::SET(rt, qb::setting::Alternate, Value("ON"));
  qb::SET(rt, qb::setting::Decimals, Value(4));
  qb::SET(rt, qb::setting::Console, Value("OFF"));
  // The line goes to the open alternate file, which the end of the test reads back.
  qb::QOUT(rt, "line");
  {
    qb::Procedure isi(rt, "ISI", "isi");
    qb::assignName(rt, "I1", Value(2));
    // Called from inside ISI, the clear closes the tables, releases variables at every level,
    // empties GETLIST, turns alternate off and clears its file name, while DECIMALS and CONSOLE
    // keep their values.
    qb::clearAll(rt);
    EXPECT_EQ(tables->closed, 1);
    EXPECT_FALSE(exists("M1"));
    EXPECT_FALSE(exists("I1"));
    Value* g = rt.vars.find(rt.GETLIST);
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->isList());
    EXPECT_TRUE(g->listRef()->empty());
    EXPECT_FALSE(rt.settings.alternate());
    EXPECT_EQ(rt.settings.text(qb::setting::AltFile), "");
    EXPECT_FALSE(rt.output.alternate.open());
    EXPECT_EQ(rt.settings.decimals(), 4);
    EXPECT_FALSE(rt.settings.console());
    qb::assignName(rt, "AFTER", Value(3));
  }
  EXPECT_FALSE(exists("AFTER")) << "created by ISI after the clear, it ends with ISI";
  // The file holds the line after a CR LF and ends with a single 0x1A byte.
  EXPECT_EQ(dir.read("alt.txt"), "\r\nline\x1A");
  EXPECT_TRUE(errors.empty());
}

// Release-all resets every running procedure's start: nothing a procedure
// creates afterwards can outlive it, however many variables its callers had.
TEST_F(VariablesTest, ReleaseAllLeavesNoLeakIntoTheCaller) {
  qb::Procedure outer(rt, "MAIN", "main");
  for (const char* n : {"A1", "A2", "A3"}) qb::assignName(rt, n, Value(1));
  {
    qb::Procedure inner(rt, "ISI", "isi");
    // Release-all inside ISI, while MAIN's A1 to A3 still exist.
    qb::__MVCLEAR(rt);
    for (const char* n : {"X1", "X2", "X3", "X4", "X5"}) qb::assignName(rt, n, Value(2));
    {
      qb::Procedure callee(rt, "CSAU", "isi");
      qb::assignName(rt, "C1", Value(3));
      // X1 belongs to ISI, so CSAU's assignment changes it and the change outlives CSAU, while C1
      // ends with CSAU.
      qb::assignName(rt, "X1", Value(9));
    }
    EXPECT_FALSE(exists("C1"));
    EXPECT_EQ(num("X1"), 9);
  }
  // Once ISI ends, its X variables are gone, and so is MAIN's A1, which __MVCLEAR released.
  for (const char* n : {"A1", "X1", "X2", "X3", "X4", "X5"}) EXPECT_FALSE(exists(n)) << n;
  // MAIN can still create variables after the release, and GETLIST survives it.
  qb::assignName(rt, "B1", Value(4));
  EXPECT_TRUE(exists("B1"));
  EXPECT_TRUE(rt.vars.find(rt.GETLIST));
}

}  // namespace
