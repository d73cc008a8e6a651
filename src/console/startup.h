// The process's entry and exit: the procedure registry, the start-up in its
// order (the hold on the working folder, setting defaults, the console,
// GETLIST, the default error handler, MAIN), the shut-down in its order, and
// the internal-error report with its log "qv_out.log". The exit code is the
// error level: 0 after a normal end or a cancel, 1 after "Quit" or an
// internal error, and 1 when another run holds the working folder (a line on
// standard error, nothing else done).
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

// Runs a procedure of the registry inside an existing runtime (the start-up's
// steps 6 to 8 and the shut-down), for tests that set up the runtime first.
int runMain(Runtime& rt, const Registry& registry);

// Writes the internal-error report (log and standard error); the caller ends
// the process with exit code 1.
void internalErrorReport(Runtime* rt, const std::string& programPath, unsigned long code,
                         const std::string& message);

// Shut-down steps 2 to 6 (work areas, variables, console, files).
void shutDown(Runtime& rt);

}  // namespace qb
