// Keys: the ring of keys typed while nobody waits (TypeAhead entries), the
// keyboard poll made once per 65,536 elementary operations while procedures
// run, and the cancel: Alt+C (302) or the break key (256) with the Cancel
// setting on writes the cancel report and unwinds the run.
//
// The device is asked at every poll and every wait, also once its input has
// ended: a break signal (a pending break, read as the break key) cancels
// whatever the state of the input. The end of the input at a wait is the
// console's close (the break key), except for a caller that asks to be told
// of it (nextOrEnd).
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
  // Waits for the next key as next(rt, true) does, but returns
  // plat::EndOfInput when the input has ended (keys in the ring come first),
  // leaving its meaning to the caller. A cancel key still cancels.
  int nextOrEnd(Runtime& rt);
  void clear() { ring_.clear(); }
  size_t pending() const { return ring_.size(); }

 private:
  int read(Runtime& rt, bool wait);
  int take(Runtime& rt, bool wait, bool endIsBreak);
  std::deque<int> ring_;
  uint32_t ops_ = 0;
};

// Writes the cancel report to standard error and unwinds (throws Unwind).
[[noreturn]] void cancelRun(Runtime& rt);

}  // namespace qb
