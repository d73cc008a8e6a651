// A test-only program: the program's libraries with a scenario procedure in
// place of MAIN, chosen by the first argument, to show error paths from
// outside. Not installed.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/console_output.h"
#include "console/runtime.h"
#include "console/settings.h"
#include "console/startup.h"

using namespace qb;

namespace {

// Names "x.txt" as the alternate file and writes a line to it.
void alternateFile(Runtime& rt) {
  Procedure p(rt, "MAIN", "probe");
  QB_LINE(p);
  SET(rt, setting::AltFile, Value("x.txt"), Value(false));
  QB_LINE(p);
  SET(rt, setting::Alternate, Value("on"));
  QOUT(rt, "written");
  SET(rt, setting::AltFile, Value(""));
}

// Names "y.txt" as the alternate file, then its writes start to fail.
void failingWrite(Runtime& rt) {
  Procedure p(rt, "MAIN", "probe");
  SET(rt, setting::AltFile, Value("y.txt"), Value(false));
  SET(rt, setting::Alternate, Value("on"));
  int ro = ::open("/dev/null", O_RDONLY);
  ::dup2(ro, rt.output.alternate.fd);
  ::close(ro);
  QB_LINE(p);
  QOUT(rt, "lost");
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario = argc > 1 ? argv[1] : "";
  Registry r;
  r.program = "qb_probe";
  if (scenario == "alternate") r.procedures["MAIN"] = alternateFile;
  else if (scenario == "write") r.procedures["MAIN"] = failingWrite;
  else return 2;
  std::vector<std::string> args(argv, argv + argc);
  return runProgram(args, r);
}
