#include "driver/registry.h"

#include "driver/run_driver.h"

namespace qb {

Registry programRegistry() {
  Registry r;
  r.program = "quorbane";
  r.procedures["MAIN"] = MAIN;
  return r;
}

}  // namespace qb
