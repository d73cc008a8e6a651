// The one runtime object: every piece of state of a run (settings, screen,
// keys, line-output files, call levels, named variables, the error handler,
// the file system of the table files, the table layer's work areas) lives
// here, so a test can create a fresh one.
// Layers above the console keep their state in `tables` (installed by the
// table layer) and answer the console through the interfaces it defines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/calls.h"
#include "console/console_output.h"
#include "console/errors.h"
#include "console/file_access.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "console/settings.h"
#include "console/variables.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace qb {

// The table layer's state, owned by the runtime (see tables/work_areas.h).
class TableLayer : public FieldProvider {
 public:
  // Closes every work area (pending records and headers written).
  virtual void closeAll() = 0;
  // At the end of the run: closes every work area, then commits to disk what
  // the run wrote (a failed commit is an error like a failed write).
  virtual void finish() { closeAll(); }
};

class Runtime {
 public:
  // A runtime on the given device; a null device gives a headless 25x80
  // console without keys (input at its end).
  explicit Runtime(std::unique_ptr<plat::TerminalDevice> device = nullptr);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Settings settings;
  Screen screen;
  Keyboard keyboard;
  ConsoleOutput output;
  FileHandles files;  // FOPEN/FCREATE handles
  CallStack calls;
  Symbols symbols;
  Variables vars;

  ErrorHandler errorHandler;
  int errorDepth = 0;
  bool netErr = false;

  int errorLevel = 0;
  bool quitRequested = false;
  bool exitProcedures = true;
  bool cancelled = false;  // a cancel key or a break signal ended the run
  // The errors answered "Default" at their box, so that the run went on
  // without what failed: each as the first line of its report shows it
  // (default_error.h). The shut-down lists them on standard error, and a
  // run that reached its end with one exits 1 (startup.h).
  std::vector<std::string> passedOver;
  // The first of them passed over while the run was making something its
  // results row is computed from (ResultsInput, default_error.h): empty
  // while there is none. The row is then not stored.
  std::string resultsInputFailed;
  int resultsInputs = 0;  // ResultsInput guards alive

  std::string programPath = "quorbane";
  std::string driveRoot = "/mnt/c";

  std::unique_ptr<plat::TerminalDevice> device;
  // The file system under the table, memo and index files (tests may put in
  // one that fails on purpose); declared before `tables`, which uses it.
  std::shared_ptr<plat::FileSystem> fileSystem = std::make_shared<plat::FileSystem>();
  std::unique_ptr<TableLayer> tables;

  Symbol GETLIST = 0;

  // Standard error (file descriptor 2 by default; tests may redirect it),
  // written through the device, which keeps it off the screen's text.
  int stderrFd = 2;
  void writeStderr(std::string_view bytes);

  Symbol sym(std::string_view name) { return symbols.intern(name); }
  // Shows the screen's cells on the device.
  void present();
  // Counts one elementary operation (keyboard poll every 65,536).
  void tick() { keyboard.tick(*this); }
  // Standard colour attribute (first pair of the Color setting).
  uint8_t standardAttr() const;
};

// ERRORLEVEL: returns the level; with a value sets it and returns the old one.
int ERRORLEVEL(Runtime& rt);
int ERRORLEVEL(Runtime& rt, int level);
// __QUIT: sets the quit request and unwinds the run.
[[noreturn]] void __QUIT(Runtime& rt);

}  // namespace qb
