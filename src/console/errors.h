// The error record, the error launcher and the general-code descriptions.
// Every failure of a service is described by an ErrorRecord and launched to
// the one installed handler (the default handler is DEFERROR, see
// default_error.h). The launcher answers Retry or Default; when the run is
// to end ("Quit" in the error box, or a cancel) it throws Unwind, which every
// level lets pass up to the start-up.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/value.h"

namespace qb {

class Runtime;

// Thrown to end the run: "Quit" in the error box, __QUIT, or a cancel. Caught
// only by the start-up, which then runs the shut-down.
struct Unwind {};

// Internal error: the system cannot go on (the report is written by the
// start-up, which ends the process with exit code 1).
struct InternalError {
  unsigned long code = 0;
  std::string message;
};

namespace gen {
constexpr int Unknown = 0, Arg = 1, Bound = 2, StrOverflow = 3, NumOverflow = 4, ZeroDiv = 5,
              NumErr = 6, Syntax = 7, Complexity = 8, Memory = 11, NoFunc = 12, NoMethod = 13,
              NoVar = 14, NoAlias = 15, NoVarExport = 16, AliasChars = 17, AliasInUse = 18,
              Create = 20, Open = 21, Close = 22, Read = 23, Write = 24, Print = 25,
              Unsupported = 30, Limit = 31, Corruption = 32, DataType = 33, DataWidth = 34,
              NoTable = 35, NoOrder = 36, Shared = 37, UnlockedRequired = 38, ReadOnly = 39,
              AppendLock = 40, Lock = 41;
}

// Description of a general code in the language "EN"; empty when unlisted.
std::string genCodeDescription(int genCode);

struct ErrorRecord {
  int severity = 2;
  int genCode = 0;
  std::string subsystem;
  int subCode = 0;
  std::string description;
  std::string operation;
  std::string fileName;
  int osCode = 0;
  bool canRetry = false;
  bool canDefault = false;
  bool canSubstitute = false;
  // Default gives up the raiser's whole work, which then fails the run with
  // a report of its own (reportGivenUp): not an error passed over.
  bool defaultGivesUp = false;
  int tries = 0;
  std::vector<Value> args;
};

// Builds a record with the general code's description.
ErrorRecord makeError(const std::string& subsystem, int subCode, int genCode,
                      const std::string& operation = {}, const std::string& fileName = {},
                      int osCode = 0);

enum class ErrorAnswer { Retry, Default };

// The handler returns a logical (Retry/Default), or a value for a substituting
// error; it throws Unwind (or calls __QUIT) to end the run.
using ErrorHandler = std::function<Value(Runtime&, ErrorRecord&)>;

// Launches `e` (counting TRIES when it can retry). Returns Retry or Default;
// throws Unwind when a quit is requested; raises internal error 9001 when the
// handler's answer breaks the contract, 9002 with no handler, 9003 when 8
// launches are already under way.
ErrorAnswer launchError(Runtime& rt, ErrorRecord& e);

// Launches an error with CANSUBSTITUTE for a value that replaces the failed
// operation's result.
Value launchForValue(Runtime& rt, ErrorRecord& e);

// Convenience for errors that offer only "Quit" (or whose answer does not
// matter): launches and returns the answer.
inline ErrorAnswer raise(Runtime& rt, ErrorRecord e) { return launchError(rt, e); }

// Raises BASE "Argument error" (Quit is the only choice) with the failed
// operation's arguments. A function shows as a call level of its own in the
// report; an operator does not.
void raiseArgumentError(Runtime& rt, int subCode, const char* operation, bool isFunction,
                        std::initializer_list<Value> args);

// NETERR: the one network-error flag of the run.
bool NETERR(Runtime& rt);
bool NETERR(Runtime& rt, bool set);

}  // namespace qb
