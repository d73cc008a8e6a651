#include "import/reprints.h"

#include <string>
#include <string_view>

#include "console/runtime.h"
#include "console/text.h"
#include "import/countries.h"
#include "import/record_walk.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

// A line that goes on the reprint text: its tag begins with two blanks.
bool continuesReprint(std::string_view fieldn) { return fieldn.substr(0, 2) == "  "; }

}  // namespace

void reprintStep(Runtime& rt, const FieldView& fieldn, const FieldView& data) {
  const Symbol VNR = rt.sym("VNR");
  const Symbol CS = rt.sym("CS");
  const Symbol CSNR = rt.sym("CSNR");
  const Symbol NR = rt.sym("NR");

  // The reprint text (DATAV) and what is left of it to split (RDATAV) are
  // read by nothing but this step.
  std::string text(trimView(data(rt)));
  DBSKIP(rt, 1);
  while (!EOF_(rt) && continuesReprint(fieldn(rt))) {
    rt.tick();
    joinLine(text, data(rt));
    DBSKIP(rt, 1);
  }
  text = STRTRAN(trimView(text), "|||", "");

  int64_t number = 1;
  auto store = [&](std::string_view part) {
    part = trimView(part);
    if (!part.empty() && part.back() == '.') part.remove_suffix(1);
    if (hasText(part)) {
      DBSELECTAREA(rt, Value("6"));
      DBAPPEND(rt);
      putFieldByName(rt, CS, Value(part));
      putFieldByName(rt, CSNR, Value(number));
      putFieldByName(rt, NR, readName(rt, VNR));
    }
  };
  std::string_view rest = text;
  for (size_t semi; (semi = rest.find(';')) != std::string_view::npos; ++number) {
    std::string_view part = rest.substr(0, semi);
    rest = semi + 2 <= rest.size() ? rest.substr(semi + 2) : std::string_view();
    store(part);
  }
  store(rest);
  DBSELECTAREA(rt, Value("1"));
}

void reprintCountries(Runtime& rt) {
  DBSELECTAREA(rt, Value("6"));
  applyCountryRule(rt, CountryRows::Reprints);
}

}  // namespace qb
