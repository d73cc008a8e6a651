// Call levels: the chain of active procedures, services and expression blocks
// that the cancel report, the internal-error report and the error report
// print. Level 0 is the innermost. A procedure's level carries the line of
// the statement it executes; a service's level line 0; a block's level is
// "(b)" + the name of the procedure that wrote it.
#pragma once

#include <string>
#include <vector>

namespace qb {

class Runtime;

struct CallLevel {
  std::string name;
  int line = 0;
  std::string unit;  // source unit, empty when unknown
};

class CallStack {
 public:
  void push(std::string name, std::string unit = {}) { levels_.push_back({std::move(name), 0, std::move(unit)}); }
  void pop() { levels_.pop_back(); }
  size_t depth() const { return levels_.size(); }
  // Level n counted from the innermost (0); null beyond the outermost.
  const CallLevel* level(size_t n) const {
    return n < levels_.size() ? &levels_[levels_.size() - 1 - n] : nullptr;
  }
  CallLevel* innermost() { return levels_.empty() ? nullptr : &levels_.back(); }
  // Name of the innermost procedure level (not a service or block), for "(b)".
  std::string currentProcedure() const;
  void markProcedure() { procLevels_.push_back(levels_.size() - 1); }
  void unmarkProcedure() { procLevels_.pop_back(); }

 private:
  std::vector<CallLevel> levels_;
  std::vector<size_t> procLevels_;
};

// A running procedure: its call level, and its private variables, which are
// released when it returns. `line(n)` records the statement being executed.
class Procedure {
 public:
  Procedure(Runtime& rt, const char* name, const char* unit);
  ~Procedure();
  Procedure(const Procedure&) = delete;
  Procedure& operator=(const Procedure&) = delete;
  void line(int n);

 private:
  Runtime& rt_;
  size_t level_;
};

// A service called from a procedure: a call level with line 0 while it runs.
class Service {
 public:
  Service(Runtime& rt, const char* name);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

 private:
  Runtime& rt_;
};

// An expression block evaluated on a procedure's behalf: "(b)" + procedure.
class BlockLevel {
 public:
  explicit BlockLevel(Runtime& rt);
  ~BlockLevel();
  BlockLevel(const BlockLevel&) = delete;
  BlockLevel& operator=(const BlockLevel&) = delete;

 private:
  Runtime& rt_;
};

// PROCNAME / PROCLINE: the level n above the caller (0 = the caller itself,
// which is the innermost level); "" and 0 beyond the outermost.
std::string PROCNAME(Runtime& rt, int n = 0);
int PROCLINE(Runtime& rt, int n = 0);

}  // namespace qb

// Records the current source line in the innermost procedure level.
#define QB_LINE(proc) (proc).line(__LINE__)
