// Fuzz target: arbitrary bytes as the user's tables through MAIN's work after
// the import (category counts, portfolio on the base map, map files, and
// DIVERS19B when "cosine.dbf" is there), in-process, in a scratch folder of
// its own that every input starts empty.
//
// Framing: the input is cut at every "#=qb=#" (6 bytes) into parts:
//   1  "cosmap.dbf"     the base map
//   2  "cosine.dbf"     the similarity table
//   3  "div_wc19.dbf"   the results table of earlier runs
//   4  the categories of the set, one per LF-ended line (CR kept), each a
//      row of the import's table `wc` (WC cut to 60 bytes; at most 300 rows)
// An empty part 1-3 (or one the input does not reach) leaves its file out.
// Without part 4 a fixed list of seven categories is used (one blank, two
// that differ only in letter case); an empty part 4 gives an empty `wc`.
// Further parts are ignored. The separator is text, so that libFuzzer's
// insertions and deletions in one part leave the other parts as they were.
// In a focused run (QB_FUZZ_MAP_ONLY, see focus() below) the whole input is
// one of the three files.
//
// The run's name typed at the prompt is "fuzz run". An error is answered as
// the default handler answers it where it does so without a box (0 for a
// zero divisor, a quiet failure for a table in use); any other error with
// Default where the error allows it, else with Quit, which unwinds to the
// shut-down as in the program (QB_FUZZ_VERBOSE in the environment lists the
// errors on standard error). A crash, a hang or a sanitizer report is a
// finding, and so is a table file that an outside reader takes for whole
// but whose data is wrong. Checks on the way out:
// - "cosmap.dbf" is never written; of "cosine.dbf" only the bytes of the
//   field DESCRIPT in its records change;
// - "div_wc19.dbf", when the program could open it before (as the run
//   opens it: a file cut short keeps its whole rows), keeps its header
//   length, fields and every old record byte for byte, and after a write
//   holds one record more, counted in its header, followed by 0x1A; a run
//   that ended early (Quit) leaves it byte for byte as it was, and one it
//   made then holds no record;
// - every other table file of the folder (the run's own) is whole: the
//   header's length, record length and count agree with its fields and
//   with the file's size, and the file ends with 0x1A.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/calls.h"
#include "console/errors.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "console/startup.h"
#include "console/variables.h"
#include "driver/run_driver.h"
#include "platform/terminal.h"
#include "scratch_folder.h"
#include "tables/dbf_table.h"
#include "tables/work_areas.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeparator = "#=qb=#";
constexpr size_t kMaxCategories = 300;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "map_stages: %s\n", what.c_str());
    std::abort();
  }
}

// A console of 25 x 80 cells that shows nothing and types the given keys,
// then reports the end of input.
class TypingConsole : public qb::plat::TerminalDevice {
 public:
  explicit TypingConsole(std::string_view keys) : keys_(keys.begin(), keys.end()) {}
  int rows() const override { return 25; }
  int cols() const override { return 80; }
  bool isTerminal() const override { return false; }
  void present(const std::vector<qb::plat::Cell>&, int, int, bool) override {}
  int readKey(bool wait) override {
    if (keys_.empty()) return wait ? qb::plat::EndOfInput : qb::plat::NoKey;
    int k = static_cast<unsigned char>(keys_.front());
    keys_.pop_front();
    return k;
  }
  void finish() override {}

 private:
  std::deque<char> keys_;
};

// The scratch folder of this process, entered once; emptied for each input.
void enterScratch() {
  static const bool entered = [] {
    fs::current_path(qbfuzz::scratchFolder("qb-fuzz-map"));
    return true;
  }();
  (void)entered;
  for (const fs::directory_entry& e : fs::directory_iterator("."))
    fs::remove_all(e.path());
}

void writeFile(const char* name, std::string_view bytes) {
  FILE* f = std::fopen(name, "wb");
  check(f != nullptr, std::string("cannot write ") + name);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::optional<std::string> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t u16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
uint32_t u32(const std::string& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

void put16(std::string& b, uint32_t v) { b += char(v & 0xFF), b += char(v >> 8 & 0xFF); }
void put32(std::string& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// The import's table `wc` (NR C 8, WC C 60, WCNR N 6): one row per
// category, keyed by record n1, n2 ... with the category's position 1.
std::string wcTable(const std::vector<std::string>& categories) {
  struct F { const char* name; uint8_t length; };
  const F fields[] = {{"NR", 8}, {"WC", 60}, {"WCNR", 6}};
  std::string t;
  t += char(0x03), t += char(126), t += char(1), t += char(2);
  put32(t, uint32_t(categories.size()));
  put16(t, 32 + 3 * 32 + 2);
  put16(t, 1 + 8 + 60 + 6);
  t.append(20, '\0');
  for (const F& f : fields) {
    std::string d(32, '\0');
    std::memcpy(d.data(), f.name, std::strlen(f.name));
    d[11] = f.length == 6 ? 'N' : 'C';
    d[16] = char(f.length);
    t += d;
  }
  t += "\x0D";
  t += '\0';
  for (size_t i = 0; i < categories.size(); ++i) {
    std::string nr = std::to_string(i + 1);
    nr.insert(nr.begin(), 'n');
    t += ' ';
    t += nr;
    t.append(8 - nr.size(), ' ');
    std::string wc = categories[i].substr(0, 60);
    t += wc;
    t.append(60 - wc.size(), ' ');
    t += "     1";
  }
  t += '\x1A';
  return t;
}

// The parts of an input (see the framing above).
std::vector<std::string_view> splitInput(std::string_view in) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = in.find(kSeparator);
    parts.push_back(in.substr(0, at));
    if (at == std::string_view::npos) break;
    in.remove_prefix(at + kSeparator.size());
  }
  return parts;
}

std::vector<std::string> categoryList(const std::vector<std::string_view>& parts) {
  if (parts.size() < 4)
    return {"Ecology", "Zoology", "Computer Science, Artificial Intelligence", "ECOLOGY", "",
            "Engineering, Electrical & Electronic", "Ecology"};
  std::vector<std::string> out;
  std::string_view list = parts[3];
  while (!list.empty() && out.size() < kMaxCategories) {
    size_t end = list.find('\n');
    out.emplace_back(list.substr(0, end));
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return out;
}

// What the program makes of one of the user's tables before the run: its
// header length, record length, record count and where DESCRIPT lies, when
// it opens without an error.
struct Accepted {
  uint32_t headerLength = 0, recordLength = 0, count = 0;
  // Offset and length of the field DESCRIPT in a record (length 0: none).
  uint32_t descriptAt = 0, descriptLength = 0;
};

std::optional<Accepted> acceptedTable(const char* name) {
  qb::Runtime rt;
  bool failed = false;
  rt.errorHandler = [&failed](qb::Runtime& r, qb::ErrorRecord& e) -> qb::Value {
    failed = true;
    if (!e.canDefault) r.quitRequested = true;
    return qb::Value(false);
  };
  std::optional<Accepted> out;
  try {
    if (qb::DBUSEAREA(rt, false, name, {}, {.readOnly = true}) && !failed) {
      const qb::DbfTable& t = *qb::areas(rt).current().table;
      out = Accepted{t.headerLength(), t.recordLength(), t.recordCount()};
      for (const qb::FieldDescriptor& f : t.fields())
        if (f.name == "DESCRIPT" && !out->descriptLength) out->descriptAt = f.offset, out->descriptLength = f.length;
    }
    qb::DBCLOSEALL(rt);
  } catch (const qb::Unwind&) {
    out.reset();
  }
  return failed ? std::nullopt : out;
}

// A table file as an outside reader takes it: the header's length, record
// length and count, the fields before the 0x0D 0x00 that end the header.
void checkWhole(const std::string& name, const std::string& b) {
  check(b.size() >= 32 + 2 + 1, name + ": shorter than an empty table");
  uint32_t hlen = u16(b, 8), reclen = u16(b, 10), count = u32(b, 4);
  check(hlen >= 34 && (hlen - 34) % 32 == 0 && hlen <= b.size(), name + ": header length " + std::to_string(hlen));
  size_t n = (hlen - 34) / 32;
  check(b[32 + 32 * n] == '\x0D', name + ": no 0x0D after the fields");
  uint64_t sum = 1;
  for (size_t i = 0; i < n; ++i) {
    const char* d = b.data() + 32 + 32 * i;
    sum += d[11] == 'C' ? uint8_t(d[16]) + 256u * uint8_t(d[17]) : uint8_t(d[16]);
  }
  check(sum == reclen, name + ": record length " + std::to_string(reclen) + ", fields " + std::to_string(sum));
  check(uint64_t(hlen) + uint64_t(reclen) * count + 1 == b.size(),
        name + ": header counts " + std::to_string(count) + " records, the file is " + std::to_string(b.size()) +
            " bytes");
  check(b.back() == '\x1A', name + ": no 0x1A at the end");
}

// The similarity table after the run: only DESCRIPT of its records may
// have changed.
void checkSimilarities(const std::string& before, const std::string& after, const std::optional<Accepted>& a) {
  if (after == before) return;
  check(a.has_value(), "cosine.dbf was written, though it could not be opened");
  check(after.size() == before.size(), "cosine.dbf changed its size");
  for (size_t i = 0; i < before.size(); ++i) {
    if (after[i] == before[i]) continue;
    bool inRecords = i >= a->headerLength && i < a->headerLength + uint64_t(a->count) * a->recordLength;
    uint32_t at = inRecords ? uint32_t((i - a->headerLength) % a->recordLength) : 0;
    check(inRecords && at >= a->descriptAt && at < a->descriptAt + a->descriptLength,
          "cosine.dbf: byte " + std::to_string(i) + " outside DESCRIPT changed");
  }
}

// The results table after the run, against what it was before: as it was
// after a run that ended early, else as it was or one whole record more.
void checkResults(const std::string& before, const std::string& after, const Accepted& a, bool endedEarly) {
  if (after == before) return;
  check(!endedEarly, "div_wc19.dbf: changed by a run that ended early");
  check(a.headerLength >= 32, "div_wc19.dbf: written with records inside its header");
  const uint64_t old = a.count;
  check(u16(after, 8) == a.headerLength, "div_wc19.dbf: header length changed");
  check(after.compare(32, a.headerLength - 32, before, 32, a.headerLength - 32) == 0,
        "div_wc19.dbf: fields changed");
  check(after.size() >= a.headerLength + old * a.recordLength &&
            after.compare(a.headerLength, old * a.recordLength, before, a.headerLength, old * a.recordLength) == 0,
        "div_wc19.dbf: an old record changed");
  check(u32(after, 4) == old + 1, "div_wc19.dbf: header counts " + std::to_string(u32(after, 4)) +
                                      " records after " + std::to_string(old));
  check(u16(after, 10) == a.recordLength, "div_wc19.dbf: header record length");
  check(after.size() == a.headerLength + (old + 1) * a.recordLength + 1 && after.back() == '\x1A',
        "div_wc19.dbf: the file does not end after the new record");
}

const char* const names[] = {"cosmap.dbf", "cosine.dbf", "div_wc19.dbf"};

// A focused run (tools/fuzz-map --only): QB_FUZZ_MAP_ONLY names one of the
// three files and QB_FUZZ_MAP_BASE a folder; the whole input is that file,
// the other two are the folder's (left out when it has none).
struct Focus {
  int only = -1;
  std::string base[3];
};

const Focus& focus() {
  static const Focus f = [] {
    Focus f;
    const char* only = std::getenv("QB_FUZZ_MAP_ONLY");
    const char* base = std::getenv("QB_FUZZ_MAP_BASE");
    if (!only || !base) return f;
    for (int i = 0; i < 3; ++i) {
      if (std::string_view(only) == names[i]) f.only = i;
      f.base[i] = readFile(fs::path(base) / names[i]).value_or("");
    }
    check(f.only >= 0, std::string("QB_FUZZ_MAP_ONLY names no input file: ") + only);
    return f;
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enterScratch();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  if (focus().only < 0) {
    parts = splitInput(bytes);
  } else {
    for (int i = 0; i < 3; ++i) parts.push_back(i == focus().only ? bytes : std::string_view(focus().base[i]));
  }
  std::optional<std::string> input[3];
  for (size_t i = 0; i < 3; ++i)
    if (i < parts.size() && !parts[i].empty()) {
      writeFile(names[i], parts[i]);
      input[i] = std::string(parts[i]);
    }
  writeFile("wc.dbf", wcTable(categoryList(parts)));
  const std::optional<Accepted> similarities = input[1] ? acceptedTable(names[1]) : std::nullopt;
  const std::optional<Accepted> results = input[2] ? acceptedTable(names[2]) : std::nullopt;
  bool endedEarly = false;

  {
    qb::Runtime rt(std::make_unique<TypingConsole>("fuzz run\r"));
    // No sync at every close: the folder is thrown away.
    rt.settings.entry(qb::setting::HardCommit).sw = false;
    rt.settings.entry(qb::setting::Console).sw = false;
    rt.vars.setPublic(rt.GETLIST, qb::Value::list());
    static const bool verbose = std::getenv("QB_FUZZ_VERBOSE") != nullptr;
    rt.errorHandler = [](qb::Runtime& r, qb::ErrorRecord& e) -> qb::Value {
      if (e.genCode == qb::gen::ZeroDiv && e.canSubstitute) return qb::Value(0);
      if (verbose)
        std::fprintf(stderr, "error %s/%d %s %s%s\n", e.subsystem.c_str(), e.subCode, e.description.c_str(),
                     e.fileName.empty() ? e.operation.c_str() : e.fileName.c_str(),
                     e.canDefault ? " (default)" : " (quit)");
      if (e.genCode == qb::gen::Open && e.osCode == 32 && e.canDefault) {
        r.netErr = true;
        return qb::Value(false);
      }
      if (!e.canDefault) r.quitRequested = true;
      return qb::Value(false);
    };
    try {
      qb::Procedure p(rt, "MAIN", "driver");
      qb::mapStages(rt, p);
      qb::DBCLOSEALL(rt);
      qb::clearAll(rt);
    } catch (const qb::Unwind&) {
      // "Quit" in an error box: the shut-down closes what is open.
      endedEarly = true;
    }
    qb::shutDown(rt);
  }

  // The inputs.
  if (input[0]) check(readFile(names[0]) == input[0], "cosmap.dbf was written");
  if (input[1]) {
    std::optional<std::string> after = readFile(names[1]);
    check(after.has_value(), "cosine.dbf is gone");
    checkSimilarities(*input[1], *after, similarities);
  }
  if (results) {
    std::optional<std::string> after = readFile(names[2]);
    check(after.has_value(), "div_wc19.dbf is gone");
    checkResults(*input[2], *after, *results, endedEarly);
  }
  // The run's own tables.
  for (const fs::directory_entry& e : fs::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    if (e.path().extension() != ".dbf") continue;
    if ((name == names[0] && input[0]) || (name == names[1] && input[1]) || (name == names[2] && input[2]))
      continue;
    std::optional<std::string> b = readFile(e.path());
    check(b.has_value(), "cannot read " + name);
    checkWhole(name, *b);
    if (name == names[2] && endedEarly) check(u32(*b, 4) == 0, "div_wc19.dbf: made by a run that ended early, with a row");
  }
  return 0;
}
