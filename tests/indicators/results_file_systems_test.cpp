// The results table where the file system has no files without a name and
// refuses hard links (vfat, exFAT, many network shares), and where it also
// refuses renames with flags, or any rename over a file: a first run of
// DIVERS19B makes the table whole and stores its row, a second run appends
// its row; the table is the same, byte for byte, as where everything is
// allowed, through a symbolic link too, and in place of an empty file. The
// new table is synced before it is named, and every run commits the table
// after its row is written, before the run is over.
#include <filesystem>

#include "indicators/indicator_fixture.h"
#include "support/faulty_files.h"

using namespace indtest;
using qbtest::FaultyFiles;
using Op = FaultyFiles::Op;

namespace {

void prepare(const Scratch& dir) {
  ASSERT_TRUE(writePortfolio(dir.path(), {{"ACOUSTICS", 2}, {"AGRONOMY", 5}, {"ALLERGY", 1}}));
  ASSERT_TRUE(writeCosine(dir.path(),
                          symmetric({"AGRONOMY", "ALLERGY", "ACOUSTICS"}, [](size_t, size_t) { return 0.3; })));
}

std::string hiddenIn(const Scratch& dir) {
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string()[0] == '.') names += e.path().filename().string() + " ";
  return names;
}

// Where the first call of one of `ops` on the results table is in the log
// (from `from` on), or the log's size.
size_t first(const FaultyFiles& fs, std::initializer_list<Op> ops, size_t from = 0) {
  for (size_t i = from; i < fs.log().size(); ++i)
    for (Op op : ops)
      if (fs.log()[i].first == op && fs.log()[i].second.find("div_wc19.dbf") != std::string::npos) return i;
  return fs.log().size();
}
size_t last(const FaultyFiles& fs, Op op) {
  for (size_t i = fs.log().size(); i-- > 0;)
    if (fs.log()[i].first == op && fs.log()[i].second.find("div_wc19.dbf") != std::string::npos) return i;
  return fs.log().size();
}

TEST(ResultsFileSystems, TwoRunsMakeTheTableAndAppendInEveryWay) {
  std::string reference;
  {
    Scratch dir;
    prepare(dir);
    for (const char* name : {"first", "second"}) {
      RunOutcome out = runIndicators(dir.path(), name, nullptr, true);
      ASSERT_TRUE(out.errors.empty()) << out.errors[0].description;
    }
    reference = dir.read("div_wc19.dbf");
    DbfFile d = readDbf(dir.file("div_wc19.dbf"));
    ASSERT_EQ(d.records.size(), 2u);
    EXPECT_EQ(d.trimmed(1, "NAME"), "second");
  }
  struct Start {
    const char* what;
    std::function<void(const Scratch& dir, const Scratch& out)> make;
    bool linked;
  } starts[] = {
      {"no results table", [](const Scratch&, const Scratch&) {}, false},
      {"an empty results table", [](const Scratch& d, const Scratch&) { d.write("div_wc19.dbf", ""); }, false},
      {"a link to a missing file",
       [](const Scratch& d, const Scratch& o) {
         ASSERT_EQ(::symlink(o.file("div_wc19.dbf").c_str(), d.file("div_wc19.dbf").c_str()), 0);
       },
       true},
  };
  for (const qbtest::PublishWay& way : qbtest::publishWays()) {
    for (const Start& start : starts) {
      SCOPED_TRACE(std::string(start.what) + ", " + way.what);
      Scratch dir, out;
      prepare(dir);
      start.make(dir, out);
      for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        auto fs = std::make_shared<FaultyFiles>();
        way.set(*fs);
        RunOutcome run = runIndicators(dir.path(), name, fs, true);
        ASSERT_TRUE(run.errors.empty()) << run.errors[0].description;
        EXPECT_FALSE(run.unwound);
        if (name == std::string("first")) {
          const size_t synced = first(*fs, {Op::Sync});
          EXPECT_LT(synced, fs->log().size()) << "the new table synced";
          EXPECT_LE(synced, first(*fs, {Op::Link, Op::RenameNoReplace, Op::Rename, Op::MoveDescriptor}))
              << "before it is named";
        }
        const size_t written = last(*fs, Op::Write);
        ASSERT_LT(written, fs->log().size());
        EXPECT_LT(first(*fs, {Op::Commit}, written), fs->log().size()) << "committed after its row";
      }
      EXPECT_EQ(start.linked ? out.read("div_wc19.dbf") : dir.read("div_wc19.dbf"), reference);
      EXPECT_EQ(std::filesystem::is_symlink(dir.file("div_wc19.dbf")), start.linked);
      EXPECT_EQ(hiddenIn(dir) + hiddenIn(out), "");
    }
  }
}

}  // namespace
