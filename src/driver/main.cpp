// The process's entry: hands over to the start-up with the program's procedures.
#include <string>
#include <vector>

#include "console/startup.h"
#include "driver/registry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return qb::runProgram(args, qb::programRegistry());
}
