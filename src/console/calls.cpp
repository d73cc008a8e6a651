/*
 * Keeps the call-level chain as scope objects: Procedure pushes a level, marks it as a procedure
 * and opens a private-variable level, and its destructor undoes these in reverse order; Service
 * and BlockLevel push a level for their lifetime, a block named after the innermost marked
 * procedure.
 */
#include "console/calls.h"

#include "console/runtime.h"

namespace qb {

std::string CallStack::currentProcedure() const {
  return procLevels_.empty() ? std::string() : levels_[procLevels_.back()].name;
}

Procedure::Procedure(Runtime& rt, const char* name, const char* unit) : rt_(rt) {
  rt_.calls.push(name, unit);
  rt_.calls.markProcedure();
  level_ = rt_.vars.enterProcedure();
}

Procedure::~Procedure() {
  rt_.vars.leaveProcedure(level_);
  rt_.calls.unmarkProcedure();
  rt_.calls.pop();
}

void Procedure::line(int n) {
  if (CallLevel* l = rt_.calls.innermost()) l->line = n;
}

Service::Service(Runtime& rt, const char* name) : rt_(rt) {
  rt_.calls.push(name);
  try {
    rt_.tick();
  } catch (...) {
    rt_.calls.pop();
    throw;
  }
}

Service::~Service() { rt_.calls.pop(); }

BlockLevel::BlockLevel(Runtime& rt) : rt_(rt) { rt_.calls.push("(b)" + rt_.calls.currentProcedure()); }
BlockLevel::~BlockLevel() { rt_.calls.pop(); }

std::string PROCNAME(Runtime& rt, int n) {
  // A negative n reads as beyond the outermost level.
  const CallLevel* l = n >= 0 ? rt.calls.level(size_t(n)) : nullptr;
  return l ? l->name : std::string();
}

int PROCLINE(Runtime& rt, int n) {
  const CallLevel* l = n >= 0 ? rt.calls.level(size_t(n)) : nullptr;
  return l ? l->line : 0;
}

}  // namespace qb
