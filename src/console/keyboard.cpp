#include "console/keyboard.h"

#include <string>

#include "console/runtime.h"
#include "platform/keycodes.h"

namespace qb {

[[noreturn]] void cancelRun(Runtime& rt) {
  std::string report = "\r\nCancelled at: ";
  for (size_t n = 0;; ++n) {
    const CallLevel* l = rt.calls.level(n);
    if (!l) break;
    report += l->name + " (" + std::to_string(l->line) + ")";
    if (!l->unit.empty()) report += " in " + l->unit;
    report += "\r\n";
  }
  rt.writeStderr(report);
  rt.exitProcedures = false;
  rt.quitRequested = true;
  throw Unwind{};
}

int Keyboard::read(Runtime& rt, bool wait) {
  // Asked again after the end: the device still reports a break signal.
  return rt.device ? rt.device->readKey(wait) : plat::EndOfInput;
}

void Keyboard::poll(Runtime& rt) {
  size_t capacity = size_t(rt.settings.num(setting::TypeAhead));
  if (capacity == 0) return;  // TypeAhead 0 stops keyboard polling
  for (;;) {
    int k = read(rt, false);
    if (k == plat::NoKey || k == plat::EndOfInput) return;
    if ((k == key::AltC || k == key::Break) && rt.settings.sw(setting::Cancel)) cancelRun(rt);
    // A key that finds the ring full is lost; reading on keeps a cancel key
    // typed after it in reach.
    if (ring_.size() < capacity) ring_.push_back(k);
  }
}

int Keyboard::next(Runtime& rt, bool wait) { return take(rt, wait, true); }

int Keyboard::nextOrEnd(Runtime& rt) { return take(rt, true, false); }

int Keyboard::take(Runtime& rt, bool wait, bool endIsBreak) {
  if (!ring_.empty()) {
    int k = ring_.front();
    ring_.pop_front();
    return k;
  }
  int k = read(rt, wait);
  if (k == plat::NoKey) return 0;
  if (k == plat::EndOfInput) {
    if (!wait) return 0;
    if (!endIsBreak) return plat::EndOfInput;
    // The console closed (input at its end) while waiting: the break key.
    k = key::Break;
  }
  if ((k == key::AltC || k == key::Break) && rt.settings.sw(setting::Cancel)) cancelRun(rt);
  return k;
}

}  // namespace qb
