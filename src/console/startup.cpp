#include "console/startup.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

#include "console/cancel.h"
#include "console/console_output.h"
#include "console/default_error.h"
#include "console/runtime.h"
#include "platform/files.h"
#include "platform/folder_lock.h"

namespace qb {

bool isStartupSwitch(const std::string& arg) {
  auto lowerPrefix = [&](const char* p) {
    size_t i = 0;
    for (; p[i]; ++i) {
      if (i >= arg.size()) return false;
      char c = arg[i];
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
      if (c != p[i]) return false;
    }
    return true;
  };
  return lowerPrefix("//") || lowerPrefix("--qv:");
}

namespace {

std::string internalMessage(unsigned long code) {
  switch (code) {
    case 9001: return "Error recovery failure";
    case 9002: return "No ERRORBLOCK() for error";
    case 9003: return "Too many recursive error handler calls";
    case 9012: return "Can't locate the starting procedure: '%s'";
    case 9013: return "No starting procedure";
    case 9995: return "Brimvar terminal (GT) initialization failure";
    case 10001: return "Can't allocate console";
    default: return {};
  }
}

void writeFd(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
}

std::string currentFolder() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::string(".") : p.string();
}

void applySwitches(Runtime& rt, const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (!isStartupSwitch(a)) continue;
    std::string lower = a;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
    for (const char* prefix : {"--qv:drive-c=", "//qv:drive-c="}) {
      std::string p(prefix);
      if (lower.compare(0, p.size(), p) == 0) rt.driveRoot = a.substr(p.size());
    }
  }
}

}  // namespace

void internalErrorReport(Runtime* rt, const std::string& programPath, unsigned long code,
                         const std::string& message) {
  std::string logName = rt ? rt->settings.text(setting::QvOutLog) : "qv_out.log";
  std::string info = rt ? rt->settings.text(setting::QvOutLogInfo) : "";
  // Appended to through the run's file system, like every file of the run:
  // each write lands at the end of the file as it is then, so a report that
  // another run adds meanwhile is never overwritten (the offset is ignored).
  std::shared_ptr<plat::FileSystem> fs = rt ? rt->fileSystem : std::make_shared<plat::FileSystem>();
  int os = 0;
  int log = fs->open(logName, plat::Access::Append, plat::Share::DenyNone, plat::Disposition::OpenOrCreate, os);
  auto toLog = [&](const std::string& text) { fs->writeAt(log, text.data(), int64_t(text.size()), 0, os); };
  std::string msg = message.empty() ? internalMessage(code) : message;
  if (log >= 0) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char when[64];
    std::snprintf(when, sizeof when, "%04d.%02d.%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string head = "Application Internal Error - " + programPath + "\nTerminated at: " + when + "\n";
    if (!info.empty()) head += "Info: " + info + "\n";
    head += "Unrecoverable error " + std::to_string(code) + ": ";
    toLog(head);
  }
  writeFd(2, "\r\nUnrecoverable error " + std::to_string(code) + ": ");
  writeFd(2, msg + "\r\n");
  if (log >= 0) toLog(msg + "\n");
  if (rt) {
    for (size_t n = 0;; ++n) {
      const CallLevel* l = rt->calls.level(n);
      if (!l) break;
      std::string line = "Called from " + l->name + "(" + std::to_string(l->line) + ")" +
                         (l->unit.empty() ? "" : " in " + l->unit) + "\n";
      writeFd(2, line);
      if (log >= 0) toLog(line);
    }
  }
  if (log >= 0) {
    toLog(std::string(72, '-') + "\n");
    fs->close(log);
  }
  if (rt && rt->device) rt->device->finish();
}

void reportPassedOver(Runtime& rt) {
  if (rt.passedOver.empty()) return;
  std::string lines;
  for (const std::string& line : rt.passedOver) lines += "\r\n" + line;
  rt.writeStderr(lines);
  // A run that went on without what failed has not done its work.
  if (rt.errorLevel == 0 && !rt.cancelled) ERRORLEVEL(rt, 1);
}

void shutDown(Runtime& rt) {
  rt.quitRequested = false;
  try {
    if (rt.tables) rt.tables->finish();
  } catch (const Unwind&) {
    // A failure while closing was answered with Quit: the rest still closes.
  }
  rt.vars.releaseEverything();
  closeOutputFiles(rt);
  lateBreak(rt);
  reportPassedOver(rt);
  if (rt.device) {
    rt.present();
    rt.device->finish();
  }
}

int runMain(Runtime& rt, const Registry& registry) {
  try {
    rt.vars.setPublic(rt.GETLIST, Value::list());
    ERRORSYS(rt);
    auto it = registry.procedures.find("MAIN");
    if (registry.procedures.empty()) throw InternalError{9013, {}};
    if (it == registry.procedures.end()) throw InternalError{9012, "Can't locate the starting procedure: 'MAIN'"};
    try {
      it->second(rt);
      // Lines the alternate and print files still buffer are written while
      // a failure can still be reported.
      flushOutputFiles(rt);
    } catch (const Unwind&) {
      // "Quit" or a cancel unwound every level; the shut-down follows.
    }
    shutDown(rt);
    return rt.errorLevel;
  } catch (const InternalError& e) {
    internalErrorReport(&rt, rt.programPath, e.code, e.message);
    return 1;
  }
}

int runProgram(const std::vector<std::string>& args, const Registry& registry,
               std::unique_ptr<plat::TerminalDevice> device) {
  std::string programPath = args.empty() ? registry.program : args[0];
  // One run per working folder, held until the process ends. A second run
  // stops here, before it opens the console or touches a file, so that the
  // first run's tables and its row of results stay its own.
  plat::FolderLock folder;
  if (folder.acquire(".") == plat::FolderLock::Outcome::InUse) {
    writeFd(2, registry.program + ": another run is already working in this folder (" + currentFolder() +
                   "). Start again when it has ended.\n");
    return 1;
  }
  if (!device) {
    plat::OpenFailure why = plat::OpenFailure::None;
    device = plat::openConsole(why);
    if (!device) {
      std::string msg = why == plat::OpenFailure::Input    ? "Can't allocate console (input)"
                        : why == plat::OpenFailure::Output ? "Can't allocate console (output)"
                                                           : "Can't allocate console";
      internalErrorReport(nullptr, programPath, 10001, msg);
      return 1;
    }
  }
  Runtime rt(std::move(device));
  rt.programPath = programPath;
  applySwitches(rt, args);
  return runMain(rt, registry);
}

}  // namespace qb
