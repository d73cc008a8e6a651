// A scripted console for tests: a fixed-size screen whose presented cells can
// be inspected, and a queue of keys (EndOfInput at a wait once the queue is
// empty). An EndOfInput put in the queue ends the input as a closed pipe
// does: from then on every read, waiting or not, reports it, except for the
// keys queued after it.
//
// Break signals as the process's console holds them: signalBreak(n) makes
// the break of signal n pending (breakPending() true, the next read returns
// key::Break before any queued key) until it is read. `signal` is what
// breakSignal() reports: the signal behind the last break, pending or read;
// set alone, it names the signal behind a key::Break queued in `keys` (0: a
// break key typed). With `signalAtTheEnd`, that signal is raised as a read
// meets the end of the input, as a terminal that hangs up sends its SIGHUP
// after its input has ended.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/keycodes.h"
#include "platform/terminal.h"

namespace qbtest {

class FakeTerminal : public qb::plat::TerminalDevice {
 public:
  FakeTerminal(int rows = 25, int cols = 80) : rows_(rows), cols_(cols) {}
  int rows() const override { return rows_; }
  int cols() const override { return cols_; }
  bool isTerminal() const override { return false; }
  void present(const std::vector<qb::plat::Cell>& cells, int r, int c, bool) override {
    cells_ = cells;
    row = r;
    col = c;
    ++presents;
  }
  void bell() override { ++bells; }
  int readKey(bool wait) override {
    if (hook) hook();
    if (pendingBreak) {
      pendingBreak = false;
      return qb::key::Break;
    }
    int k = wait || ended ? qb::plat::EndOfInput : qb::plat::NoKey;
    if (!keys.empty()) {
      k = keys.front();
      keys.pop_front();
      if (k == qb::plat::EndOfInput) ended = true;
    }
    if (k == qb::plat::EndOfInput && signalAtTheEnd) signalBreak(std::exchange(signalAtTheEnd, 0));
    return k;
  }
  bool breakPending() override { return pendingBreak; }
  int breakSignal() const override { return signal; }
  bool suspend() override { ++suspends; return true; }
  void resume() override { ++resumes; }
  void finish() override { finished = true; }

  void signalBreak(int sig) {
    signal = sig;
    pendingBreak = true;
  }

  std::deque<int> keys;
  std::function<void()> hook;  // called before every key read
  std::vector<qb::plat::Cell> cells_;
  int row = 0, col = 0, presents = 0, bells = 0, suspends = 0, resumes = 0;
  bool finished = false;
  bool ended = false;
  int signal = 0;
  bool pendingBreak = false;
  int signalAtTheEnd = 0;

 private:
  int rows_, cols_;
};

}  // namespace qbtest
