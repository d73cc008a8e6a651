// Keys: the ring of keys typed while nobody waits (TypeAhead entries), the
// keyboard poll made once per 65,536 elementary operations while procedures
// run, and the cancel: Alt+C (302) or the break key (256) with the Cancel
// setting on writes the cancel report and unwinds the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace qb {

class Runtime;

class Keyboard {
 public:
  // Counts one elementary operation; polls the keyboard every 65,536.
  void tick(Runtime& rt) {
    if (++ops_ >= 65536) {
      ops_ = 0;
      poll(rt);
    }
  }
  // Reads every key that is ready into the ring (a cancel key cancels).
  void poll(Runtime& rt);
  // Next key, waiting when `wait`: from the ring first. Returns 0 when none
  // (no wait). A cancel key with Cancel on cancels (throws Unwind). End of
  // input at a wait counts as the break key.
  int next(Runtime& rt, bool wait);
  void clear() { ring_.clear(); }
  size_t pending() const { return ring_.size(); }

 private:
  int read(Runtime& rt, bool wait);
  std::deque<int> ring_;
  uint32_t ops_ = 0;
  bool ended_ = false;
};

// Writes the cancel report to standard error and unwinds (throws Unwind).
[[noreturn]] void cancelRun(Runtime& rt);

}  // namespace qb
