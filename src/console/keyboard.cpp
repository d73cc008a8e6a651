#include "console/keyboard.h"

#include <string>

#include "console/cancel.h"
#include "console/runtime.h"
#include "platform/keycodes.h"

namespace qb {

std::string callLevelLines(const Runtime& rt) {
  std::string lines;
  for (size_t n = 0;; ++n) {
    const CallLevel* l = rt.calls.level(n);
    if (!l) break;
    lines += l->name + " (" + std::to_string(l->line) + ")";
    if (!l->unit.empty()) lines += " in " + l->unit;
    lines += "\r\n";
  }
  return lines;
}

[[noreturn]] void inputEndedAtWait(Runtime& rt) {
  // A signal that comes with the end (a terminal that hung up) wins.
  if (breakWaiting(rt)) cancelRun(rt, key::Break);
  rt.writeStderr("\r\nInput ended at: " + callLevelLines(rt));
  ERRORLEVEL(rt, 1);
  __QUIT(rt);
}

int Keyboard::read(Runtime& rt, bool wait) {
  // Asked again after the end: the device still reports a break signal.
  return rt.device ? rt.device->readKey(wait) : plat::EndOfInput;
}

void Keyboard::poll(Runtime& rt) {
  // TypeAhead 0 leaves no room at all: only a break signal is looked for.
  const int64_t typeAhead = rt.settings.num(setting::TypeAhead);
  const size_t capacity = typeAhead > 0 ? size_t(typeAhead) : 0;
  const bool cancelOn = rt.settings.sw(setting::Cancel);
  for (;;) {
    if (ring_.size() >= capacity) {
      // The keys typed ahead wait in the device until the ring has room.
      lookForBreak(rt);
      return;
    }
    int k = read(rt, false);
    if (k == plat::NoKey || k == plat::EndOfInput) return;
    if ((k == key::AltC || k == key::Break) && cancelOn) cancelRun(rt, k);
    ring_.push_back(k);
  }
}

int Keyboard::next(Runtime& rt, bool wait) { return take(rt, wait, true); }

int Keyboard::nextOrEnd(Runtime& rt) { return take(rt, true, false); }

int Keyboard::take(Runtime& rt, bool wait, bool endEndsRun) {
  if (!ring_.empty()) {
    int k = ring_.front();
    ring_.pop_front();
    return k;
  }
  int k = read(rt, wait);
  if (k == plat::NoKey) return 0;
  if (k == plat::EndOfInput) {
    if (!wait) return 0;
    if (!endEndsRun) return plat::EndOfInput;
    inputEndedAtWait(rt);
  }
  if ((k == key::AltC || k == key::Break) && rt.settings.sw(setting::Cancel)) cancelRun(rt, k);
  return k;
}

}  // namespace qb
