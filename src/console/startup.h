// The process's entry and exit: the procedure registry, the start-up in its
// order (the hold on the working folder, setting defaults, the console,
// GETLIST, the default error handler, MAIN), the shut-down in its order, and
// the internal-error report with its log "qv_out.log". The exit code is the
// error level: 0 after a normal end or Alt+C; 128 + the signal's number
// after a break signal that came before the run's last look (what a break
// signal does: console/cancel.h); 1 after "Quit", a given-up import or
// copy, the input ending at a key wait (keyboard.h), or an internal error; 1
// when another run holds the working folder (a line on standard error,
// nothing else done); and 1 after a run that reached its end having passed
// over an error with "Default" (the shut-down lists such errors on standard
// error, whatever the end).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace qb {

class Runtime;

using ProcedureFn = std::function<void(Runtime&)>;

// The program's procedures by upper-case name, registered under its name.
struct Registry {
  std::string program = "quorbane";
  std::map<std::string, ProcedureFn> procedures;
};

// True for an argument that is a start-up switch ("//...", "--qv:...",
// "//qv:..." in any case); such arguments are not passed to MAIN.
bool isStartupSwitch(const std::string& arg);

// Runs the whole program: start-up, MAIN, shut-down. Returns the exit code.
// The working folder is held for the whole call (see platform/folder_lock.h).
// `device` replaces the process's console when given (tests).
int runProgram(const std::vector<std::string>& args, const Registry& registry,
               std::unique_ptr<plat::TerminalDevice> device = nullptr);

// Runs MAIN of the registry inside an existing runtime (GETLIST made, the
// default error handler installed, MAIN called, then the shut-down), for
// tests that set up the runtime first.
int runMain(Runtime& rt, const Registry& registry);

// Writes the internal-error report (log and standard error); the caller ends
// the process with exit code 1.
void internalErrorReport(Runtime* rt, const std::string& programPath, unsigned long code,
                         const std::string& message);

// The errors passed over with "Default" (Runtime::passedOver), after
// whatever report the run's end wrote: CR LF and the error's line for each,
// nothing after the last. A run not cancelled whose error level is still 0
// gets 1: it reached its end without what failed.
void reportPassedOver(Runtime& rt);

// The shut-down after MAIN, however it ended: the quit request cleared, every
// work area closed and its files committed, every named variable released,
// the alternate and print files closed, the run's last look for a break
// signal (lateBreak, cancel.h), the errors passed over listed (after the
// work areas, whose closing may add one), the console restored.
void shutDown(Runtime& rt);

}  // namespace qb
