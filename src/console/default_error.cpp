// Provisional: prints the message and quits. Replaced by the real handler.
#include "console/default_error.h"

#include "console/runtime.h"

namespace qb {

std::string ERRORMESSAGE(const ErrorRecord& e) {
  std::string m = e.severity > 1 ? "Error " : "Warning ";
  m += e.subsystem + "/" + std::to_string(e.subCode) + "  " + e.description;
  if (!e.fileName.empty()) m += ": " + e.fileName;
  else if (!e.operation.empty()) m += ": " + e.operation;
  return m;
}

int ALERT(Runtime&, const std::string&, const std::vector<std::string>&) { return 1; }

Value DEFERROR(Runtime& rt, ErrorRecord& e) {
  if (e.genCode == gen::ZeroDiv && e.canSubstitute) return Value(0);
  // A file in use (sharing violation): the open fails quietly.
  if (e.genCode == gen::Open && e.osCode == 32 && e.canDefault) {
    rt.netErr = true;
    return Value(false);
  }
  std::string m = ERRORMESSAGE(e);
  if (e.osCode) m += " (DOS Error " + std::to_string(e.osCode) + ")";
  rt.writeStderr("\r\n" + m);
  rt.errorLevel = 1;
  __QUIT(rt);
}

void ERRORSYS(Runtime& rt) {
  rt.errorHandler = [](Runtime& r, ErrorRecord& e) { return DEFERROR(r, e); };
}

}  // namespace qb
