// Fuzz target: arbitrary bytes as the export "data.txt" through every stage of
// the import, in the driver's order, in a scratch folder of its own. A number
// too wide for its field is answered with Default; any other error, a crash,
// a hang or a read outside a buffer is a finding. Checks on the way out: one
// data row per line of "data2.txt", one core row per record, the import
// ended after pass 1 exactly when the export holds no record, and for an
// import that ran whole, the rows of every table filled from the records
// keyed by core in record order, and the shape of "abstract.txt",
// "wc10.vec" and "batch.txt".
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/errors.h"
#include "console/runtime.h"
#include "import/import_stages.h"
#include "import/normalize.h"
#include "scratch_folder.h"
#include "tables/work_areas.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "import_stages: %s\n", what);
    std::abort();
  }
}

// The scratch folder of this process, entered once.
void enterScratch() {
  static const bool entered = [] {
    std::filesystem::current_path(qbfuzz::scratchFolder("qb-fuzz-import"));
    return true;
  }();
  (void)entered;
}

// The lines of a text as the text import takes them: CR LF ends a line, and
// the text ends before a final 0x1A byte.
size_t crlfLineCount(std::string t) {
  if (!t.empty() && t.back() == '\x1A') t.pop_back();
  size_t n = 0, at = 0;
  while (at < t.size()) {
    size_t e = t.find("\r\n", at);
    ++n;
    if (e == std::string::npos) break;
    at = e + 2;
  }
  return n;
}

// Records as the passes count them: from the first line whose tag holds
// "PT", then one more per "PT " line; a record line that is the last line
// gets no core row.
size_t recordCount(const std::string& t) {
  size_t n = 0, at = 0;
  bool started = false, lastWasRecordLine = false;
  while (at < t.size()) {
    size_t e = t.find("\r\n", at);
    std::string tag = t.substr(at, std::min<size_t>(3, (e == std::string::npos ? t.size() : e) - at));
    tag.resize(3, ' ');
    bool recordLine = started ? tag == "PT " : tag.find("PT") != std::string::npos;
    if (recordLine) ++n, started = true;
    lastWasRecordLine = recordLine;
    if (e == std::string::npos) break;
    at = e + 2;
  }
  return n > 0 && lastWasRecordLine ? n - 1 : n;
}

// Whether the export holds a record as the import takes it: a record begun
// by a "PT " line (every record after the first is; the first is begun by
// the first line whose tag holds "PT").
bool holdsRecord(const std::string& t) {
  size_t at = 0;
  while (at < t.size()) {
    size_t e = t.find("\r\n", at);
    std::string tag = t.substr(at, std::min<size_t>(3, (e == std::string::npos ? t.size() : e) - at));
    tag.resize(3, ' ');
    if (tag.find("PT") != std::string::npos) return tag == "PT " ? recordCount(t) > 0 : recordCount(t) > 1;
    if (e == std::string::npos) break;
    at = e + 2;
  }
  return false;
}

std::string fileBytes(const char* name) {
  std::string out;
  FILE* f = std::fopen(name, "rb");
  if (!f) return out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

// "wc10.vec": the header, 224 counts in digits, an empty line and 0x1A.
bool wellFormedVector(const std::string& v) {
  const std::string head = "\r\n*Vertices 224";
  if (v.compare(0, head.size(), head) != 0 || v.size() < head.size() + 3) return false;
  if (v.compare(v.size() - 3, 3, "\r\n\x1A") != 0) return false;
  size_t at = head.size(), lines = 0;
  while (at < v.size() - 3) {
    if (v.compare(at, 2, "\r\n") != 0) return false;
    size_t end = v.find("\r\n", at + 2);
    if (end == at + 2) return false;
    for (size_t i = at + 2; i < end; ++i)
      if (v[i] < '0' || v[i] > '9') return false;
    ++lines;
    at = end;
  }
  return lines == 224;
}

int64_t rowsOf(qb::Runtime& rt, const char* table) {
  qb::DBUSEAREA(rt, false, table);
  int64_t n = qb::RECCOUNT(rt);
  qb::DBCLOSEALL(rt);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enterScratch();
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    FILE* f = std::fopen("data.txt", "wb");
    check(f != nullptr, "cannot write data.txt");
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }

  qb::Runtime rt;
  rt.vars.setPublic(rt.GETLIST, qb::Value::list());
  // The no-record lines of an export without a record are no finding.
  static const int devNull = ::open("/dev/null", O_WRONLY);
  rt.stderrFd = devNull;
  rt.errorHandler = [](qb::Runtime&, qb::ErrorRecord& e) -> qb::Value {
    if (e.genCode == qb::gen::DataWidth && e.canDefault) return qb::Value(false);
    std::fprintf(stderr, "import_stages: error %s/%d %s %s %s\n", e.subsystem.c_str(), e.subCode,
                 e.description.c_str(), e.operation.c_str(), e.fileName.c_str());
    std::abort();
  };
  bool imported = false;
  {
    qb::Procedure p(rt, "ISI", "import");
    imported = qb::runImportStages(rt, p);
  }
  qb::clearAll(rt);

  const std::string data2 = qb::normalizeExport(input);
  check(imported == holdsRecord(data2), imported ? "an import without a record ran" : "the import ended early");
  check(rt.errorLevel == (imported ? 0 : 1), "the error level does not tell the import's end");
  check(rowsOf(rt, "data") == int64_t(crlfLineCount(data2)), "data rows are not the lines of data2.txt");
  check(rowsOf(rt, "core") == int64_t(recordCount(data2)), "core rows are not the records");
  if (!imported) return 0;
  // Every row of a table filled from the records is keyed by a record of
  // core, in record order.
  int64_t records = rowsOf(rt, "core");
  const qb::Symbol NR = rt.sym("NR");
  for (const char* table : {"au", "af", "em", "cs", "rp", "csau", "cr", "de", "id", "wc"}) {
    qb::DBUSEAREA(rt, false, table);
    int64_t last = 0;
    for (qb::DBGOTOP(rt); !qb::EOF_(rt); qb::DBSKIP(rt, 1)) {
      qb::Value v;
      qb::getFieldByName(rt, NR, v);
      const std::string& key = v.text();
      check(key.size() == 8 && key[0] == 'n', "a row without a record key");
      int64_t k = std::atoll(key.c_str() + 1);
      check(k >= 1 && k <= records, "a row keyed beyond core");
      check(k >= last, "rows out of record order");
      last = k;
    }
    qb::DBCLOSEALL(rt);
  }
  qb::clearAll(rt);

  // The files of the last stages.
  const std::string staging = fileBytes("temp.txt"), abstracts = fileBytes("abstract.txt");
  check(abstracts == (staging.size() > 2 ? staging.substr(2) : std::string()), "abstract.txt is not the staging file");
  check(wellFormedVector(fileBytes("wc10.vec")), "wc10.vec is not 224 counts");
  const std::string batch = fileBytes("batch.txt");
  check(!batch.empty() && batch.back() == '\x1A', "batch.txt does not end with 0x1A");
  check(records == 0 || batch.compare(0, 2, "\r\n") == 0, "batch.txt lines do not begin with CR LF");
  return 0;
}
