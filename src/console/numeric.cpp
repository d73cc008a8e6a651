// Placeholder until the number formatter lands: only what the console needs.
#include "console/numeric.h"

#include <cstdio>

namespace qb {

bool formatNumber(const Numeric& v, int W, int D, std::string& out) {
  char buf[128];
  if (v.whole) std::snprintf(buf, sizeof buf, "%*lld", W, (long long)v.i);
  else std::snprintf(buf, sizeof buf, "%*.*f", W, D, v.d);
  out = buf;
  if (int(out.size()) > W) {
    out.assign(size_t(W), '*');
    return false;
  }
  return true;
}

std::string strOf(const Numeric& x) {
  std::string out;
  int W = x.width + (x.decimals > 0 ? x.decimals + 1 : 0);
  formatNumber(x, W, x.decimals, out);
  return out;
}

}  // namespace qb
