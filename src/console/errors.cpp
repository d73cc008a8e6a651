/*
 * Builds error records and launches them to the installed handler, turning the handler's answer
 * into Retry or Default. makeError fills a record with its general code's description, and
 * callHandler counts tries and nesting depth around the handler call and throws Unwind when the
 * handler asked to quit. launchError accepts only a logical answer the record allows, while
 * launchForValue marks the record as substituting and passes the handler's value through. NETERR
 * reads and sets the run's network-error flag.
 */
#include "console/errors.h"

#include "console/runtime.h"

namespace qb {

std::string genCodeDescription(int c) {
  switch (c) {
    case 0: return "Unknown error";
    case 1: return "Argument error";
    case 2: return "Bound error";
    case 3: return "String overflow";
    case 4: return "Numeric overflow";
    case 5: return "Zero divisor";
    case 6: return "Numeric error";
    case 7: return "Syntax error";
    case 8: return "Operation too complex";
    case 11: return "Memory low";
    case 12: return "Undefined function";
    case 13: return "No exported method";
    case 14: return "Variable does not exist";
    case 15: return "Alias does not exist";
    case 16: return "No exported variable";
    case 17: return "Illegal characters in alias";
    case 18: return "Alias already in use";
    case 20: return "Create error";
    case 21: return "Open error";
    case 22: return "Close error";
    case 23: return "Read error";
    case 24: return "Write error";
    case 25: return "Print error";
    case 30: return "Operation not supported";
    case 31: return "Limit exceeded";
    case 32: return "Corruption detected";
    case 33: return "Data type error";
    case 34: return "Data width error";
    case 35: return "Workarea not in use";
    case 36: return "Workarea not indexed";
    case 37: return "Exclusive required";
    case 38: return "Lock required";
    case 39: return "Write not allowed";
    case 40: return "Append lock failed";
    case 41: return "Lock failure";
    case 45: return "Object destructor failure";
    case 46: return "array access";
    case 47: return "array assign";
    case 48: return "array dimension";
    case 49: return "not an array";
    case 50: return "conditional";
    // Unlisted codes, such as 9, 10 or 19, have no description.
    default: return {};
  }
}

ErrorRecord makeError(const std::string& subsystem, int subCode, int genCode,
                      const std::string& operation, const std::string& fileName, int osCode) {
  ErrorRecord e;
  e.subsystem = subsystem;
  e.subCode = subCode;
  e.genCode = genCode;
  e.description = genCodeDescription(genCode);
  e.operation = operation;
  e.fileName = fileName;
  e.osCode = osCode;
  return e;
}

namespace {

Value callHandler(Runtime& rt, ErrorRecord& e) {
  if (!rt.errorHandler) throw InternalError{9002, {}};
  if (rt.errorDepth >= 8) throw InternalError{9003, {}};
  // Tries are counted before the call, so the handler sees 1 on the first launch.
  if (e.canRetry) ++e.tries;
  struct Depth {
    Runtime& rt;
    explicit Depth(Runtime& r) : rt(r) { ++rt.errorDepth; }
    ~Depth() { --rt.errorDepth; }
  } depth(rt);
  Value answer = rt.errorHandler(rt, e);
  // A handler that calls __QUIT returns normally, and its request becomes Unwind here.
  if (rt.quitRequested) throw Unwind{};
  return answer;
}

}  // namespace

ErrorAnswer launchError(Runtime& rt, ErrorRecord& e) {
  Value answer = callHandler(rt, e);
  // A substituting record, a non-logical answer, or an answer the record does not allow all end in
  // internal error 9001.
  if (!e.canSubstitute && answer.isLogical()) {
    if (answer.logical() && e.canRetry) return ErrorAnswer::Retry;
    if (!answer.logical() && e.canDefault) return ErrorAnswer::Default;
  }
  throw InternalError{9001, {}};
}

Value launchForValue(Runtime& rt, ErrorRecord& e) {
  e.canSubstitute = true;
  return callHandler(rt, e);
}

void raiseArgumentError(Runtime& rt, int subCode, const char* operation, bool isFunction,
                        std::initializer_list<Value> args) {
  // Neither Retry nor Default is allowed, so launchError here never returns: it ends in Unwind or
  // internal error 9001.
  ErrorRecord e = makeError("BASE", subCode, gen::Arg, operation);
  e.args.assign(args);
  if (isFunction) {
    // Only a function gets the Service level around the launch; an operator launches at its
    // caller's level.
    Service level(rt, operation);
    launchError(rt, e);
  } else {
    launchError(rt, e);
  }
}

bool NETERR(Runtime& rt) { return rt.netErr; }
bool NETERR(Runtime& rt, bool set) {
  // Returns the flag as it was before the new value was set.
  bool old = rt.netErr;
  rt.netErr = set;
  return old;
}

}  // namespace qb
