// Speed of a run from the export to the map files on whole exports: every
// stage of the import in the driver's order, then the map stage's category
// counts, portfolio and map files, each timed, with the peak memory of the
// run.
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
#include <sstream>
#include <string>
#include <vector>

#include "console/runtime.h"
#include "import/import_stages.h"
#include "map/category_counts.h"
#include "map/map_files.h"
#include "map/portfolio.h"
#include "tables/work_areas.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The stages timed: the import's, then the map stages.
std::vector<std::string> stageNames() {
  std::vector<std::string> names;
  for (const qb::ImportStageDef& s : qb::importStages()) names.push_back(s.name);
  for (const char* n : {"counts", "map"}) names.push_back(n);
  return names;
}

// Runs the stages in the current folder; writes the seconds of each stage,
// the records and the lines of `data` to `out` (a pipe to the parent).
void runStages(int out) {
  qb::Runtime rt;
  rt.vars.setPublic(rt.GETLIST, qb::Value::list());
  qb::Procedure p(rt, "ISI", "import");
  std::vector<double> t;
  auto t0 = Clock::now();
  int64_t records = 0, lines = 0;
  auto timed = [&] {
    t.push_back(secondsSince(t0));
    t0 = Clock::now();
  };
  const bool imported = qb::runImportStages(rt, p, {}, [&](const qb::ImportStageDef&) { timed(); });
  qb::clearAll(rt);
  qb::DBUSEAREA(rt, false, "core");
  records = qb::RECCOUNT(rt);
  qb::DBUSEAREA(rt, false, "data");
  lines = qb::RECCOUNT(rt);
  qb::DBCLOSEALL(rt);
  if (imported) {
    t0 = Clock::now();
    qb::categoryCounts(rt, p);
    timed();
    qb::categoryPortfolio(rt, p);
    qb::mapFiles(rt, p);
    qb::clearAll(rt);
    timed();
  }
  // The stages an import ended early (an export without a record) did not
  // run: no time.
  t.resize(stageNames().size(), 0.0);
  std::string line;
  for (double x : t) line += std::to_string(x) + " ";
  line += std::to_string(records) + " " + std::to_string(lines) + "\n";
  if (::write(out, line.data(), line.size()) != ssize_t(line.size())) std::_Exit(3);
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
  const std::vector<std::string> names = stageNames();
  std::printf("%-28s %9s %9s", "export", "records", "lines");
  for (const std::string& n : names) std::printf(" %9s", n.c_str());
  std::printf(" %9s %8s\n", "total", "peak MB");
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
    std::string reply;
    char buf[4096];
    for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;) reply.append(buf, size_t(got));
    ::close(fds[0]);
    int status = 0;
    struct rusage ru{};
    ::wait4(child, &status, 0, &ru);
    std::filesystem::remove_all(dir);
    std::vector<double> t(names.size());
    long long records = 0, lines = 0;
    std::istringstream in(reply);
    for (double& x : t) in >> x;
    in >> records >> lines;
    if (!in || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s: the run failed\n", file.c_str());
      return 1;
    }
    double total = 0;
    for (double x : t) total += x;
    std::printf("%-28s %9lld %9lld", std::filesystem::path(file).filename().c_str(), records, lines);
    for (double x : t) std::printf(" %9.2f", x);
    std::printf(" %9.2f %8.0f\n", total, double(ru.ru_maxrss) / 1024.0);
    double perRecord = records > 0 ? total / double(records) : 0;
    if (firstPerRecord == 0) firstPerRecord = perRecord;
    lastPerRecord = perRecord;
  }
  if (exports.size() > 1 && firstPerRecord > 0)
    std::printf("ratio (seconds per record, last / first): %.2f\n", lastPerRecord / firstPerRecord);
  return 0;
}
