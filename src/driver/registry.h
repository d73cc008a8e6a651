// The program's procedures by name (MAIN and the procedures it calls).
#pragma once

#include "console/startup.h"

namespace qb {

Registry programRegistry();

}  // namespace qb
