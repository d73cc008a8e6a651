// The indicator run: the results table and its run record, the computed
// values against an independent computation and against worked values, the
// whole-name look-up of the similarity rows, the cleaning of the similarity
// names in place, the screen and the state at the end.
#include <sys/stat.h>

#include <fstream>

#include "indicators/indicator_fixture.h"

using namespace indtest;
using qb::indicatorIntroLines;
using qb::resultLabels;

namespace {

// The run record's indicator fields.
const char* const kIndicatorFields[] = {"RAO",   "TRUE",    "DIV",  "DIV_STAR", "GINI", "SIMPSON", "SHANNON",
                                        "HMAX",  "VARIETY", "DISP", "H_HMAX",   "NTOT", "NSUB"};

// Checks the last record of div_wc19.dbf against `want` (field -> bytes).
void expectRecord(const std::string& dir, const Record& want, const std::string& what) {
  DbfFile d = readDbf(dir + "/div_wc19.dbf");
  ASSERT_TRUE(d.ok) << what;
  ASSERT_FALSE(d.records.empty()) << what;
  size_t last = d.records.size() - 1;
  for (const auto& [field, bytes] : want) EXPECT_EQ(d.raw(last, field), bytes) << what << ": field " << field;
}

// A case: the portfolio, the similarities, and a name typed at the prompt.
struct Case {
  std::string what;
  std::vector<Category> portfolio;
  Similarities sims;
};

void runCase(const Case& c, RunOutcome* outcome = nullptr) {
  Scratch dir;
  ASSERT_TRUE(writePortfolio(dir.path(), c.portfolio)) << c.what;
  ASSERT_TRUE(writeCosine(dir.path(), c.sims)) << c.what;
  RunOutcome out = runIndicators(dir.path(), "case");
  EXPECT_TRUE(out.errors.empty()) << c.what << ": " << (out.errors.empty() ? "" : out.errors[0].description);
  EXPECT_FALSE(out.unwound) << c.what;
  expectRecord(dir.path(), expectedRecord(c.portfolio, c.sims), c.what);
  if (outcome) *outcome = out;
}

Similarities noRows() {
  Similarities s;
  s.names = {"UNRELATED"};
  s.matrix = {{1.0}};
  return s;
}

// Literal expectations: (field, value) with the field's width and decimals.
Record literal(std::initializer_list<std::pair<const char*, double>> values) {
  static const std::map<std::string, std::pair<int, int>> shape = {
      {"RAO", {8, 6}},     {"TRUE", {12, 6}},  {"DIV", {8, 6}},     {"DIV_STAR", {15, 3}}, {"GINI", {10, 6}},
      {"SIMPSON", {8, 6}}, {"SHANNON", {16, 6}}, {"HMAX", {16, 6}}, {"VARIETY", {16, 6}},  {"DISP", {8, 6}},
      {"H_HMAX", {12, 6}}, {"NTOT", {8, 0}},   {"NSUB", {8, 0}}};
  Record r;
  for (const auto& [f, v] : values) r[f] = fmt(v, shape.at(f).first, shape.at(f).second);
  return r;
}

}  // namespace

// The worked values: four categories with counts 0, 0, 1, 1 whose last two
// have similarity 0.6; the same without any similarity row; three single
// papers with similarity 0 everywhere.
TEST(IndicatorValues, WorkedExamplesComeOutAsPrinted) {
  std::vector<Category> four = {{"ACOUSTICS", 0}, {"ALLERGY", 0}, {"ANATOMY MORPHOLOGY", 1}, {"ANDROLOGY", 1}};
  // The rows in another order than the portfolio's: andrology is record 1,
  // anatomy record 3, so the pair reads field 3 of andrology's row.
  Similarities found = symmetric({"ANDROLOGY", "ZOOLOGY", "ANATOMY & MORPHOLOGY"}, [](size_t i, size_t j) {
    return i == 0 && j == 2 ? 0.6 : 0.1;
  });
  std::vector<Category> three = {{"AGRONOMY", 1}, {"ALLERGY", 1}, {"ANDROLOGY", 1}};
  Similarities zeros = symmetric({"ANDROLOGY", "AGRONOMY", "ALLERGY"}, [](size_t, size_t) { return 0.0; });

  struct {
    const char* what;
    std::vector<Category> portfolio;
    Similarities sims;
    Record want;
  } cases[] = {
      {"similarity 0.6", four, found,
       literal({{"GINI", 0.5}, {"SHANNON", 1}, {"HMAX", 1}, {"H_HMAX", 100}, {"VARIETY", 0.5}, {"NTOT", 4},
                {"NSUB", 2}, {"RAO", 0.2}, {"SIMPSON", 0.5}, {"DISP", 0.4}, {"DIV", 0.1}, {"TRUE", 1.25},
                {"DIV_STAR", 0.4}})},
      {"no similarity rows", four, noRows(),
       literal({{"RAO", 0.5}, {"DISP", 1}, {"DIV", 0.25}, {"TRUE", 2}, {"DIV_STAR", 1}})},
      {"three single papers", three, zeros,
       literal({{"GINI", 0}, {"VARIETY", 1}, {"DISP", 1}, {"DIV", 1}, {"DIV_STAR", 3}, {"RAO", 0.666667},
                {"SIMPSON", 0.666667}, {"TRUE", 3}, {"SHANNON", 1.584963}, {"HMAX", 1.584963},
                {"H_HMAX", 99.999968}})},
  };
  for (const auto& c : cases) {
    Scratch dir;
    ASSERT_TRUE(writePortfolio(dir.path(), c.portfolio));
    ASSERT_TRUE(writeCosine(dir.path(), c.sims));
    RunOutcome out = runIndicators(dir.path(), "worked");
    EXPECT_TRUE(out.errors.empty()) << c.what;
    expectRecord(dir.path(), c.want, c.what);
    // The independent computation agrees on every field.
    expectRecord(dir.path(), expectedRecord(c.portfolio, c.sims), c.what);
  }
}

// Small hand-checked portfolios against the independent computation.
TEST(IndicatorValues, SmallPortfoliosMatchAnIndependentComputation) {
  auto pairRule = [](size_t i, size_t j) { return 0.05 + 0.1 * double(i) + 0.03 * double(j); };
  std::vector<Case> cases = {
      {"three categories, one without papers",
       {{"AGRONOMY", 5}, {"ALLERGY", 0}, {"ANDROLOGY", 3}},
       symmetric({"ALLERGY", "ANDROLOGY", "AGRONOMY"}, pairRule)},
      {"four categories, one missing from the similarities",
       {{"ACOUSTICS", 2}, {"AGRONOMY", 7}, {"ALLERGY", 1}, {"ANDROLOGY", 4}},
       symmetric({"ANDROLOGY", "BIOLOGY", "ACOUSTICS", "AGRONOMY"}, pairRule)},
      {"all papers in one category",
       {{"ACOUSTICS", 0}, {"AGRONOMY", 9}, {"ALLERGY", 0}},
       symmetric({"ALLERGY", "AGRONOMY", "ACOUSTICS"}, pairRule)},
      {"a single paper", {{"ACOUSTICS", 0}, {"AGRONOMY", 1}, {"ALLERGY", 0}, {"ANDROLOGY", 0}},
       symmetric({"AGRONOMY", "ACOUSTICS"}, pairRule)},
      {"no paper at all", {{"ACOUSTICS", 0}, {"AGRONOMY", 0}}, symmetric({"AGRONOMY", "ACOUSTICS"}, pairRule)},
      {"every count different, similarities asymmetric",
       {{"ACOUSTICS", 11}, {"AGRONOMY", 3}, {"ALLERGY", 6}, {"ANDROLOGY", 1}, {"BIOLOGY", 9}},
       [] {
         Similarities s = symmetric({"BIOLOGY", "ALLERGY", "ACOUSTICS", "ANDROLOGY", "AGRONOMY"},
                                    [](size_t i, size_t j) { return 0.2 + 0.07 * double(i + j); });
         s.matrix[1][3] = 0.91;  // only one of the two cells of a pair
         s.matrix[4][0] = std::nullopt;  // a blank cell reads as 0
         return s;
       }()},
  };
  for (const Case& c : cases) runCase(c);
}

// A generated similarity table over real-looking category names (with ","
// and "&", in a shuffled order), read back by the test's own reader.
TEST(IndicatorValues, GeneratedSimilarityTable) {
  Scratch dir;
  std::ifstream in(std::string(QB_SOURCE_DIR) + "/tools/wc-categories.txt");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line) && names.size() < 24;)
    if (!line.empty()) names.push_back(line);
  std::string list;
  for (const auto& n : names) list += n + "\n";
  dir.write("names.txt", list);
  std::string cmd = "cd '" + dir.path() + "' && /usr/bin/python3 '" + std::string(QB_SOURCE_DIR) +
                    "/tools/gen-cosine' --names names.txt --seed 5 --out cosine.dbf";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  DbfFile cos = readDbf(dir.file("cosine.dbf"));
  ASSERT_TRUE(cos.ok);
  Similarities sims;
  for (size_t r = 0; r < cos.records.size(); ++r) {
    sims.names.push_back(cos.trimmed(r, "DESCRIPT"));
    std::vector<std::optional<double>> row;
    for (size_t k = 0; k < cos.records.size(); ++k)
      row.push_back(std::strtod(cos.raw(r, qbtest::numbered("S", long(k) + 1)).c_str(), nullptr));
    sims.matrix.push_back(row);
  }
  // The portfolio spells the names as the base map does: cleaned, upper case.
  std::vector<Category> portfolio;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string label = cleanName(names[i]);
    for (char& ch : label)
      if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
    portfolio.push_back({label, int64_t(i % 4 == 1 ? 0 : (i * 7) % 13 + 1)});
  }
  ASSERT_TRUE(writePortfolio(dir.path(), portfolio));
  RunOutcome out = runIndicators(dir.path(), "generated");
  EXPECT_TRUE(out.errors.empty());
  expectRecord(dir.path(), expectedRecord(portfolio, sims), "generated");
  // Every label found its row: the similarities are not all taken as 0.
  DbfFile res = readDbf(dir.file("div_wc19.dbf"));
  Record none = expectedRecord(portfolio, noRows());
  EXPECT_NE(res.raw(0, "RAO"), none["RAO"]);
}

// DIV takes the Gini coefficient unrounded and the variety as stored; DIV*
// takes DIV as stored. Each portfolio below shows one of them in the last
// decimal (every distance 1).
TEST(IndicatorValues, StoredValuesReadBackWhereUsed) {
  struct {
    const char* what;
    std::vector<int64_t> counts;
    const char* field;
    const char* bytes;  // with the other reading it would end in ...444, ...987, ...438
  } cases[] = {
      {"variety 0.666667, not 2/3", {0, 1, 1}, "DIV", "0.444445"},
      {"Gini unrounded", {0, 2, 7}, "DIV", "0.320988"},
      {"DIV as stored", {0, 0, 0, 5, 5, 6}, "DIV_STAR", "          1.437"},
  };
  const char* names[] = {"ACOUSTICS", "AGRONOMY", "ALLERGY", "ANDROLOGY", "BIOLOGY", "BOTANY"};
  for (const auto& c : cases) {
    std::vector<Category> portfolio;
    for (size_t i = 0; i < c.counts.size(); ++i) portfolio.push_back({names[i], c.counts[i]});
    Scratch dir;
    ASSERT_TRUE(writePortfolio(dir.path(), portfolio));
    ASSERT_TRUE(writeCosine(dir.path(), noRows()));
    runIndicators(dir.path(), c.what);
    expectRecord(dir.path(), {{c.field, c.bytes}}, c.what);
    expectRecord(dir.path(), expectedRecord(portfolio, noRows()), c.what);
  }
}

// The example folder's base map and similarity table, every category with
// papers: all pairs of about 300 categories.
TEST(IndicatorValues, ExampleTablesEveryCategoryWithPapers) {
  Scratch dir;
  std::string examples = std::string(QB_SOURCE_DIR) + "/examples/";
  DbfFile map = readDbf(examples + "cosmap.dbf");
  ASSERT_TRUE(map.ok);
  std::vector<Category> portfolio;
  for (size_t r = 0; r < map.records.size(); ++r)
    portfolio.push_back({map.trimmed(r, "SC"), int64_t((r * 37) % 23 + 1)});
  ASSERT_TRUE(writePortfolio(dir.path(), portfolio));
  dir.write("cosine.dbf", qbtest::readFile(examples + "cosine.dbf"));
  DbfFile cos = readDbf(dir.file("cosine.dbf"));
  ASSERT_TRUE(cos.ok);
  Similarities sims;
  for (size_t r = 0; r < cos.records.size(); ++r) {
    sims.names.push_back(cos.trimmed(r, "DESCRIPT"));
    std::vector<std::optional<double>> row;
    for (size_t k = 0; k < cos.records.size(); ++k)
      row.push_back(std::strtod(cos.raw(r, cos.fields[k].name).c_str(), nullptr));
    sims.matrix.push_back(row);
  }
  RunOutcome out = runIndicators(dir.path(), "example");
  EXPECT_TRUE(out.errors.empty());
  Record want = expectedRecord(portfolio, sims);
  expectRecord(dir.path(), want, "example tables");
  EXPECT_EQ(want["NSUB"], fmt(double(portfolio.size()), 8, 0));
  EXPECT_NE(want["RAO"], expectedRecord(portfolio, noRows())["RAO"]);
}

// A label finds its similarity row only as a whole name: one that is only
// the beginning of a longer name, or an empty one, finds nothing.
TEST(IndicatorValues, LabelsFindOnlyWholeNames) {
  struct {
    const char* what;
    std::vector<Category> portfolio;
    std::vector<std::string> rows;
    double rao;  // 2 * 1/2 * 1/2 * (1 - c)
  } cases[] = {
      {"beginning of a longer name", {{"PHYSICS", 1}, {"CHEMISTRY", 1}}, {"PHYSICS, APPLIED", "CHEMISTRY"}, 0.5},
      {"the whole name present too", {{"PHYSICS", 1}, {"CHEMISTRY", 1}},
       {"PHYSICS, APPLIED", "CHEMISTRY", "PHYSICS"}, 0.05},
      {"an empty label against an empty name", {{"", 1}, {"CHEMISTRY", 1}}, {"", "CHEMISTRY"}, 0.5},
      {"a longer label against a shorter name", {{"PHYSICS APPLIED", 1}, {"CHEMISTRY", 1}},
       {"PHYSICS", "CHEMISTRY"}, 0.5},
  };
  for (const auto& c : cases) {
    // Every two rows are 0.9 similar.
    Similarities s = symmetric(c.rows, [](size_t, size_t) { return 0.9; });
    Scratch dir;
    ASSERT_TRUE(writePortfolio(dir.path(), c.portfolio));
    ASSERT_TRUE(writeCosine(dir.path(), s));
    RunOutcome out = runIndicators(dir.path(), "x");
    EXPECT_TRUE(out.errors.empty()) << c.what;
    expectRecord(dir.path(), literal({{"RAO", c.rao}}), c.what);
    expectRecord(dir.path(), expectedRecord(c.portfolio, s), c.what);
  }
}

// Names in the similarity table are cleaned in place: lower case, no "," or
// "&", single blanks; a portfolio label in the cleaned spelling finds them.
TEST(SimilarityNames, CleanedInPlaceAndStableOverRuns) {
  Scratch dir;
  std::vector<Category> portfolio = {
      {"ENGINEERING ELECTRICAL ELECTRONIC", 3}, {"MATERIALS SCIENCE", 2}, {"ACOUSTICS", 4}};
  Similarities s = symmetric({"MATERIALS   SCIENCE", "Acoustics", "ENGINEERING, ELECTRICAL & ELECTRONIC"},
                             [](size_t i, size_t j) { return 0.1 * double(i + 1) + 0.2 * double(j); });
  ASSERT_TRUE(writePortfolio(dir.path(), portfolio));
  ASSERT_TRUE(writeCosine(dir.path(), s));
  RunOutcome first = runIndicators(dir.path(), "first");
  EXPECT_TRUE(first.errors.empty());
  DbfFile cos = readDbf(dir.file("cosine.dbf"));
  ASSERT_EQ(cos.records.size(), 3u);
  const char* cleaned[] = {"materials science", "acoustics", "engineering electrical electronic"};
  for (size_t r = 0; r < 3; ++r) {
    std::string want = cleaned[r];
    want.resize(80, ' ');
    EXPECT_EQ(cos.raw(r, "DESCRIPT"), want);
  }
  // Nothing but DESCRIPT changed: the similarities are as written.
  for (size_t r = 0; r < 3; ++r)
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(cos.raw(r, qbtest::numbered("S", long(k) + 1)), fmt(*s.matrix[r][k], 8, 6));
  expectRecord(dir.path(), expectedRecord(portfolio, s), "first run");
  std::string afterFirst = dir.read("cosine.dbf");

  RunOutcome second = runIndicators(dir.path(), "second");
  EXPECT_TRUE(second.errors.empty());
  EXPECT_EQ(dir.read("cosine.dbf"), afterFirst);
  DbfFile res = readDbf(dir.file("div_wc19.dbf"));
  ASSERT_EQ(res.records.size(), 2u);
  for (const char* f : kIndicatorFields) EXPECT_EQ(res.raw(1, f), res.raw(0, f)) << f;
}

// The results table: created with its 14 fields through "temp.dbf", one run
// record per run, names as typed, "temp.dbf" erased by a run that appends.
TEST(ResultsTable, CreatedOnceAndExtendedByEveryRun) {
  Scratch dir;
  std::vector<Category> portfolio = {{"ACOUSTICS", 2}, {"AGRONOMY", 5}, {"ALLERGY", 0}};
  Similarities s = symmetric({"AGRONOMY", "ALLERGY", "ACOUSTICS"}, [](size_t, size_t) { return 0.3; });
  ASSERT_TRUE(writePortfolio(dir.path(), portfolio));
  ASSERT_TRUE(writeCosine(dir.path(), s));

  RunOutcome first = runIndicators(dir.path(), "First run");
  EXPECT_TRUE(first.errors.empty());
  DbfFile d = readDbf(dir.file("div_wc19.dbf"));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.headerLength, 482);
  EXPECT_EQ(d.recordLength, 196);
  EXPECT_EQ(d.headerCount, 1u);
  struct {
    const char* name;
    char type;
    int length, decimals;
  } fields[] = {{"NAME", 'C', 50, 0},      {"RAO", 'N', 8, 6},     {"TRUE", 'N', 12, 6},     {"DIV", 'N', 8, 6},
                {"DIV_STAR", 'N', 15, 3},  {"GINI", 'N', 10, 6},   {"SIMPSON", 'N', 8, 6},   {"SHANNON", 'N', 16, 6},
                {"HMAX", 'N', 16, 6},      {"VARIETY", 'N', 16, 6}, {"DISP", 'N', 8, 6},     {"H_HMAX", 'N', 12, 6},
                {"NTOT", 'N', 8, 0},       {"NSUB", 'N', 8, 0}};
  ASSERT_EQ(d.fields.size(), 14u);
  for (size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(d.fields[i].name, fields[i].name);
    EXPECT_EQ(d.fields[i].type, fields[i].type) << fields[i].name;
    EXPECT_EQ(d.fields[i].length, fields[i].length) << fields[i].name;
    EXPECT_EQ(d.fields[i].decimals, fields[i].decimals) << fields[i].name;
  }
  ASSERT_EQ(d.records.size(), 1u);
  EXPECT_EQ(d.raw(0, "NAME"), "First run" + std::string(41, ' '));
  // The structure rows stay in "temp.dbf", written as the procedure wrote them.
  DbfFile t = readDbf(dir.file("temp.dbf"));
  ASSERT_EQ(t.records.size(), 14u);
  const char* names[] = {"name", "rao", "true", "div", "div_star", "gini", "simpson",
                         "shannon", "hmax", "variety", "disp", "h_hmax", "Ntot", "Nsub"};
  for (size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(t.trimmed(i, "FIELD_NAME"), names[i]);
    EXPECT_EQ(t.raw(i, "FIELD_TYPE"), i == 0 ? "c" : "n");
    EXPECT_EQ(t.trimmed(i, "FIELD_LEN"), std::to_string(fields[i].length));
    EXPECT_EQ(t.raw(i, "FIELD_DEC"), i == 0 || i >= 12 ? "   " : fmt(fields[i].decimals, 3, 0)) << names[i];
  }
  EXPECT_TRUE(dir.exists("i1.ntx"));
  EXPECT_TRUE(dir.exists("i2.ntx"));

  RunOutcome second = runIndicators(dir.path(), "Second run");
  EXPECT_TRUE(second.errors.empty());
  d = readDbf(dir.file("div_wc19.dbf"));
  ASSERT_EQ(d.records.size(), 2u);
  EXPECT_EQ(d.headerCount, 2u);
  EXPECT_EQ(d.trimmed(0, "NAME"), "First run");
  EXPECT_EQ(d.trimmed(1, "NAME"), "Second run");
  for (const char* f : kIndicatorFields) EXPECT_EQ(d.raw(1, f), d.raw(0, f)) << f;
  EXPECT_FALSE(dir.exists("temp.dbf"));
}

// The typed name is stored without its trailing blanks and cut to 50.
TEST(ResultsTable, RunNameAsTyped) {
  struct {
    std::string typed, stored;
  } cases[] = {
      {"", ""},
      {"  abc  ", "  abc"},
      {std::string(60, 'n'), std::string(50, 'n')},
      {"Run 7: physics & chemistry, 2019", "Run 7: physics & chemistry, 2019"},
  };
  Scratch dir;
  ASSERT_TRUE(writePortfolio(dir.path(), {{"ACOUSTICS", 1}, {"AGRONOMY", 2}}));
  ASSERT_TRUE(writeCosine(dir.path(), noRows()));
  for (const auto& c : cases) runIndicators(dir.path(), c.typed);
  DbfFile d = readDbf(dir.file("div_wc19.dbf"));
  ASSERT_EQ(d.records.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string want = cases[i].stored;
    want.resize(50, ' ');
    EXPECT_EQ(d.raw(i, "NAME"), want) << i;
    EXPECT_EQ(d.raw(i, "RAO"), d.raw(0, "RAO")) << "indicators computed for every name";
  }
}

// A results table written by another program, with the same structure, is
// extended: its rows stay byte for byte, and an outside reader reads all.
TEST(ResultsTable, ExistingTableFromAnotherWriterIsExtended) {
  Scratch dir;
  std::vector<PyField> fields = {{"NAME", 'C', 50, 0},     {"RAO", 'N', 8, 6},      {"TRUE", 'N', 12, 6},
                                 {"DIV", 'N', 8, 6},       {"DIV_STAR", 'N', 15, 3}, {"GINI", 'N', 10, 6},
                                 {"SIMPSON", 'N', 8, 6},   {"SHANNON", 'N', 16, 6}, {"HMAX", 'N', 16, 6},
                                 {"VARIETY", 'N', 16, 6},  {"DISP", 'N', 8, 6},     {"H_HMAX", 'N', 12, 6},
                                 {"NTOT", 'N', 8, 0},      {"NSUB", 'N', 8, 0}};
  ASSERT_TRUE(writeTable(dir.file("div_wc19.dbf"), fields,
                         {{"journal set", 0.5, 2.0, 0.25, 56.0, 0.1, 0.5, 1.0, 1.0, 0.02, 0.5, 100.0, 224, 5},
                          {"older run", 0.1, 1.1, 0.05, 11.2, 0.9, 0.1, 0.3, PyValue(), 0.01, 0.4, PyValue(), 224, 2}}));
  std::string before = dir.read("div_wc19.dbf");
  std::vector<Category> portfolio = {{"ACOUSTICS", 2}, {"AGRONOMY", 5}};
  ASSERT_TRUE(writePortfolio(dir.path(), portfolio));
  ASSERT_TRUE(writeCosine(dir.path(), symmetric({"AGRONOMY", "ACOUSTICS"}, [](size_t, size_t) { return 0.25; })));
  RunOutcome out = runIndicators(dir.path(), "third");
  EXPECT_TRUE(out.errors.empty());
  std::string after = dir.read("div_wc19.dbf");
  DbfFile d = readDbf(dir.file("div_wc19.dbf"));
  ASSERT_EQ(d.records.size(), 3u);
  // The field descriptors and the two old records are unchanged.
  ASSERT_GE(after.size(), before.size() - 1);
  EXPECT_EQ(after.substr(32, before.size() - 1 - 32), before.substr(32, before.size() - 1 - 32));
  EXPECT_EQ(d.trimmed(2, "NAME"), "third");
  EXPECT_FALSE(dir.exists("temp.dbf"));
  expectRecord(dir.path(), expectedRecord(portfolio, symmetric({"AGRONOMY", "ACOUSTICS"},
                                                               [](size_t, size_t) { return 0.25; })),
               "appended");
  // An outside reader reads every row.
  std::string script = dir.file("read.py");
  dir.write("read.py",
            "import dbfread\n"
            "t = dbfread.DBF('div_wc19.dbf', load=True)\n"
            "for r in t.records:\n"
            "    print(r['NAME'], r['NTOT'], r['NSUB'], r['RAO'])\n");
  std::string cmd = "cd '" + dir.path() + "' && /usr/bin/python3 read.py > read.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << dir.read("read.txt");
  std::string rows = dir.read("read.txt");
  EXPECT_NE(rows.find("journal set 224 5 0.5\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("older run 224 2 0.1\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("third 2 2 "), std::string::npos) << rows;
}

// The screen: the introduction and the prompt, then the four result lines
// with the stored values; the clear-all sequence at the end.
TEST(IndicatorScreen, PromptResultLinesAndEndState) {
  Scratch dir;
  std::vector<Category> portfolio = {{"ACOUSTICS", 3}, {"AGRONOMY", 5}, {"ALLERGY", 0}, {"ANDROLOGY", 1}};
  ASSERT_TRUE(writePortfolio(dir.path(), portfolio));
  ASSERT_TRUE(writeCosine(dir.path(), symmetric({"ANDROLOGY", "ACOUSTICS", "AGRONOMY"},
                                                [](size_t i, size_t j) { return 0.1 * double(i + j); })));
  ASSERT_TRUE(writeTable(dir.file("lines.dbf"), {{"LINE", 'C', 180, 0}}, {{"x"}}));
  ASSERT_TRUE(writeTable(dir.file("sc.dbf"), {{"SC", 'C', 60, 0}, {"NUMBER", 'C', 9, 0}}, {{"ACOUSTICS", "3"}}));
  RunOutcome out = runIndicators(dir.path(), "screen");
  EXPECT_TRUE(out.errors.empty());
  ASSERT_EQ(out.promptRows.size(), 10u);
  EXPECT_EQ(out.promptRows[0], std::string(80, ' '));
  for (int r = 1; r <= 7; ++r) {
    std::string want = indicatorIntroLines()[size_t(r - 1)];
    want.resize(80, ' ');
    EXPECT_EQ(out.promptRows[size_t(r)], want) << r;
  }
  std::string prompt = qb::kRunNamePrompt;
  EXPECT_EQ(prompt.size(), 34u);
  EXPECT_EQ(out.promptRows[8], prompt + std::string(80 - 34, ' '));

  // The result lines: label padded to 54, value right-aligned in 15.
  DbfFile d = readDbf(dir.file("div_wc19.dbf"));
  ASSERT_EQ(d.records.size(), 1u);
  auto line = [&](size_t label, const char* field) {
    std::string l = resultLabels()[label];
    l.resize(54, ' ');
    l += decimalRound(d.trimmed(0, field), 15, 3);
    EXPECT_EQ(l.size(), 69u);
    l.resize(80, ' ');
    return l;
  };
  EXPECT_EQ(resultLabels()[0].size(), 53u);
  for (int r : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 16, 17}) EXPECT_EQ(out.rows[size_t(r)], std::string(80, ' ')) << r;
  EXPECT_EQ(out.rows[11], line(0, "RAO"));
  EXPECT_EQ(out.rows[12], line(1, "DIV"));
  EXPECT_EQ(out.rows[14], line(2, "TRUE"));
  EXPECT_EQ(out.rows[15], line(3, "DIV_STAR"));
  EXPECT_EQ(out.row, 16);
  EXPECT_EQ(out.col, 0);

  // The clear-all sequence: no table open and area 1 current, MAIN's and the
  // procedure's variables gone, GETLIST empty, the alternate file closed.
  EXPECT_TRUE(out.tablesClosed);
  EXPECT_TRUE(out.variablesReleased);
  EXPECT_TRUE(out.getListEmpty);
  EXPECT_TRUE(out.alternateClosed);
  EXPECT_EQ(dir.read("vos18a.txt"), "\x1a");
}

// An empty portfolio still shows all four lines; a portfolio with no paper
// divides by zero without a message.
TEST(IndicatorScreen, DegeneratePortfolios) {
  Scratch dir;
  ASSERT_TRUE(writePortfolio(dir.path(), {}));
  ASSERT_TRUE(writeCosine(dir.path(), noRows()));
  RunOutcome out = runIndicators(dir.path(), "");
  EXPECT_TRUE(out.errors.empty());
  EXPECT_GT(out.zeroDivisors, 0);
  auto tail = [&](int r) { return out.rows[size_t(r)].substr(54, 15); };
  EXPECT_EQ(tail(11), "          0.000");
  EXPECT_EQ(tail(12), "          0.000");
  EXPECT_EQ(tail(14), "          1.000");
  EXPECT_EQ(tail(15), "          0.000");
  expectRecord(dir.path(),
               literal({{"GINI", 0}, {"VARIETY", 0}, {"NTOT", 0}, {"NSUB", 0}, {"RAO", 0}, {"SIMPSON", 0},
                        {"DIV", 0}, {"DISP", 0}, {"TRUE", 1}, {"DIV_STAR", 0}, {"SHANNON", 0}}),
               "empty portfolio");
  expectRecord(dir.path(), {{"HMAX", std::string(16, ' ')}, {"H_HMAX", std::string(12, ' ')}}, "empty portfolio");
}

// Working values are named variables read field-first: a portfolio field of
// the name of one of them is read in its place (here VVAR, the variety that
// DIV uses).
TEST(IndicatorValues, PortfolioFieldIsReadBeforeTheVariable) {
  Scratch dir;
  std::vector<Category> portfolio = {{"ACOUSTICS", 1}, {"AGRONOMY", 1}, {"ALLERGY", 0}};
  ASSERT_TRUE(writePortfolio(dir.path(), portfolio, {{"VVAR", 'N', 8, 6}}, {{0.5}, {0.5}, {0.5}}));
  ASSERT_TRUE(writeCosine(dir.path(), noRows()));
  runIndicators(dir.path(), "field first");
  // G = 1/3, variety 0.666667, one pair at distance 1: DIV = (1 - 1/3) * 0.5.
  expectRecord(dir.path(), literal({{"VARIETY", 0.666667}, {"DIV", (1 - 1.0 / 3) * 0.5}}), "VVAR field");
}

// A value too wide for its field: "Data width error" for that field, and the
// run goes on (similarities above 1 make RAO, DIV and DISP negative).
TEST(IndicatorValues, ValueTooWideForItsField) {
  Scratch dir;
  ASSERT_TRUE(writePortfolio(dir.path(), {{"ACOUSTICS", 1}, {"AGRONOMY", 1}}));
  ASSERT_TRUE(writeCosine(dir.path(), symmetric({"ACOUSTICS", "AGRONOMY"}, [](size_t, size_t) { return 1.5; })));
  RunOutcome out = runIndicators(dir.path(), "wide");
  std::vector<std::string> ops;
  for (const auto& e : out.errors) {
    EXPECT_EQ(e.subsystem, "DBFNTX");
    EXPECT_EQ(e.subCode, 1021);
    EXPECT_EQ(e.description, "Data width error");
    ops.push_back(e.operation);
  }
  EXPECT_EQ(ops, (std::vector<std::string>{"RAO", "DIV", "DISP"}));
  expectRecord(dir.path(),
               {{"RAO", "********"}, {"DIV", "********"}, {"DISP", "********"}, {"TRUE", fmt(0.8, 12, 6)}},
               "too wide");
  EXPECT_TRUE(out.tablesClosed);
}
