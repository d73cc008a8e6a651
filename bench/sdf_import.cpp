// Text import speed: a 2,000,000-line text file in the style of the
// normalized export (tag, blank, text; mostly short lines, some long ones)
// imported into the table `data` (DATA C 210, FIELDN C 3), against reading
// the same file once, measured in the same run. Then the raw table copies:
// COPY TO and APPEND FROM of the imported table, against reading its file.
//
//   bench_sdf_import [lines]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "console/runtime.h"
#include "tables/sdf_import.h"
#include "tables/sdf_lines.h"
#include "tables/structure.h"
#include "tables/transfer.h"
#include "tables/work_areas.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Reads the whole file through a 1 MiB buffer; returns the bytes read.
size_t readOnce(const char* path) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return 0;
  std::vector<char> buf(1 << 20);
  size_t total = 0;
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += size_t(n);
  ::close(fd);
  return total;
}

// Writes `bytes` bytes to a new file through a 1 MiB buffer.
void writeOnce(const char* path, size_t bytes) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buf(1 << 20, ' ');
  for (size_t done = 0; done < bytes;) {
    size_t n = std::min(buf.size(), bytes - done);
    if (::write(fd, buf.data(), n) != ssize_t(n)) break;
    done += n;
  }
  ::close(fd);
}

// Best of three runs of `f`, each after `prepare` (not timed).
template <class P, class F>
double best(P prepare, F f) {
  double b = 1e30;
  for (int i = 0; i < 3; ++i) {
    prepare();
    auto t = Clock::now();
    f();
    b = std::min(b, secondsSince(t));
  }
  return b;
}
template <class F>
double best(F f) {
  return best([] {}, f);
}

// The files a timed step writes are erased before it, as the procedures
// erase their tables before making them anew: the time to free an old
// file's blocks belongs to that erase, not to the step.
void erase(const char* name) { std::filesystem::remove(name); }

void writeText(const std::string& path, size_t lines) {
  static const char* const tags[] = {"PT", "AU", "AF", "TI", "SO", "DE", "ID", "AB", "C1", "RP", "CR", "NR",
                                     "TC", "PY", "VL", "WC", "SC", "UT", "  "};
  std::mt19937 rng(1);
  std::string out;
  out.reserve(lines * 80);
  for (size_t i = 0; i < lines; ++i) {
    out += tags[rng() % (sizeof tags / sizeof *tags)];
    out += ' ';
    // Mostly short lines; one in twenty longer than a record.
    size_t len = rng() % 20 == 0 ? 200 + rng() % 400 : 5 + rng() % 90;
    for (size_t k = 0; k < len; ++k) out += char(k % 9 == 8 ? ' ' : 'a' + rng() % 26);
    out += "\r\n";
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
  auto dir = std::filesystem::temp_directory_path() / ("qb_bench_sdf_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  writeText("data2.txt", lines);
  size_t bytes = readOnce("data2.txt");

  qb::Runtime rt;
  rt.settings.entry(qb::setting::HardCommit).sw = false;  // no commit to disk at the end
  rt.errorHandler = [](qb::Runtime&, qb::ErrorRecord& e) -> qb::Value {
    std::fprintf(stderr, "error %s/%d %s %s\n", e.subsystem.c_str(), e.subCode, e.description.c_str(),
                 e.fileName.c_str());
    std::exit(1);
  };

  double read = best([] { readOnce("data2.txt"); });
  double cut = best([&] {
    int fd = ::open("data2.txt", O_RDONLY);
    qb::SdfLines sdf(*rt.fileSystem, fd, 213);
    std::string rec;
    size_t n = 0;
    while (sdf.next(rec)) ++n;
    ::close(fd);
    if (n != lines) std::exit(2);
  });
  double import = best(
      [&] {
        erase("data.dbf");
        qb::DBCREATE(rt, "data", {{"data", "C", 210, 0}, {"fieldn", "C", 3, 0}}, false);
      },
      [&] {
        qb::__DBSDF(rt, false, "data2");
        qb::DBCLOSEALL(rt);
      });
  size_t dbfBytes = std::filesystem::file_size("data.dbf");
  if (dbfBytes != 32 + 64 + 2 + lines * 214 + 1) return 3;

  double writeDbf = best([] { erase("plain.bin"); }, [&] { writeOnce("plain.bin", dbfBytes); });
  erase("plain.bin");
  double readDbf = best([] { readOnce("data.dbf"); });
  double copy = best(
      [&] {
        erase("copy.dbf");
        qb::DBUSEAREA(rt, false, "data");
      },
      [&] {
        qb::__DBCOPY(rt, "copy");
        qb::DBCLOSEALL(rt);
      });
  erase("copy.dbf");
  double append = best(
      [&] {
        erase("app.dbf");
        qb::DBUSEAREA(rt, false, "data");
        qb::__DBCOPYSTRUCT(rt, "app");
        qb::DBUSEAREA(rt, false, "app");
      },
      [&] {
        qb::__DBAPP(rt, "data");
        qb::DBCLOSEALL(rt);
      });

  std::printf("text file: %zu lines, %.1f MB; table: %.1f MB\n", lines, double(bytes) / 1e6, double(dbfBytes) / 1e6);
  std::printf("read text once       %8.3f s\n", read);
  std::printf("cut into lines       %8.3f s  %5.2fx read\n", cut, cut / read);
  std::printf("import (__DBSDF)     %8.3f s  %5.2fx read  (target: within 4x)\n", import, import / read);
  std::printf("write table's bytes  %8.3f s  %5.2fx read  (plain writes of the table's size)\n", writeDbf,
              writeDbf / read);
  std::printf("read table once      %8.3f s\n", readDbf);
  std::printf("COPY TO (raw)        %8.3f s  %5.2fx read of the table\n", copy, copy / readDbf);
  std::printf("APPEND FROM (raw)    %8.3f s  %5.2fx read of the table\n", append, append / readDbf);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
