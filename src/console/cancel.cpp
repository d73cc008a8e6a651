#include "console/cancel.h"

#include <string>

#include "console/runtime.h"
#include "platform/keycodes.h"

namespace qb {

bool breakWaiting(Runtime& rt) {
  return rt.settings.sw(setting::Cancel) && rt.device && rt.device->breakPending();
}

void lookForBreak(Runtime& rt) {
  if (breakWaiting(rt)) cancelRun(rt, key::Break);
}

void reportCancel(Runtime& rt, int signal) {
  const std::string levels = callLevelLines(rt);
  rt.writeStderr("\r\nCancelled at: " + (levels.empty() ? std::string("\r\n") : levels));
  // The run was stopped, it did not choose to stop.
  if (signal) ERRORLEVEL(rt, 128 + signal);
  rt.cancelled = true;
  rt.exitProcedures = false;
}

[[noreturn]] void cancelRun(Runtime& rt, int cancelKey) {
  reportCancel(rt, cancelKey == key::Break && rt.device ? rt.device->breakSignal() : 0);
  rt.quitRequested = true;
  throw Unwind{};
}

void lateBreak(Runtime& rt) {
  if (!rt.device) return;
  // A signal that came after the run's last poll (during the final commits,
  // say) stops the run all the same: its work may be on disk, but it did not
  // end as asked.
  const int sig = rt.device->stopTakingBreaks();
  if (sig && !rt.cancelled && rt.settings.sw(setting::Cancel)) reportCancel(rt, sig);
}

}  // namespace qb
