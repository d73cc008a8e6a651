// The default error handler DEFERROR, installed by ERRORSYS, with
// ERRORMESSAGE and the error box ALERT.
#pragma once

#include <string>
#include <vector>

#include "console/errors.h"

namespace qb {

class Runtime;

void ERRORSYS(Runtime& rt);
Value DEFERROR(Runtime& rt, ErrorRecord& e);
std::string ERRORMESSAGE(const ErrorRecord& e);
int ALERT(Runtime& rt, const std::string& message, const std::vector<std::string>& options);

}  // namespace qb
