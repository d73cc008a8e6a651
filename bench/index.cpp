// Index build and seek speed: builds an index of 1,000,000 keys of length 80
// (many duplicates) and runs 1,000,000 prefix seeks, against std::stable_sort
// of the same keys measured in the same run.
//
//   bench_index [keys] [seeks]
//
// A second run draws the keys from as many names as keys (nearly all
// distinct), the case where the build sorts key by key.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/runtime.h"
#include "tables/ntx_file.h"
#include "tables/ntx_order.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Names in the style of the exports' authors and categories: a few thousand
// distinct ones, many sharing their beginnings, drawn with a skew so that
// popular keys repeat often.
std::vector<std::string> distinctNames(std::mt19937& rng, size_t count) {
  static const char* const words[] = {"PHYSICS", "CHEMISTRY", "APPLIED", "NUCLEAR", "MATERIALS", "SCIENCE",
                                      "ENGINEERING", "BIOLOGY", "MOLECULAR", "CELL", "ECONOMICS", "SMITH",
                                      "MUELLER", "WANG", "GARCIA", "DOE", "MULTIDISCIPLINARY", "COMPUTER"};
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    std::string s;
    int parts = 1 + int(rng() % 4);
    for (int p = 0; p < parts; ++p) {
      if (p) s += ", ";
      s += words[rng() % (sizeof words / sizeof *words)];
    }
    s += ' ';
    for (int c = 0; c < 4; ++c) s += char('A' + rng() % 26);
    names.push_back(s.substr(0, 80));
  }
  return names;
}

// One run over `nKeys` keys drawn from `nNames` names: skewed towards the
// first names, or else each name in turn.
int run(size_t nKeys, size_t nSeeks, size_t nNames, bool skewed) {
  const int L = 80;
  std::mt19937 rng(42);
  std::vector<std::string> names = distinctNames(rng, nNames);
  std::vector<char> keys(nKeys * L, ' ');
  for (size_t i = 0; i < nKeys; ++i) {
    // Skewed pick: the square of a uniform number favours the first names.
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    const std::string& s = skewed ? names[size_t(u * u * double(names.size()))] : names[i % names.size()];
    std::memcpy(keys.data() + i * L, s.data(), s.size());
  }

  // std::stable_sort of the same keys: record indexes compared by key bytes,
  // and the key texts themselves.
  std::vector<uint32_t> idx(nKeys);
  for (size_t i = 0; i < nKeys; ++i) idx[i] = uint32_t(i);
  auto t = Clock::now();
  std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
    return std::memcmp(keys.data() + size_t(a) * L, keys.data() + size_t(b) * L, L) < 0;
  });
  double sortIdx = secondsSince(t);
  std::vector<std::string> texts(nKeys);
  for (size_t i = 0; i < nKeys; ++i) texts[i].assign(keys.data() + i * L, L);
  t = Clock::now();
  std::stable_sort(texts.begin(), texts.end());
  double sortText = secondsSince(t);
  texts.clear();
  texts.shrink_to_fit();
  double sortBase = std::min(sortIdx, sortText);

  std::string dir = (std::filesystem::temp_directory_path() / "qb-bench-index-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return 1;
  qb::Runtime rt;
  qb::ntx::KeyOrder order(L);
  std::vector<char> input = keys;
  t = Clock::now();
  order.build(std::move(input));
  double buildMem = secondsSince(t);
  auto t2 = Clock::now();
  auto file = qb::ntx::NtxFile::create(rt, dir + "/bench.ntx", "key", {qb::ntx::KeyType::Character, L, 0});
  if (!file || !file->writeBuilt(rt, order)) return 1;
  double buildFile = secondsSince(t2);
  double build = secondsSince(t);
  auto fileBytes = std::filesystem::file_size(dir + "/bench.ntx");
  file.reset();

  // Sought texts: beginnings of stored keys (some whole names, some cut),
  // and one in ten a text that no key begins with.
  std::vector<std::string> sought(nSeeks);
  for (std::string& s : sought) {
    const std::string& name = names[rng() % names.size()];
    s = name.substr(0, 1 + rng() % name.size());
    if (rng() % 10 == 0) s += "#";
  }
  size_t found = 0, sum = 0;
  t = Clock::now();
  for (const std::string& s : sought) {
    qb::ntx::KeyOrder::SeekResult r = order.seek(s);
    found += r.found;
    sum += r.pos;
  }
  double seeks = secondsSince(t);

  std::filesystem::remove_all(dir);
  std::printf("keys %zu of length %d drawn from %zu names; file %llu bytes\n", nKeys, L, names.size(),
              (unsigned long long)fileBytes);
  std::printf("std::stable_sort of record indexes by key: %.3f s\n", sortIdx);
  std::printf("std::stable_sort of the key texts:         %.3f s\n", sortText);
  std::printf("index build: %.3f s (sort %.3f s, file %.3f s), %.2fx the faster stable_sort\n", build, buildMem,
              buildFile, build / sortBase);
  std::printf("seeks: %zu in %.3f s, %.3f us each (%zu found, check %zu), %.2fx the faster stable_sort\n", nSeeks,
              seeks, seeks * 1e6 / double(nSeeks), found, sum % 1000, seeks / sortBase);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t nKeys = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const size_t nSeeks = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
  std::printf("-- many duplicates\n");
  if (run(nKeys, nSeeks, 20000, true)) return 1;
  std::printf("-- nearly all keys distinct\n");
  return run(nKeys, nSeeks, nKeys, false);
}
