#include "import/countries.h"

#include <string>
#include <string_view>

#include "console/numeric.h"
#include "console/runtime.h"
#include "console/text.h"
#include "import/record_walk.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

bool endsWithDot(std::string_view s) { return !s.empty() && s.back() == '.'; }

// A reprint part names the reprint author: the older exports say "(reprint
// author)", the current ones "(corresponding author)".
bool namesReprintAuthor(std::string_view cs) {
  return cs.find("(reprint") != std::string_view::npos ||
         cs.find("(corresponding author)") != std::string_view::npos;
}

}  // namespace

void applyCountryRule(Runtime& rt, CountryRows rows) {
  const Symbol CS = rt.sym("CS");
  const Symbol COUNTRY = rt.sym("COUNTRY");
  const FieldView cs(rt, CS);
  const FieldView country(rt, COUNTRY);
  // VCOUNTRY and VCS of the rule are read by nothing but this loop.
  Value text{std::string()};
  auto replace = [&](Symbol field, std::string_view s) {
    text.text().assign(s);
    putFieldByName(rt, field, text);
  };

  // 1. The part after the last comma (CS read with its blank fill).
  DBEVAL(rt, [&] {
    std::string_view c = cs(rt);
    size_t comma = c.rfind(',');
    if (comma != std::string_view::npos) c = ltrimView(c.substr(comma + 1));
    replace(COUNTRY, c);
  });

  // 2. Row by row.
  DBGOTOP(rt);
  while (!EOF_(rt)) {
    rt.tick();
    if (rows == CountryRows::Reprints && !namesReprintAuthor(cs(rt))) replace(COUNTRY, "");
    if (std::string_view v = trimView(country(rt)); endsWithDot(v)) replace(COUNTRY, v.substr(0, v.size() - 1));
    if (rows == CountryRows::Addresses) {
      if (std::string_view v = trimView(cs(rt)); endsWithDot(v)) replace(CS, v.substr(0, v.size() - 1));
    }
    std::string_view c = country(rt);
    if (c.find("USA") != std::string_view::npos) {
      replace(COUNTRY, "USA");
    } else if (c.size() >= 3 && c[2] == ' ' && valOf(substrView(c, 4, 5)).asDouble() > 0) {
      replace(COUNTRY, "USA");
    }
    DBSKIP(rt, 1);
  }
}

}  // namespace qb
