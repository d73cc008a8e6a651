// Speed of a run from the export to the map files on whole exports: the
// normalization into "data2.txt", GENERATE, the text import into `data` with
// the tag split, pass 1 (`core`), pass 2 (core's joined fields, au, af, em),
// the keyword and category splits, then the run driver's category counts,
// portfolio and map files, each timed, with the peak memory of the run.
//
//   tools/gen-export --records 10000 --seed 1 --out /tmp/x10k.txt
//   tools/gen-export --records 100000 --seed 1 --out /tmp/x100k.txt
//   bench_import [--dir DIR] [--basemap FILE] /tmp/x10k.txt /tmp/x100k.txt
//
// Each export runs in a child process in a fresh folder under DIR (default
// the system's temporary folder), which is removed afterwards; the base map
// is FILE (default examples/cosmap.dbf of the current folder). The line
// "ratio" compares the seconds per record of the last export with the first.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/runtime.h"
#include "driver/category_counts.h"
#include "driver/map_files.h"
#include "driver/portfolio.h"
#include "import/field_assembly.h"
#include "import/generate.h"
#include "import/normalize.h"
#include "import/splits.h"
#include "import/tag_lines.h"
#include "tables/work_areas.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs the stages in the current folder; writes "seconds of each stage" and
// the record count to `out` (a pipe to the parent).
void runStages(int out) {
  qb::Runtime rt;
  rt.vars.setPublic(rt.GETLIST, qb::Value::list());
  qb::Procedure p(rt, "ISI", "import");
  double t[8];
  auto t0 = Clock::now();
  qb::normalizeExportFile(rt);
  t[0] = secondsSince(t0);
  t0 = Clock::now();
  qb::GENERATE(rt);
  t[1] = secondsSince(t0);
  t0 = Clock::now();
  qb::importDataLines(rt, p);
  qb::clearAll(rt);
  t[2] = secondsSince(t0);
  t0 = Clock::now();
  qb::recordTablePass(rt, p);
  int64_t records = 0;
  qb::DBSELECTAREA(rt, qb::Value("2"));
  records = qb::RECCOUNT(rt);
  qb::DBSELECTAREA(rt, qb::Value("1"));
  int64_t lines = qb::RECCOUNT(rt);
  qb::clearAll(rt);
  t[3] = secondsSince(t0);
  t0 = Clock::now();
  qb::fieldAssemblyPass(rt, p);
  qb::clearAll(rt);
  t[4] = secondsSince(t0);
  t0 = Clock::now();
  qb::splitsStage(rt);
  qb::clearAll(rt);
  t[5] = secondsSince(t0);
  t0 = Clock::now();
  qb::categoryCounts(rt, p);
  t[6] = secondsSince(t0);
  t0 = Clock::now();
  qb::categoryPortfolio(rt, p);
  qb::mapFiles(rt, p);
  qb::clearAll(rt);
  t[7] = secondsSince(t0);
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, "%f %f %f %f %f %f %f %f %lld %lld\n", t[0], t[1], t[2], t[3], t[4],
                        t[5], t[6], t[7], static_cast<long long>(records), static_cast<long long>(lines));
  if (::write(out, buf, size_t(n)) != n) std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = std::filesystem::temp_directory_path().string();
  std::string baseMap = std::filesystem::absolute("examples/cosmap.dbf").string();
  std::vector<std::string> exports;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) base = argv[++i];
    else if (std::strcmp(argv[i], "--basemap") == 0 && i + 1 < argc) baseMap = std::filesystem::absolute(argv[++i]).string();
    else exports.push_back(std::filesystem::absolute(argv[i]).string());
  }
  if (exports.empty()) {
    std::fprintf(stderr, "usage: bench_import [--dir DIR] [--basemap FILE] EXPORT...\n");
    return 2;
  }
  if (!std::filesystem::exists(baseMap)) {
    std::fprintf(stderr, "no base map at %s (use --basemap)\n", baseMap.c_str());
    return 2;
  }
  std::printf("%-28s %9s %9s %7s %7s %7s %7s %7s %7s %7s %7s %7s %8s\n", "export", "records", "lines", "norm",
              "generate", "data", "pass1", "pass2", "splits", "counts", "map", "total", "peak MB");
  double firstPerRecord = 0, lastPerRecord = 0;
  for (const std::string& file : exports) {
    std::string dir = base + "/qb-bench-import-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(file, dir + "/data.txt");
    std::filesystem::copy_file(baseMap, dir + "/cosmap.dbf");
    // Each run starts with nothing of an earlier one still to be written.
    ::sync();
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      if (::chdir(dir.c_str()) != 0) std::_Exit(2);
      runStages(fds[1]);
      std::_Exit(0);
    }
    ::close(fds[1]);
    char buf[256] = {};
    ssize_t got = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    int status = 0;
    struct rusage ru{};
    ::wait4(child, &status, 0, &ru);
    std::filesystem::remove_all(dir);
    double t[8];
    long long records = 0, lines = 0;
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(buf, "%lf %lf %lf %lf %lf %lf %lf %lf %lld %lld", &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6],
                    &t[7], &records, &lines) != 10) {
      std::fprintf(stderr, "%s: the run failed\n", file.c_str());
      return 1;
    }
    double total = 0;
    for (double x : t) total += x;
    std::printf("%-28s %9lld %9lld %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %8.0f\n",
                std::filesystem::path(file).filename().c_str(), records, lines, t[0], t[1], t[2], t[3], t[4], t[5],
                t[6], t[7], total, double(ru.ru_maxrss) / 1024.0);
    double perRecord = records > 0 ? total / double(records) : 0;
    if (firstPerRecord == 0) firstPerRecord = perRecord;
    lastPerRecord = perRecord;
  }
  if (exports.size() > 1 && firstPerRecord > 0)
    std::printf("ratio (seconds per record, last / first): %.2f\n", lastPerRecord / firstPerRecord);
  return 0;
}
