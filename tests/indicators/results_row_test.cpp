// The results table gains a row only when every value of it is stored. Each
// failure after the run record's append (the similarity table that cannot
// be opened, read or rewritten, or is cut short; an index file of the
// computation that cannot be written) ends the run at its error box: the
// results table is then byte for byte what it was, and one this run created
// holds no row. Answered with Default instead, the run either ends all the
// same or adds one whole row. A results table another run made meanwhile
// through a shared link is extended, never made again over its rows; a new
// one is whole or not made at all.
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "console/calls.h"
#include "console/startup.h"
#include "indicators/indicator_fixture.h"
#include "platform/files.h"
#include "support/faulty_files.h"
#include "support/hidden_names.h"

using namespace indtest;
using qbtest::FaultyFiles;

namespace {

const std::vector<PyField> kResultFields = {
    {"NAME", 'C', 50, 0},    {"RAO", 'N', 8, 6},     {"TRUE", 'N', 12, 6},    {"DIV", 'N', 8, 6},
    {"DIV_STAR", 'N', 15, 3}, {"GINI", 'N', 10, 6},   {"SIMPSON", 'N', 8, 6},  {"SHANNON", 'N', 16, 6},
    {"HMAX", 'N', 16, 6},    {"VARIETY", 'N', 16, 6}, {"DISP", 'N', 8, 6},     {"H_HMAX", 'N', 12, 6},
    {"NTOT", 'N', 8, 0},     {"NSUB", 'N', 8, 0}};

struct Failure {
  const char* what;
  std::function<void(FaultyFiles&, const Scratch&)> arm;
};

const Failure kFailures[] = {
    {"the similarity table cannot be opened",
     [](FaultyFiles& f, const Scratch&) { f.fail({FaultyFiles::Open, "cosine.dbf", 1, EACCES, true}); }},
    {"the similarity table is held by another process",
     [](FaultyFiles& f, const Scratch&) { f.fail({FaultyFiles::Open, "cosine.dbf", 1, EWOULDBLOCK, true}); }},
    {"the similarity table cannot be read",
     [](FaultyFiles& f, const Scratch&) { f.fail({FaultyFiles::Read, "cosine.dbf", 1, EIO, true}); }},
    {"the similarity table's names cannot be rewritten",
     [](FaultyFiles& f, const Scratch&) { f.fail({FaultyFiles::Write, "cosine.dbf", 1, ENOSPC, true}); }},
    {"the similarity table is cut short",
     [](FaultyFiles&, const Scratch& d) {
       std::string b = d.read("cosine.dbf");
       d.write("cosine.dbf", b.substr(0, b.size() - 20));
     }},
    {"the disk fills while i2.ntx is built",
     [](FaultyFiles& f, const Scratch&) { f.fail({FaultyFiles::Write, "i2.ntx", 1, ENOSPC, true}); }},
    {"the disk fills while i1.ntx is built",
     [](FaultyFiles& f, const Scratch&) { f.fail({FaultyFiles::Write, "i1.ntx", 1, ENOSPC, true}); }},
};

// A folder with a portfolio, a similarity table and, when `earlier`, a
// results table of two earlier runs.
void prepare(const Scratch& dir, bool earlier) {
  std::vector<Category> portfolio = {{"ACOUSTICS", 2}, {"AGRONOMY", 5}, {"ALLERGY", 1}};
  ASSERT_TRUE(writePortfolio(dir.path(), portfolio));
  ASSERT_TRUE(writeCosine(dir.path(),
                          symmetric({"AGRONOMY", "ALLERGY", "ACOUSTICS"}, [](size_t, size_t) { return 0.3; })));
  if (!earlier) return;
  ASSERT_TRUE(writeTable(dir.file("div_wc19.dbf"), kResultFields,
                         {{"one", 0.5, 2.0, 0.25, 56.0, 0.1, 0.5, 1.0, 1.0, 0.02, 0.5, 100.0, 224, 5},
                          {"two", 0.1, 1.1, 0.05, 11.2, 0.9, 0.1, 0.3, 4.0, 0.01, 0.4, 7.5, 224, 2}}));
}

// The results table without this run's row: byte for byte the earlier
// table `before`, or, where there was none (`before` empty), a new table
// that holds no row.
void expectNoRow(const Scratch& dir, const std::string& before) {
  if (!before.empty()) {
    EXPECT_EQ(dir.read("div_wc19.dbf"), before);
    return;
  }
  DbfFile d = readDbf(dir.file("div_wc19.dbf"));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.headerCount, 0u);
  EXPECT_TRUE(d.records.empty());
}

TEST(ResultsRow, AFailureAfterTheAppendLeavesTheTableAsItWas) {
  for (bool earlier : {true, false}) {
    for (const Failure& c : kFailures) {
      SCOPED_TRACE(std::string(c.what) + (earlier ? ", two earlier rows" : ", a new results table"));
      Scratch dir;
      prepare(dir, earlier);
      const std::string before = earlier ? dir.read("div_wc19.dbf") : std::string();
      auto fs = std::make_shared<FaultyFiles>();
      c.arm(*fs, dir);
      RunOutcome out = runIndicators(dir.path(), "failed run", fs, true);
      EXPECT_TRUE(out.unwound);
      ASSERT_FALSE(out.errors.empty());
      expectNoRow(dir, before);
    }
  }
}

TEST(ResultsRow, DefaultAtEveryBoxGivesNoRowOrAWholeOne) {
  for (const Failure& c : kFailures) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    prepare(dir, true);
    const std::string before = dir.read("div_wc19.dbf");
    auto fs = std::make_shared<FaultyFiles>();
    c.arm(*fs, dir);
    RunOutcome out = runIndicators(dir.path(), "defaults", fs);
    DbfFile d = readDbf(dir.file("div_wc19.dbf"));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.headerCount, d.records.size());
    if (out.unwound) {
      EXPECT_EQ(dir.read("div_wc19.dbf"), before);
      continue;
    }
    ASSERT_EQ(d.records.size(), 3u);
    EXPECT_EQ(d.trimmed(2, "NAME"), "defaults");
    for (const char* f : {"RAO", "TRUE", "DIV", "DIV_STAR", "GINI", "SIMPSON", "SHANNON", "VARIETY", "NTOT", "NSUB"})
      EXPECT_NE(d.trimmed(2, f), "") << f << " stored";
  }
}

}  // namespace

namespace {

// Another run, in a folder that shares the results table through a link,
// makes the table between this run's test for it and its creation.
class MadeMeanwhile : public qb::plat::FileSystem {
 public:
  explicit MadeMeanwhile(std::string table) : table_(std::move(table)) {}
  // The first call that makes the new table's file.
  int createNameless(const std::string& target, int& err) override {
    if (!made_ && target.size() >= 12 && target.compare(target.size() - 12, 12, "div_wc19.dbf") == 0) {
      made_ = true;
      qbtest::writeFile(target, table_);
    }
    return FileSystem::createNameless(target, err);
  }

 private:
  std::string table_;
  bool made_ = false;
};

TEST(ResultsRow, ATableMadeMeanwhileThroughALinkIsExtendedNotMadeAgain) {
  Scratch dir, shared;
  prepare(dir, false);
  ASSERT_TRUE(writeTable(shared.file("other.dbf"), kResultFields,
                         {{"other folder", 0.5, 2.0, 0.25, 56.0, 0.1, 0.5, 1.0, 1.0, 0.02, 0.5, 100.0, 224, 5}}));
  const std::string theirs = shared.read("other.dbf");
  ASSERT_EQ(::symlink(shared.file("div_wc19.dbf").c_str(), dir.file("div_wc19.dbf").c_str()), 0);
  RunOutcome out = runIndicators(dir.path(), "this folder", std::make_shared<MadeMeanwhile>(theirs), true);
  EXPECT_TRUE(out.errors.empty()) << out.errors[0].description;
  DbfFile d = readDbf(shared.file("div_wc19.dbf"));
  ASSERT_EQ(d.records.size(), 2u);
  EXPECT_EQ(d.headerCount, 2u);
  EXPECT_EQ(d.trimmed(0, "NAME"), "other folder");
  EXPECT_EQ(d.trimmed(1, "NAME"), "this folder");
  EXPECT_EQ(shared.read("div_wc19.dbf").substr(32, theirs.size() - 33), theirs.substr(32, theirs.size() - 33));
}

// The run record is kept only once its last value is stored: a results
// table that closes before (here the handler of a failure in the
// computation closes every table, as the end of a run would, and then
// quits) gets no row.
TEST(ResultsRow, ATableClosedBeforeTheLastValueIsStoredGetsNoRow) {
  for (bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "two earlier rows" : "a new results table");
    Scratch dir;
    prepare(dir, earlier);
    const std::string before = earlier ? dir.read("div_wc19.dbf") : std::string();
    auto fs = std::make_shared<FaultyFiles>();
    fs->fail({FaultyFiles::Open, "cosine.dbf", 1, EACCES, true});
    RunOutcome out = runIndicators(dir.path(), "unfinished", fs, false, [](qb::Runtime& r, qb::ErrorRecord&) {
      qb::DBCLOSEALL(r);
      r.quitRequested = true;
      return qb::Value(false);
    });
    EXPECT_TRUE(out.unwound);
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].fileName, "cosine.dbf");
    expectNoRow(dir, before);
  }
}

// A new results table that cannot be locked is not made: Quit leaves no
// file of it (neither at its name nor under a hidden one), and Retry once
// the lock is there makes it whole and adds the row.
TEST(ResultsRow, ANewResultsTableThatCannotBeLockedIsNotMade) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "under a hidden name" : "nameless");
    for (bool retry : {false, true}) {
      SCOPED_TRACE(retry ? "Retry" : "Quit");
      Scratch dir;
      prepare(dir, false);
      auto fs = std::make_shared<FaultyFiles>();
      fs->namedHidden = named;
      fs->fail({FaultyFiles::Lock, "div_wc19.dbf", 1, EWOULDBLOCK, false});
      RunOutcome out = runIndicators(dir.path(), "locked", fs, true, [retry](qb::Runtime& r, qb::ErrorRecord&) {
        if (retry) return qb::Value(true);
        r.quitRequested = true;
        return qb::Value(false);
      });
      ASSERT_EQ(out.errors.size(), 1u);
      EXPECT_EQ(out.errors[0].subsystem + "/" + std::to_string(out.errors[0].subCode), "DBFNTX/1004");
      EXPECT_EQ(out.errors[0].fileName, "div_wc19.dbf");
      EXPECT_EQ(out.errors[0].osCode, 32);
      EXPECT_EQ(qbtest::hiddenIn(dir.path()), "");
      EXPECT_EQ(out.unwound, !retry);
      if (!retry) {
        EXPECT_FALSE(dir.exists("div_wc19.dbf"));
        continue;
      }
      DbfFile d = readDbf(dir.file("div_wc19.dbf"));
      ASSERT_EQ(d.records.size(), 1u);
      EXPECT_EQ(d.headerCount, 1u);
      EXPECT_EQ(d.trimmed(0, "NAME"), "locked");
      EXPECT_NE(d.trimmed(0, "RAO"), "");
    }
  }
}

}  // namespace

namespace {

// A file system that calls `then` at one call of the run: the first of its
// kind on a file whose path holds `file` (a write: one whose bytes hold
// `bytes`), before the call is made.
class AtCall : public qb::plat::FileSystem {
 public:
  enum Kind { Close, Write, Commit };
  AtCall(Kind kind, std::string file, std::function<void()> then, std::string bytes = {})
      : kind_(kind), file_(std::move(file)), then_(std::move(then)), bytes_(std::move(bytes)) {}
  int open(const std::string& path, qb::plat::Access access, qb::plat::Share share, qb::plat::Disposition disp,
           int& osCode) override {
    return known(FileSystem::open(path, access, share, disp, osCode), path);
  }
  int createNameless(const std::string& target, int& err) override {
    return known(FileSystem::createNameless(target, err), target);
  }
  int createExclusive(const std::string& path, int& err) override {
    return known(FileSystem::createExclusive(path, err), path);
  }
  int openNoFollow(const std::string& path, int& err) override {
    return known(FileSystem::openNoFollow(path, err), path);
  }
  int64_t writev(int fd, const iovec* iov, int count, int64_t offset, int& osCode) override {
    std::string data;
    for (int i = 0; i < count; ++i) data.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
    if (data.find(bytes_) != std::string::npos) at(Write, pathOf(fd));
    return FileSystem::writev(fd, iov, count, offset, osCode);
  }
  bool commit(const std::string& path, int& osCode) override {
    at(Commit, path);
    return FileSystem::commit(path, osCode);
  }
  void close(int fd) override {
    at(Close, pathOf(fd));
    paths_.erase(fd);
    FileSystem::close(fd);
  }
  bool reached() const { return done_; }

 private:
  int known(int fd, const std::string& path) {
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  std::string pathOf(int fd) const {
    auto it = paths_.find(fd);
    return it == paths_.end() ? std::string() : it->second;
  }
  void at(Kind kind, const std::string& path) {
    if (done_ || kind != kind_ || path.find(file_) == std::string::npos) return;
    done_ = true;
    then_();
  }
  Kind kind_;
  std::string file_;
  std::function<void()> then_;
  std::string bytes_;
  std::map<int, std::string> paths_;
  bool done_ = false;
};

// A break signal (SIGTERM) at one step of the run's end, after the last
// value of the row is stored and after every poll of the keyboard: the run
// ends with 128 + 15 and the cancel report whenever it comes, and the row
// is stored only when it was written before the signal came.
TEST(ResultsRow, ASignalAtTheRunsEndStopsItAndKeepsOnlyARowWrittenBefore) {
  struct Case {
    const char* what;
    AtCall::Kind kind;
    const char* file;
    bool rowStays;
    std::string report;  // "" for no signal
  } cases[] = {
      {"no signal", AtCall::Close, "no such file", true, ""},
      {"as cosine.dbf closes, just before the row is written", AtCall::Close, "cosine.dbf", false,
       "\r\nCancelled at: DIVERS19B"},
      {"at the row's write", AtCall::Write, "div_wc19.dbf", true, "\r\nCancelled at: DIVERS19B"},
      {"at the row's commit to disk, at the shut-down", AtCall::Commit, "div_wc19.dbf", true,
       "\r\nCancelled at: \r\n"},
  };
  for (bool earlier : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (earlier ? ", two earlier rows" : ", a new results table"));
      Scratch dir;
      prepare(dir, earlier);
      const std::string before = earlier ? dir.read("div_wc19.dbf") : std::string();
      InDir in(dir.path());
      auto dev = std::make_unique<qbtest::FakeTerminal>();
      qbtest::FakeTerminal* term = dev.get();
      for (char k : std::string("late\r")) term->keys.push_back(k);
      qb::Runtime rt(std::move(dev));
      // The row's write: the one that carries its name.
      auto fs = std::make_shared<AtCall>(c.kind, c.file, [term] { term->signalBreak(SIGTERM); }, "late");
      rt.fileSystem = fs;
      qbtest::StderrCapture err;
      rt.stderrFd = err.fd();
      qb::Registry registry;
      registry.procedures["MAIN"] = [](qb::Runtime& r) {
        qb::Procedure p(r, "MAIN", "driver");
        qb::DBSELECTAREA(r, qb::Value("1"));
        qb::DBUSEAREA(r, false, "wc19");
        qb::openOutputFile(r, 19, "vos18a.txt", false);
        qb::DIVERS19B(r);
      };
      const int code = qb::runMain(rt, registry);
      EXPECT_EQ(fs->reached(), c.report != "");
      EXPECT_EQ(code, c.report.empty() ? 0 : 128 + SIGTERM);
      // No call level is left at the shut-down.
      if (c.kind == AtCall::Commit) {
        EXPECT_EQ(err.text(), c.report);
      } else {
        EXPECT_EQ(err.text().substr(0, c.report.size()), c.report);
      }
      if (!c.rowStays) {
        expectNoRow(dir, before);
        continue;
      }
      DbfFile d = readDbf(dir.file("div_wc19.dbf"));
      ASSERT_TRUE(d.ok);
      ASSERT_EQ(d.records.size(), earlier ? 3u : 1u);
      EXPECT_EQ(d.headerCount, d.records.size());
      EXPECT_EQ(d.trimmed(d.records.size() - 1, "NAME"), "late");
      EXPECT_NE(d.trimmed(d.records.size() - 1, "RAO"), "");
    }
  }
}

}  // namespace
