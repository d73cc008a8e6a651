// A scripted console for tests: a fixed-size screen whose presented cells can
// be inspected, and a queue of keys (EndOfInput at a wait once the queue is
// empty). An EndOfInput put in the queue ends the input as a closed pipe
// does: from then on every read, waiting or not, reports it, except for the
// keys queued after it (a break signal comes through as key::Break; `signal`
// names the signal behind it, 0 for a break key typed).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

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
    if (!keys.empty()) {
      int k = keys.front();
      keys.pop_front();
      if (k == qb::plat::EndOfInput) ended = true;
      return k;
    }
    return wait || ended ? qb::plat::EndOfInput : qb::plat::NoKey;
  }
  int breakSignal() const override { return signal; }
  bool suspend() override { ++suspends; return true; }
  void resume() override { ++resumes; }
  void finish() override { finished = true; }

  std::deque<int> keys;
  std::function<void()> hook;  // called before every key read
  std::vector<qb::plat::Cell> cells_;
  int row = 0, col = 0, presents = 0, bells = 0, suspends = 0, resumes = 0;
  bool finished = false;
  bool ended = false;
  int signal = 0;

 private:
  int rows_, cols_;
};

}  // namespace qbtest
