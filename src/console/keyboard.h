// Keys: the ring of keys typed while nobody waits (TypeAhead entries), the
// keyboard poll made once per 65,536 elementary operations while procedures
// run, the cancel, and the end of the input at a key wait.
//
// - A poll takes keys from the device only while the ring has room: what does
//   not fit stays in the device (see platform/terminal.h) for later waits, so
//   no key is lost, and a cancel key is seen once the ring has room for it.
//   A break signal is seen at every poll, the ring full or not.
// - Cancel: Alt+C (302) or the break key (256) with the Cancel setting on
//   writes the cancel report ("Cancelled at: " and the call levels) and
//   unwinds the run. Alt+C is the user's choice: the exit code stays 0. A
//   break made by a signal (SIGTERM, SIGINT, SIGHUP: a service manager, a
//   timeout, a closed terminal) stopped a run that did not choose to stop:
//   the exit code is 128 + the signal's number, as a shell reports a process
//   such a signal ended.
// - The device is asked at every poll and every wait, also once its input has
//   ended: a break signal (a pending break, read as the break key) cancels
//   whatever the state of the input, with the ring full too, and always with
//   the exit code of its signal.
// - A break signal is a run's to the end: the steps after the run's last key
//   wait look for one where it matters (lookForBreak: before the results row
//   is written, after it), and the shut-down looks once more after its work
//   (startup.h), so that a signal that came at any moment before the process
//   ends stops it with 128 + its number and the cancel report.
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
  // A break signal waiting to be read cancels now, as the next poll would
  // (throws Unwind); the keys are left where they are. A flag's look on the
  // console: cheap, for the steps of a run's end.
  void lookForBreak(Runtime& rt);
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

// Whether a break signal waits to be read and would cancel (the Cancel
// setting on).
bool breakWaiting(Runtime& rt);

// The cancel report on standard error ("Cancelled at: " and the call levels;
// a CR LF after "Cancelled at: " when there is none, as at the shut-down),
// the run marked cancelled, the exit procedures off; `signal` the signal
// behind the cancel (0 for Alt+C or a break key typed): the error level
// becomes 128 + its number.
void reportCancel(Runtime& rt, int signal);

// Writes the cancel report to standard error and unwinds (throws Unwind);
// `cancelKey` is the key that cancelled (a break key made by a signal sets
// the error level to 128 + the signal's number).
[[noreturn]] void cancelRun(Runtime& rt, int cancelKey);

// The end of the input at a key wait (see above): the input-ended report and
// error level 1, then unwinds (throws Unwind). A break signal pending at that
// moment cancels instead.
[[noreturn]] void inputEndedAtWait(Runtime& rt);

}  // namespace qb
