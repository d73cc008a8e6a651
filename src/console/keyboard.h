// Keys: the ring of keys typed while nobody waits (TypeAhead entries), the
// keyboard poll made once per 65,536 elementary operations while procedures
// run, and the end of the input at a key wait. A cancel key read at a poll
// or a wait cancels, and a break signal is looked for at each (what both
// do: console/cancel.h).
//
// - A poll takes keys from the device only while the ring has room: what does
//   not fit stays in the device (see platform/terminal.h) for later waits, so
//   no key is lost, and a cancel key is seen once the ring has room for it.
//   A break signal is seen at every poll, the ring full or not.
// - The device is asked at every poll and every wait, also once its input has
//   ended: a break signal cancels whatever the state of the input.
// - The end of the input at a key wait: the run has failed, for the keys it
//   needed are not coming (every key wait of the run comes before its work
//   is done): "Input ended at: " and the call levels on standard error, in
//   the cancel report's shape, error level 1, and the run unwinds to its
//   shut-down. A caller may ask to be told of the end instead (nextOrEnd).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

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
  // Reads the keys that are ready into the ring while it has room (a cancel
  // key cancels); with the ring full, only looks for a break signal.
  void poll(Runtime& rt);
  // Next key, waiting when `wait`: from the ring first. Returns 0 when none
  // (no wait). A cancel key with Cancel on cancels (throws Unwind). The end
  // of the input at a wait ends the run (see above; throws Unwind).
  int next(Runtime& rt, bool wait);
  // Waits for the next key as next(rt, true) does, but returns
  // plat::EndOfInput when the input has ended (keys in the ring come first),
  // leaving its meaning to the caller. A cancel key still cancels.
  int nextOrEnd(Runtime& rt);
  void clear() { ring_.clear(); }
  size_t pending() const { return ring_.size(); }

 private:
  int read(Runtime& rt, bool wait);
  int take(Runtime& rt, bool wait, bool endEndsRun);
  std::deque<int> ring_;
  uint32_t ops_ = 0;
};

// The call levels as the cancel report lists them: from level 0 outward,
// "<name> (<line>)", " in <unit>" when the unit is known, CR LF after each.
std::string callLevelLines(const Runtime& rt);

// The end of the input at a key wait (see above): the input-ended report and
// error level 1, then unwinds (throws Unwind). A break signal pending at that
// moment cancels instead.
[[noreturn]] void inputEndedAtWait(Runtime& rt);

}  // namespace qb
