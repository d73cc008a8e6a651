/*
 * Maps procedure names to their functions and names the program for the start-up.
 */
#include "driver/registry.h"

#include "driver/run_driver.h"
#include "indicators/divers.h"

namespace qb {

Registry programRegistry() {
  Registry r;
  r.program = "quorbane";
  r.procedures["MAIN"] = MAIN;
  r.procedures["DIVERS19B"] = DIVERS19B;
  return r;
}

}  // namespace qb
