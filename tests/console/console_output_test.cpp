/*
 * Tests the writing of console lines to the alternate and print files, byte for byte. A table of
 * cases each runs with a fresh runtime and the default error system in a scratch directory; the
 * files are closed and then compared with the expected bytes, given in hex. Other tests check the
 * SET return values and that SET CONSOLE OFF leaves the screen alone. They also check that failing
 * writes are reported: a descriptor is swapped for a read-only one, or faults are injected through
 * FaultyFiles and retried. Further checks cover large buffered output and that descriptors are
 * released when the runtime is destroyed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "console/console_output.h"
#include "console/default_error.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "support/faulty_files.h"
#include "support/test_support.h"

using namespace qb;
using qbtest::hex;

namespace {

// One case: the name it is shown under, the steps it takes, the file it reads and the bytes
// expected in that file, in hex.
struct Case {
  const char* name;
  std::function<void(Runtime&)> run;
  const char* file;
  const char* bytes;  // hex
};

class OutputFiles : public ::testing::TestWithParam<Case> {};

TEST_P(OutputFiles, WriteExactBytes) {
  qbtest::Scratch dir;
  qbtest::InDir in(dir.path());
  Runtime rt;
  ERRORSYS(rt);
  GetParam().run(rt);
  // Closing the output files first makes sure buffered bytes are on disk before the file is read.
  closeOutputFiles(rt);
  EXPECT_EQ(hex(dir.read(GetParam().file)), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    LineOutput, OutputFiles,
    ::testing::Values(
        Case{"two_lines_then_close",
             [](Runtime& rt) {
               // The last argument chooses append mode (true in append_replaces_end_byte); false
               // starts a new file.
               SET(rt, setting::AltFile, Value("alt.txt"), Value(false));
               SET(rt, setting::Alternate, Value("on"));
               QOUT(rt, "a");
               QOUT(rt, "b");
               // An empty name closes the alternate file.
               SET(rt, setting::AltFile, Value(""));
             },
             "alt.txt", "0D 0A 61 0D 0A 62 1A"},
        Case{"empty_line_stub",
             [](Runtime& rt) {
               SET(rt, setting::AltFile, Value("wc19.vec"), Value(false));
               SET(rt, setting::Alternate, Value("on"));
               QOUT(rt);
               SET(rt, setting::Alternate, Value("off"));
               // Opening another alternate file closes wc19.vec, which is the file checked.
               SET(rt, setting::AltFile, Value("wc19.cls"), Value(false));
             },
             "wc19.vec", "0D 0A 1A"},
        Case{"replaced_at_once",
             [](Runtime& rt) {
               SET(rt, setting::AltFile, Value("first.txt"), Value(false));
               // The second SET closes first.txt at once. That file gets only what closing writes,
               // since Alternate was never on.
               SET(rt, setting::AltFile, Value("second.txt"), Value(false));
             },
             "first.txt", "1A"},
        Case{"default_extension",
             [](Runtime& rt) {
               // A name without an extension gets ".txt"; the file read is noext.txt.
               SET(rt, setting::AltFile, Value("noext"), Value(false));
               SET(rt, setting::Alternate, Value("on"));
               QQOUT(rt, std::vector<Value>{Value("a"), Value(""), Value("b")});
             },
             "noext.txt", "61 20 20 62 1A"},
        Case{"number_as_str",
             [](Runtime& rt) {
               SET(rt, setting::AltFile, Value("num.txt"), Value(false));
               SET(rt, setting::Alternate, Value("on"));
               // A number passed to QOUT is written in its text form.
               QOUT(rt, std::vector<Value>{Value(1)});
             },
             "num.txt", "0D 0A 20 20 20 20 20 20 20 20 20 31 1A"},
        Case{"alternate_off_receives_nothing",
             [](Runtime& rt) {
               SET(rt, setting::AltFile, Value("off.txt"), Value(false));
               // Output before Alternate is turned on is not written. Only the later QQOUT reaches
               // the file.
               QOUT(rt, "lost");
               SET(rt, setting::Alternate, Value("on"));
               QQOUT(rt, "x");
             },
             "off.txt", "78 1A"},
        Case{"print_file_without_end_byte",
             [](Runtime& rt) {
               // Unlike the alternate file, the print file gets no end byte at closing.
               SET(rt, setting::PrintFile, Value("temp.txt"), Value(false));
               SET(rt, setting::Printer, Value("on"));
               QOUT(rt, "x");
               SET(rt, setting::Printer, Value("off"));
               SET(rt, setting::PrintFile, Value(""));
             },
             "temp.txt", "0D 0A 78"},
        Case{"print_default_extension",
             [](Runtime& rt) {
               // A print file name without an extension gets ".prn".
               SET(rt, setting::PrintFile, Value("report"), Value(false));
               SET(rt, setting::Printer, Value("on"));
               QQOUT(rt, "p");
             },
             "report.prn", "70"},
        Case{"append_replaces_end_byte",
             [](Runtime& rt) {
               SET(rt, setting::AltFile, Value("app.txt"), Value(false));
               SET(rt, setting::Alternate, Value("on"));
               QQOUT(rt, "a");
               // Reopening the same file in append mode writes "b" where the end byte of the first
               // closing was, instead of after it.
               SET(rt, setting::AltFile, Value("app.txt"), Value(true));
               QQOUT(rt, "b");
             },
             "app.txt", "61 62 1A"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineOutput, ConsoleOffKeepsScreen) {
  qbtest::Scratch dir;
  qbtest::InDir in(dir.path());
  Runtime rt;
  ERRORSYS(rt);
  SET(rt, setting::Console, Value("off"));
  SET(rt, setting::AltFile, Value("alt.txt"), Value(false));
  SET(rt, setting::Alternate, Value("on"));
  QOUT(rt, "hidden");
  // With Console off, the text does not reach the screen and the cursor row stays at 0.
  EXPECT_EQ(rt.screen.rowText(1).find("hidden"), std::string::npos);
  EXPECT_EQ(rt.screen.row(), 0);
}

TEST(LineOutput, PrintFileNameReturnsToLpt1) {
  qbtest::Scratch dir;
  qbtest::InDir in(dir.path());
  Runtime rt;
  ERRORSYS(rt);
  SET(rt, setting::PrintFile, Value("temp.txt"), Value(false));
  // Closing the print file returns its old name; afterwards the setting reads "LPT1".
  Value closed = SET(rt, setting::PrintFile, Value(""));
  EXPECT_EQ(closed.text(), "temp.txt");
  EXPECT_EQ(SET(rt, setting::PrintFile).text(), "LPT1");
}

TEST(LineOutput, SetAltFileReturnsPreviousName) {
  qbtest::Scratch dir;
  qbtest::InDir in(dir.path());
  Runtime rt;
  ERRORSYS(rt);
  // Each SET returns the name before the change: "" at first, then "one.txt".
  EXPECT_EQ(SET(rt, setting::AltFile, Value("one.txt"), Value(false)).text(), "");
  EXPECT_EQ(SET(rt, setting::AltFile, Value("two.txt"), Value(false)).text(), "one.txt");
}

// A write that fails is reported ("Write error", TERM 2013) instead of lost:
// at the latest when the file is closed, since lines are written in large
// pieces.
TEST(LineOutput, FailingAlternateWriteRaisesWriteError) {
  qbtest::Scratch dir;
  qbtest::InDir in(dir.path());
  Runtime rt;
  std::vector<ErrorRecord> seen;
  rt.errorHandler = [&](Runtime&, ErrorRecord& e) {
    seen.push_back(e);
    // Returning false chooses Default, so the run goes on and every error is recorded.
    return Value(false);  // Default
  };
  SET(rt, setting::AltFile, Value("alt.txt"), Value(false));
  SET(rt, setting::Alternate, Value("on"));
  // dup2 puts a read-only descriptor in place of the file's own, under the same number, so writes
  // fail while the output layer does not notice the swap.
  int ro = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(ro, 0);
  ::dup2(ro, rt.output.alternate.fd);  // writes to the file now fail
  ::close(ro);
  QOUT(rt, "abc");
  // Closing writes what is buffered, so the failure is reported here at the latest.
  SET(rt, setting::AltFile, Value(""));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].subsystem, "TERM");
  EXPECT_EQ(seen[0].subCode, 2013);
  EXPECT_EQ(seen[0].genCode, gen::Write);
  EXPECT_EQ(seen[0].description, "Write error");
  EXPECT_EQ(seen[0].fileName, "alt.txt");
  EXPECT_NE(seen[0].osCode, 0);
  EXPECT_TRUE(seen[0].canRetry);
  EXPECT_TRUE(seen[0].canDefault);
}

// Many lines reach the file whole and in order, written in a few large
// pieces; a line output that fails in the middle of them is reported there.
TEST(LineOutput, ManyLinesAreWrittenInLargePieces) {
  qbtest::Scratch dir;
  qbtest::InDir in(dir.path());
  Runtime rt;
  std::vector<ErrorRecord> seen;
  rt.errorHandler = [&](Runtime&, ErrorRecord& e) {
    seen.push_back(e);
    return Value(false);
  };
  SET(rt, setting::PrintFile, Value("many.txt"), Value(false));
  SET(rt, setting::Printer, Value("on"));
  std::string want;
  // `want` gets the line start before each line, the order in which QOUT writes them.
  for (int i = 0; i < 20000; ++i) {
    std::string line = "line " + std::to_string(i);
    QOUT(rt, line);
    want += "\r\n" + line;
  }
  // What is written so far is on disk up to less than one buffer.
  std::string early = dir.read("many.txt");
  EXPECT_EQ(early, want.substr(0, early.size()));
  EXPECT_LT(want.size() - early.size(), size_t(64) << 10);
  SET(rt, setting::PrintFile, Value(""));
  EXPECT_EQ(dir.read("many.txt"), want);

  // The next filling of the buffer meets the failing file.
  SET(rt, setting::PrintFile, Value("fail.txt"), Value(false));
  int ro = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(ro, 0);
  ::dup2(ro, rt.output.print.fd);
  ::close(ro);
  // The loop stops at the first report. Exactly one error is expected, with sub-code 2014, the
  // print file's code (2013 belongs to the alternate file).
  for (int i = 0; i < 20000 && seen.empty(); ++i) QOUT(rt, "line " + std::to_string(i));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].subCode, 2014);
  EXPECT_EQ(seen[0].fileName, "fail.txt");
}

// The alternate and print files through the file-system seam: a file that
// cannot be created and a disk that fills part way through a write are each
// reported; Retry creates the file, or writes the rest where the write
// stopped, so the file comes out whole.
TEST(LineOutput, FailuresOfTheFilesAreReportedAndRetried) {
  struct Case {
    const char* name;
    int setting, onSetting;
    const char* file;
    qbtest::FaultyFiles::Fault fault;
    int subCode, genCode;
  } cases[] = {
      {"alternate, create", setting::AltFile, setting::Alternate, "alt.txt",
       {qbtest::FaultyFiles::Create, "alt.txt", 1, EACCES}, 2013, gen::Create},
      {"alternate, full disk", setting::AltFile, setting::Alternate, "alt.txt",
       {qbtest::FaultyFiles::Write, "alt.txt", 1, ENOSPC, false, 3000}, 2013, gen::Write},
      {"print, create", setting::PrintFile, setting::Printer, "out.prn",
       {qbtest::FaultyFiles::Create, "out.prn", 1, EACCES}, 2014, gen::Create},
      {"print, full disk", setting::PrintFile, setting::Printer, "out.prn",
       {qbtest::FaultyFiles::Write, "out.prn", 2, ENOSPC, false, 3000}, 2014, gen::Write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qbtest::Scratch dir;
    qbtest::InDir in(dir.path());
    Runtime rt;
    // Each case sets up one fault in the file-system seam through FaultyFiles before the file is
    // set.
    auto faulty = std::make_shared<qbtest::FaultyFiles>();
    rt.fileSystem = faulty;
    faulty->fail(c.fault);
    std::vector<ErrorRecord> seen;
    rt.errorHandler = [&](Runtime&, ErrorRecord& e) {
      seen.push_back(e);
      // Returning true chooses Retry, which creates the file or writes the rest of the data.
      return Value(true);  // Retry
    };
    SET(rt, c.setting, Value(c.file), Value(false));
    SET(rt, c.onSetting, Value("on"));
    std::string want;
    for (int i = 0; i < 20000; ++i) {
      std::string line = "line " + std::to_string(i);
      QOUT(rt, line);
      want += "\r\n" + line;
    }
    SET(rt, c.setting, Value(""));
    // At closing the alternate file ends with byte 0x1A, which the print file does not get.
    if (c.setting == setting::AltFile) want += '\x1a';
    // A single report per case shows that the one Retry was enough, and the content check shows
    // that no line was lost or doubled.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].subsystem, "TERM");
    EXPECT_EQ(seen[0].subCode, c.subCode);
    EXPECT_EQ(seen[0].genCode, c.genCode);
    EXPECT_EQ(seen[0].fileName, c.file);
    EXPECT_TRUE(dir.read(c.file) == want);
  }
}

// A run that ends without the shut-down (an internal error) still lets go of
// the alternate and print files' descriptors, adding no byte to them beyond
// the lines the run wrote.
TEST(LineOutput, FilesLetGoWithTheRuntime) {
  qbtest::Scratch dir;
  qbtest::InDir in(dir.path());
  int alt = -1, prn = -1;
  {
    // The runtime is destroyed at the end of this scope, without closeOutputFiles.
    Runtime rt;
    ERRORSYS(rt);
    SET(rt, setting::AltFile, Value("alt.txt"), Value(false));
    SET(rt, setting::PrintFile, Value("out.prn"), Value(false));
    SET(rt, setting::Printer, Value("on"));
    QQOUT(rt, "written");
    alt = rt.output.alternate.fd;
    prn = rt.output.print.fd;
    ASSERT_GE(alt, 0);
    ASSERT_GE(prn, 0);
  }
  // fcntl with F_GETFD fails on a descriptor that is no longer open, so -1 shows that both were
  // released.
  EXPECT_EQ(::fcntl(alt, F_GETFD), -1);
  EXPECT_EQ(::fcntl(prn, F_GETFD), -1);
  // Alternate was never turned on, so alt.txt is empty. out.prn holds only the text written, with
  // no end byte added.
  EXPECT_EQ(dir.read("alt.txt"), "");
  EXPECT_EQ(dir.read("out.prn"), "written");
}

}  // namespace
