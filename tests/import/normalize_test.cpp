#include "import/normalize.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console/errors.h"
#include "console/runtime.h"
#include "platform/files.h"
#include "platform/keycodes.h"
#include "support/fake_terminal.h"
#include "support/faulty_files.h"
#include "support/real_exports.h"
#include "support/test_support.h"

namespace {

using qb::normalizeExport;
using std::string;

const string kMarker = "|||\r\n   ";

string rep(char c, size_t n) { return string(n, c); }

string replaceAll(string s, const string& from, const string& to) {
  for (size_t i = s.find(from); i != string::npos; i = s.find(from, i + to.size())) s.replace(i, from.size(), to);
  return s;
}

bool has(const string& s, const string& t) { return s.find(t) != string::npos; }

// The block copy written out step by step on 100-byte reads, as an oracle.
// `markAndCarry` = false is the plain copy that strips the bytes FF FE ED BB
// BF everywhere and drops a CR that ends a full block; `markAndCarry` = true
// removes a byte-order mark from the start of the first block only and
// carries such a CR into the next block.
string slowNormalize(const string& in, bool markAndCarry) {
  string out;
  size_t pos = 0;
  bool carry = false;
  for (;;) {
    string buffer(100, ' ');
    size_t n = std::min<size_t>(100, in.size() - pos);
    buffer.replace(0, n, in, pos, n);
    pos += n;
    if (!markAndCarry) {
      for (char b : {'\xFF', '\xFE', '\xED', '\xBB', '\xBF'}) buffer.erase(std::remove(buffer.begin(), buffer.end(), b), buffer.end());
      if (buffer.size() == 100 && buffer[99] == '\r') buffer.resize(99);
    } else {
      bool endsCR = n == 100 && buffer[99] == '\r';
      if (endsCR) buffer.pop_back();
      if (pos == n) {
        if (buffer.rfind("\xEF\xBB\xBF", 0) == 0)
          buffer.erase(0, 3);
        else if (buffer.rfind("\xFF\xFE", 0) == 0 || buffer.rfind("\xFE\xFF", 0) == 0)
          buffer.erase(0, 2);
      }
      if (carry) buffer.insert(0, "\r");
      carry = endsCR;
    }
    if (has(buffer, "\r") && !has(buffer, "\r\n"))
      buffer = replaceAll(buffer, "\r", "\r\n");
    else if (has(buffer, "\n") && !has(buffer, "\r\n"))
      buffer = replaceAll(buffer, "\n", "\r\n");
    buffer = replaceAll(buffer, "\n", "\r\n");
    buffer = replaceAll(buffer, "\r\r", "\r");
    if (!has(buffer, "\n")) buffer += kMarker;
    if (n < 100) {
      while (!buffer.empty() && buffer.back() == ' ') buffer.pop_back();
      return out + buffer;
    }
    out += buffer;
  }
}

string streamed(const string& in, std::mt19937& rng) {
  qb::ExportNormalizer nz;
  string out;
  size_t pos = 0;
  while (pos < in.size()) {
    size_t k = std::uniform_int_distribution<size_t>(0, 330)(rng);
    k = std::min(k, in.size() - pos);
    nz.feed(std::string_view(in).substr(pos, k), out);
    pos += k;
  }
  nz.finish(out);
  return out;
}

// Random lines of random bytes (no CR, no LF, none of FF FE ED BB BF unless
// `anyByte`), lengths clustered around the block size, joined by `eol`.
string randomText(std::mt19937& rng, const string& eol, bool anyByte) {
  std::uniform_int_distribution<int> lines(0, 40), pick(0, 9), byte(0x20, 0xFF), shortLen(0, 12);
  std::uniform_int_distribution<int> longLen(0, 320);
  string s;
  int count = lines(rng);
  for (int i = 0; i < count; ++i) {
    int len = pick(rng) < 4 ? shortLen(rng) : pick(rng) < 3 ? 95 + shortLen(rng) : longLen(rng);
    for (int j = 0; j < len; ++j) {
      char c = char(byte(rng));
      if (!anyByte && (c == '\xFF' || c == '\xFE' || c == '\xED' || c == '\xBB' || c == '\xBF')) c = 'x';
      s += c;
    }
    if (i + 1 < count || pick(rng) < 7) s += eol;
  }
  return s;
}

// ---------------------------------------------------------------------------

struct Case {
  const char* name;
  string in;
  string out;
};

TEST(Normalize, BlockRules) {
  const string a99 = rep('a', 99), a98 = rep('a', 98), a100 = rep('a', 100);
  const std::vector<Case> cases = {
      {"empty input", "", rep(' ', 100) + "|||\r\n"},
      {"size a multiple of 100", a99 + "\n", a99 + "\r\n" + rep(' ', 100) + "|||\r\n"},
      {"last block without line end", a98 + "\r\nEF", a98 + "\r\nEF" + rep(' ', 98) + "|||\r\n"},
      {"last line without line end", "ab\r\ncd", "ab\r\ncd"},
      {"ends with CR LF", "ab\r\ncd\r\n", "ab\r\ncd\r\n"},
      {"LF line ends", "ab\ncd\n\nef\n", "ab\r\ncd\r\n\r\nef\r\n"},
      {"250 bytes after an LF at byte 99", a98 + "\n" + rep('b', 250) + "\n",
       a98 + "\r\nb" + rep('b', 100) + kMarker + rep('b', 100) + kMarker + rep('b', 49) + "\r\n"},
      {"CR LF across a block boundary", a99 + "\r\nnext\r\n", a99 + kMarker + "\r\nnext\r\n"},
      {"CR LF across a boundary, block with another line end", "x\r\n" + rep('a', 96) + "\r\nnext\r\n",
       "x\r\n" + rep('a', 96) + "\r\nnext\r\n"},
      {"lone CR in a block with CR LF", "a\rb\r\nc\r\n", "a\rb\r\nc\r\n"},
      {"CR line ends", "a\rb\r\rc\r", "a\r\nb\r\n\r\nc\r\n"},
      {"CR line end at a block boundary", a99 + "\rPT J\rER\r",
       a99 + kMarker + "\r\nPT J\r\nER\r\n"},
      {"CR line end at a boundary, block with another line end", "x\r" + rep('a', 97) + "\rPT J\r",
       "x\r\n" + rep('a', 97) + "\r\nPT J\r\n"},
      {"CR as the very last byte of a full block", a99 + "\r", a99 + kMarker + "\r\n"},
      {"line of exactly 100 bytes", a100 + "\nx\n", a100 + kMarker + "\r\nx\r\n"},
      {"line of exactly 100 bytes, CR LF", a100 + "\r\nx\r\n", a100 + kMarker + "\r\nx\r\n"},
      {"line of exactly 200 bytes", a100 + a100 + "\n", a100 + kMarker + a100 + kMarker + "\r\n"},
      {"blanks at a block end are kept", rep('a', 90) + rep(' ', 10) + "b\n",
       rep('a', 90) + rep(' ', 10) + kMarker + "b\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qbtest::hex(normalizeExport(c.in)), qbtest::hex(c.out)) << c.name;
    EXPECT_EQ(normalizeExport(c.in), slowNormalize(c.in, true)) << c.name;
  }
}

TEST(Normalize, ByteOrderMarkOnlyAtTheStart) {
  const std::vector<Case> cases = {
      {"UTF-8 mark", "\xEF\xBB\xBFPT J\n", "PT J\r\n"},
      {"UTF-16 LE mark", "\xFF\xFEPT J\n", "PT J\r\n"},
      {"UTF-16 BE mark", "\xFE\xFFPT J\n", "PT J\r\n"},
      {"mark alone", "\xEF\xBB\xBF", rep(' ', 97) + "|||\r\n"},
      {"half a mark is text", "\xEF\xBB", "\xEF\xBB" + rep(' ', 98) + "|||\r\n"},
      {"mark bytes inside the text stay", "a\xEF\xBB\xBF\xFF\xFEz\n", "a\xEF\xBB\xBF\xFF\xFEz\r\n"},
      {"second mark stays", "\xEF\xBB\xBF\xEF\xBB\xBFx\n", "\xEF\xBB\xBFx\r\n"},
      // λ CE BB, п D0 BF, л D0 BB, » C2 BB, 한 ED 95 9C, ÿ C3 BF.
      {"UTF-8 letters", "TI λ-calculus, пл, »x«, 한국, ÿ\n", "TI λ-calculus, пл, »x«, 한국, ÿ\r\n"},
      {"bytes FE and FF inside a line", "AU \xFE\xFF\xED\xBB\xBF\n", "AU \xFE\xFF\xED\xBB\xBF\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qbtest::hex(normalizeExport(c.in)), qbtest::hex(c.out)) << c.name;
    EXPECT_EQ(normalizeExport(c.in), slowNormalize(c.in, true)) << c.name;
  }
  // Blocks are the reads of the file from its first byte: the mark belongs to
  // the first one, which is broken 3 bytes earlier in the text than without it.
  string body = rep('a', 99) + "\n" + rep('b', 120) + "\n";
  EXPECT_EQ(normalizeExport("\xEF\xBB\xBF" + body),
            rep('a', 97) + kMarker + "aa\r\n" + rep('b', 120) + "\r\n");
  EXPECT_EQ(normalizeExport("\xFF\xFE" + body),
            rep('a', 98) + kMarker + "a\r\n" + rep('b', 120) + "\r\n");
  EXPECT_EQ(normalizeExport(body), rep('a', 99) + "\r\n" + rep('b', 100) + kMarker + rep('b', 20) + "\r\n");
}

TEST(Normalize, CrOnlyRecordsStaySeparate) {
  // Records whose CR line ends fall on every block boundary: no line may run
  // into the next, so every tag still starts a line (or follows the marker).
  string in = "FN Clarivate Analytics Web of Science\rVR 1.0\r";
  for (int i = 0; i < 300; ++i)
    in += "PT J\rTI " + rep('t', size_t(i % 97)) + "\rSO S\rER\r\r";
  in += "EF\r";
  string out = normalizeExport(in);
  EXPECT_EQ(out, slowNormalize(in, true));
  string bare = replaceAll(out, "\r\n", "");
  EXPECT_EQ(bare.find_first_of("\r\n"), string::npos);
  string rejoined = replaceAll(out, kMarker, "");
  EXPECT_EQ(rejoined, replaceAll(in, "\r", "\r\n"));
}

TEST(Normalize, CrLfAndLfInputsGiveThePlainBlockCopy) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    const string eol = round % 2 ? "\r\n" : "\n";
    string in = randomText(rng, eol, false);
    string out = normalizeExport(in);
    ASSERT_EQ(out, slowNormalize(in, false)) << "round " << round;
    ASSERT_EQ(out, streamed(in, rng)) << "round " << round;
  }
}

TEST(Normalize, AnyInputAnyChunking) {
  // Mixed line ends, lone CRs, CR runs, marks and every byte value.
  std::mt19937 rng(77);
  const std::vector<string> eols = {"\n", "\r\n", "\r", "\r\r\n", "\n\r", "\r\r"};
  for (int round = 0; round < 3000; ++round) {
    string in;
    if (round % 5 == 0) in += "\xEF\xBB\xBF";
    if (round % 7 == 0) in += "\xFF\xFE";
    for (int part = 0; part < 4; ++part)
      in += randomText(rng, eols[std::uniform_int_distribution<size_t>(0, eols.size() - 1)(rng)], true);
    string out = normalizeExport(in);
    ASSERT_EQ(out, slowNormalize(in, true)) << "round " << round << " " << qbtest::hex(in);
    ASSERT_EQ(out, streamed(in, rng)) << "round " << round;
  }
}

TEST(Normalize, StreamerIsReusableAfterFinish) {
  qb::ExportNormalizer nz;
  string first, second;
  nz.feed("\xEF\xBB\xBF" + rep('a', 99) + "\r", first);
  nz.finish(first);
  nz.feed("\xEF\xBB\xBFx\n", second);
  nz.finish(second);
  EXPECT_EQ(first, rep('a', 97) + kMarker + "aa\r\n");
  EXPECT_EQ(second, "x\r\n");
}

// ---------------------------------------------------------------------------
// The file form.

TEST(NormalizeFile, WritesTheTransformOfTheInput) {
  qbtest::Scratch dir;
  qbtest::InDir in(dir.path());
  std::mt19937 rng(5);
  // Over 2 MiB so the large reads and writes are split several times.
  string data = "\xEF\xBB\xBF";
  while (data.size() < (size_t(5) << 20) / 2) data += randomText(rng, "\r\n", true) + "\r";
  dir.write("data.txt", data);
  dir.write("data2.txt", rep('z', 9000000));  // an earlier, longer output is replaced
  qb::Runtime rt;
  qb::normalizeExportFile(rt);
  EXPECT_EQ(dir.read("data2.txt"), normalizeExport(data));
  EXPECT_EQ(dir.read("data.txt"), data);
}

// An export that cannot be opened (gone by now, or held by another program)
// or read is the open or read error, never an empty or short text taken for
// it: Default leaves the normalized text of an earlier run as it was (or, once
// it was begun, empty), Retry goes on once the obstacle is gone.
TEST(NormalizeFile, AnInputThatCannotBeOpenedOrReadIsReported) {
  qbtest::Scratch dir;
  qbtest::InDir in(dir.path());
  string data;
  while (data.size() < (size_t(3) << 20)) data += "PT J\nTI " + rep('t', data.size() % 300) + "\nER\n";
  const string older = "PT J\r\nTI of an earlier run\r\n";
  qb::plat::FileSystem files;
  int holder = -1;
  auto faulty = std::make_shared<qbtest::FaultyFiles>();
  struct Case {
    const char* name;
    std::function<void()> block, unblock;
    int subCode, osCode;
    bool olderKept;  // after Default
  } cases[] = {
      {"a missing export", [&] { std::filesystem::remove(dir.file("data.txt")); },
       [&] { dir.write("data.txt", data); }, 1001, 2, true},
      {"an export another program holds",
       [&] {
         int code = 0;
         holder = files.open("data.txt", qb::plat::Access::ReadWrite, qb::plat::Share::Exclusive,
                             qb::plat::Disposition::OpenExisting, code);
         ASSERT_GE(holder, 0);
       },
       [&] { files.close(holder); }, 1001, 32, true},
      {"a read that fails part way", [&] { faulty->fail({qbtest::FaultyFiles::Read, "data.txt", 2, EIO}); },
       [&] { faulty->clear(); }, 1010, 30, false},
  };
  for (const Case& c : cases) {
    for (bool retry : {false, true}) {
      SCOPED_TRACE(string(c.name) + (retry ? ", retry" : ", default"));
      dir.write("data.txt", data);
      dir.write("data2.txt", older);
      c.block();
      std::vector<qb::ErrorRecord> errors;
      qb::Runtime rt;
      rt.fileSystem = faulty;
      rt.errorHandler = [&](qb::Runtime&, qb::ErrorRecord& e) -> qb::Value {
        errors.push_back(e);
        if (retry) c.unblock();
        return qb::Value(retry);
      };
      EXPECT_EQ(qb::normalizeExportFile(rt), retry);
      if (!retry) c.unblock();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].subsystem, "SDF");
      EXPECT_EQ(errors[0].subCode, c.subCode);
      EXPECT_EQ(errors[0].fileName, "data.txt");
      EXPECT_EQ(errors[0].osCode, c.osCode);
      EXPECT_TRUE(errors[0].canRetry && errors[0].canDefault);
      EXPECT_EQ(dir.read("data2.txt"), retry ? normalizeExport(data) : c.olderKept ? older : "");
    }
  }
}

// An output that cannot be made is the create error, never an older file of
// that name passed on as this export's text.
TEST(NormalizeFile, OutputThatCannotBeCreatedIsTheCreateError) {
  qbtest::Scratch dir;
  qbtest::InDir in(dir.path());
  dir.write("data.txt", "PT J\n");
  struct Case {
    const char* name;
    std::function<void()> block, unblock;
    int osCode;
  } cases[] = {
      {"a directory of that name",
       [&] { std::filesystem::create_directory(dir.file("data2.txt")); },
       [&] { std::filesystem::remove(dir.file("data2.txt")); }, 5},
      {"a read-only file of an earlier export",
       [&] {
         dir.write("data2.txt", "PT J\r\nTI older\r\n");
         ::chmod(dir.file("data2.txt").c_str(), 0444);
       },
       [&] { ::chmod(dir.file("data2.txt").c_str(), 0644); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.block();
    std::vector<qb::ErrorRecord> errors;
    bool retry = false;
    qb::Runtime rt;
    rt.errorHandler = [&](qb::Runtime&, qb::ErrorRecord& e) -> qb::Value {
      errors.push_back(e);
      if (retry) c.unblock();
      return qb::Value(retry);
    };
    // Default: nothing normalized, nothing of the old file taken for it.
    string before = qb::plat::isDirectory(dir.file("data2.txt")) ? "" : dir.read("data2.txt");
    EXPECT_FALSE(qb::normalizeExportFile(rt));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].subsystem, "SDF");
    EXPECT_EQ(errors[0].subCode, 1004);
    EXPECT_EQ(errors[0].genCode, qb::gen::Create);
    EXPECT_EQ(errors[0].fileName, "data2.txt");
    EXPECT_EQ(errors[0].osCode, c.osCode);
    EXPECT_TRUE(errors[0].canRetry && errors[0].canDefault);
    if (!before.empty()) {
      EXPECT_EQ(dir.read("data2.txt"), before);
    }

    // Retry once the obstacle is gone: the export is normalized.
    retry = true;
    errors.clear();
    EXPECT_TRUE(qb::normalizeExportFile(rt));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(dir.read("data2.txt"), "PT J\r\n");
    std::filesystem::remove(dir.file("data2.txt"));
  }
}

// A disk that fills while the text is written: the write error, Retry writes
// the same bytes again at the same place, Default leaves no short text.
TEST(NormalizeFile, AFailedWriteIsTheWriteError) {
  qbtest::Scratch dir;
  string data;
  while (data.size() < (size_t(3) << 20)) data += "PT J\nTI " + rep('t', data.size() % 300) + "\nER\n";
  dir.write("data.txt", data);
  for (bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "retry" : "default");
    // In a child whose file size limit stands for the full disk.
    pid_t child = ::fork();
    if (child == 0) {
      if (::chdir(dir.path().c_str()) != 0) ::_exit(10);
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {1 << 20, RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      int seen = 0;
      qb::Runtime rt;
      rt.errorHandler = [&](qb::Runtime&, qb::ErrorRecord& e) -> qb::Value {
        if (e.subsystem != "SDF" || e.subCode != 1011 || e.genCode != qb::gen::Write || e.fileName != "data2.txt" ||
            !e.canRetry || !e.canDefault || e.osCode == 0)
          ::_exit(11);
        ++seen;
        if (!retry) return qb::Value(false);
        lim.rlim_cur = RLIM_INFINITY;  // room again
        ::setrlimit(RLIMIT_FSIZE, &lim);
        return qb::Value(true);
      };
      bool whole = qb::normalizeExportFile(rt);
      ::_exit(seen != 1 ? 12 : whole != retry ? 13 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.read("data2.txt"), retry ? normalizeExport(data) : "");
  }
}

TEST(NormalizeFile, CancelKeyStopsALargeInputAndReleasesTheFiles) {
  qbtest::Scratch dir;
  qbtest::InDir in(dir.path());
  string data;
  while (data.size() < (size_t(8) << 20)) data += "CR Author A, 2001, J TEST, V1, P1\n";
  dir.write("data.txt", data);
  auto term = std::make_unique<qbtest::FakeTerminal>();
  term->keys.push_back(qb::key::AltC);
  qb::Runtime rt(std::move(term));
  rt.stderrFd = ::open("/dev/null", O_WRONLY);
  EXPECT_THROW(qb::normalizeExportFile(rt), qb::Unwind);
  ::close(rt.stderrFd);
  // Stopped part-way, the copy leaves nothing that could pass for the export.
  EXPECT_TRUE(dir.exists("data2.txt"));
  EXPECT_EQ(dir.read("data2.txt").size(), 0u);
  int code = 0;
  int fd = qb::plat::FileSystem().open("data2.txt", qb::plat::Access::ReadWrite, qb::plat::Share::Exclusive,
                              qb::plat::Disposition::OpenExisting, code);
  EXPECT_GE(fd, 0) << "data2.txt still held";
  qb::plat::FileSystem().close(fd);
}

// ---------------------------------------------------------------------------
// Real exports (skipped when the shared data are absent).

std::vector<string> splitOn(const string& s, const string& sep) {
  std::vector<string> parts;
  size_t start = 0;
  for (size_t i; (i = s.find(sep, start)) != string::npos; start = i + sep.size()) parts.push_back(s.substr(start, i - start));
  parts.push_back(s.substr(start));
  return parts;
}

TEST(NormalizeRealExports, LinesAreShortAndJoinBackToTheOriginal) {
  const string folder = qbtest::realExportFolder();
  QB_NEED_REAL_EXPORT(folder);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".txt") continue;
    ++files;
    const string name = entry.path().filename().string();
    const string original = qbtest::readFile(entry.path().string());

    qbtest::Scratch dir;
    qb::Runtime rt;
    qb::normalizeExportFile(rt, entry.path().string(), dir.file("data2.txt"));
    const string out = dir.read("data2.txt");
    ASSERT_EQ(out, normalizeExport(original)) << name;
    ASSERT_EQ(out, slowNormalize(original, true)) << name;

    std::vector<string> lines = splitOn(out, "\r\n");
    for (size_t i = 0; i < lines.size(); ++i) {
      ASSERT_LE(lines[i].size(), 202u) << name << " line " << i;
      ASSERT_EQ(lines[i].find('\n'), string::npos) << name << " line " << i;
    }
    // Lines broken by the marker joined back give the export's own lines
    // (the byte-order mark aside); letters such as λ and » are intact.
    std::vector<string> joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0 && lines[i].rfind("   ", 0) == 0 && joined.back().size() >= 3 &&
          joined.back().compare(joined.back().size() - 3, 3, "|||") == 0) {
        joined.back().resize(joined.back().size() - 3);
        joined.back() += lines[i].substr(3);
      } else {
        joined.push_back(lines[i]);
      }
    }
    string body = original.rfind("\xEF\xBB\xBF", 0) == 0 ? original.substr(3) : original;
    EXPECT_EQ(joined, splitOn(body, "\n")) << name;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
