// Table I/O benchmark: appends N records of 214 bytes, replaces one field of
// every record in two DBEVAL passes, reads every record once and closes; then
// writes the same file bytes with large sequential writes, in the same run,
// and prints both times and their ratio. Usage: bench_table_io [records] [dir]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/runtime.h"
#include "tables/work_areas.h"

namespace {

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Writes `bytes` to a new file with 1 MiB writes; with `durable` the file is
// then committed to disk. Returns the seconds taken.
double plainWrite(const std::string& path, const std::vector<char>& bytes, bool durable) {
  ::sync();
  // Each call flushes earlier dirty pages first, so the clock times only this file's open, 1 MiB
  // writes, optional fdatasync and close; the unlink comes after the second reading and is not
  // timed.
  double t0 = now();
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A short or failed write ends the loop early, so the time can cover fewer bytes than asked.
  for (size_t done = 0; done < bytes.size();) {
    size_t n = std::min(size_t(1) << 20, bytes.size() - done);
    if (::write(out, bytes.data() + done, n) != ssize_t(n)) break;
    done += n;
  }
  if (durable) ::fdatasync(out);
  ::close(out);
  double t1 = now();
  ::unlink(path.c_str());
  return t1 - t0;
}

int main(int argc, char** argv) {
  long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  std::string dir = argc > 2 ? argv[2] : ".";
  std::string table = dir + "/bench_t";
  std::string plain = dir + "/bench_plain.bin";
  // Expected file size: a 32-byte header, three 32-byte field descriptors and 2 more bytes, then
  // 214 bytes per record (one flag byte plus widths 8 + 7 + 198), then one final byte; one record
  // gives 32 + 96 + 2 + 214 + 1 = 345.
  const off_t size = off_t(32 + 3 * 32 + 2) + off_t(records) * 214 + 1;
  ::sync();

  uint64_t writeCalls = 0;
  double t0 = now(), tAppend = 0, tEval = 0, tRead = 0, tClose = 0, tCommit = 0;
  {
    qb::Runtime rt;
    // Prints the error and asks the runtime to quit rather than stopping the process, so the
    // timings after it still print.
    rt.errorHandler = [](qb::Runtime& r, qb::ErrorRecord& e) {
      std::fprintf(stderr, "error %s/%d %s %s\n", e.subsystem.c_str(), e.subCode, e.description.c_str(),
                   e.fileName.c_str());
      r.quitRequested = true;
      return qb::Value(false);
    };
    std::vector<qb::FieldDescriptor> fields(3);
    fields[0].name = "NR", fields[0].type = 'C', fields[0].length = 8;
    fields[1].name = "ORD", fields[1].type = 'N', fields[1].length = 7;
    fields[2].name = "TEXT", fields[2].type = 'C', fields[2].length = 198;
    auto t = qb::DbfTable::create(rt, table, fields);
    qb::WorkAreas& areas = qb::areas(rt);
    areas.install(areas.current(), std::move(t), std::nullopt);
    qb::DbfTable& tab = *areas.current().table;
    qb::Symbol NR = rt.sym("NR"), ORD = rt.sym("ORD"), TEXT = rt.sym("TEXT");
    // Each record changes one position, i % 150, of this shared text to a letter, so successive
    // TEXT values differ; for i = 27 position 27 becomes 'b'.
    std::string text(150, 'r');

    for (long i = 1; i <= records; ++i) {
      qb::DBAPPEND(rt);
      std::string nr(1, 'n');
      nr += std::to_string(i);
      qb::putFieldByName(rt, NR, qb::Value(std::move(nr)));
      qb::putFieldByName(rt, ORD, qb::Value(int64_t(i)));
      text[size_t(i % 150)] = char('a' + i % 26);
      qb::putFieldByName(rt, TEXT, qb::Value(text));
    }
    tAppend = now();
    // The first pass reads ORD and writes it back doubled; the second overwrites NR with "x" in
    // every record, so both passes write to every record.
    qb::DBEVAL(rt, [&] {
      qb::Value v;
      qb::getFieldByName(rt, ORD, v);
      qb::putFieldByName(rt, ORD, qb::Value(v.number().i * 2));
    });
    qb::DBEVAL(rt, [&] { qb::putFieldByName(rt, NR, qb::Value("x")); });
    tEval = now();
    size_t bytes = 0;
    qb::DBGOTOP(rt);
    // Each record's TEXT is expected to read back at the full width of 198, which the check after
    // close compares against records * 198.
    while (!qb::EOF_(rt)) {
      qb::Value v;
      qb::getFieldByName(rt, TEXT, v);
      bytes += v.text().size();
      qb::DBSKIP(rt, 1);
    }
    tRead = now();
    // Taken before DBCLOSEALL, so writes made by the close itself are not counted.
    writeCalls = tab.writeCalls();
    qb::DBCLOSEALL(rt);
    tClose = now();
    if (bytes != size_t(records) * 198) std::fprintf(stderr, "read %zu bytes\n", bytes);
  }  // the end of the run commits the table to disk (HardCommit)
  tCommit = now();
  // The same bytes, from memory, with large sequential writes.
  std::string dbf = table + ".dbf";
  // The finished table is read back whole; its size from seeking to the end is compared with the
  // expected size when printed.
  int fd = ::open(dbf.c_str(), O_RDONLY);
  off_t written = ::lseek(fd, 0, SEEK_END);
  std::vector<char> bytes(static_cast<size_t>(written));
  if (::pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) std::fprintf(stderr, "short read\n");
  ::close(fd);
  ::unlink(dbf.c_str());
  // Two unsynced writes of the same bytes, averaged below, give the page-cache baseline; the third
  // adds fdatasync for the committed baseline.
  double plainBefore = plainWrite(plain, bytes, false);
  double plainAfter = plainWrite(plain, bytes, false);
  double plainDurable = plainWrite(plain, bytes, true);

  // table_s stops at close and leaves out the commit made when the runtime is destroyed; the
  // committed ratio instead runs from t0 to tCommit.
  double table_s = tClose - t0, plain_s = (plainBefore + plainAfter) / 2;
  std::printf("records                 %ld (%lld bytes%s)\n", records, (long long)written,
              written == size ? "" : ", size differs!");
  std::printf("append                  %.3f s\n", tAppend - t0);
  std::printf("two DBEVAL passes       %.3f s\n", tEval - tAppend);
  std::printf("read all                %.3f s\n", tRead - tEval);
  std::printf("close                   %.3f s\n", tClose - tRead);
  std::printf("table, to close         %.3f s\n", table_s);
  std::printf("commit at end of run    %.3f s\n", tCommit - tClose);
  std::printf("write calls before close %llu\n", (unsigned long long)writeCalls);
  std::printf("plain writes            %.3f s (%.3f, %.3f)\n", plain_s, plainBefore, plainAfter);
  std::printf("plain writes + commit   %.3f s\n", plainDurable);
  std::printf("ratio, page cache only  %.2f\n", table_s / plain_s);
  std::printf("ratio, committed        %.2f\n", (tCommit - t0) / plainDurable);
  return 0;
}
