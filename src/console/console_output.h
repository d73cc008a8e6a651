// Line output (QOUT, QQOUT) to the Screen while Console is on, to the
// alternate file while Alternate is on and one is open, and to the print file
// while Printer is on; and the opening and closing of the alternate and print
// files that SET 19 and 24 trigger.
//
// File bytes: every piece is written as given, in call order, with no
// translation. QOUT writes CR LF before its values, so a file begins with an
// empty line unless its first text came from QQOUT. Closing an alternate file
// appends one 0x1A while the EOF setting is on; a print file gets none.
// The pieces are gathered in a buffer of the file and written in large
// pieces (when the buffer fills, when the file is closed or replaced, and
// before a command runs), so a file of many lines costs few system calls. A
// write that fails raises "Write error" (TERM 2013 alternate, 2014 print)
// at that moment rather than losing the data silently.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/value.h"

namespace qb {

namespace plat {
class FileSystem;
}
class Runtime;

class ConsoleOutput {
 public:
  ConsoleOutput() = default;
  // Lets go of a file still open after writing what it has buffered, quietly
  // and without the closing 0x1A (that is the shut-down's, see
  // closeOutputFiles).
  ~ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  struct OutFile {
    std::shared_ptr<plat::FileSystem> fs;  // the file system it was opened through
    int fd = -1;
    int64_t pos = 0;      // where the next bytes go in the disk file
    std::string name;     // completed name of the open file
    std::string pending;  // written to the file, not yet to the disk file
    bool open() const { return fd >= 0; }
    // Writes `bytes` at `pos`, moving it on; the bytes written.
    int64_t put(std::string_view bytes, int& osCode);
    void close();
  };
  OutFile alternate;
  OutFile print;
  int printRow = 0;
  int printCol = 0;
};

// Text of a value as line output shows it (numbers as STR, logicals .T./.F.,
// nothing as NIL, dates mm/dd/yy, lists and objects no text).
std::string outputText(Runtime& rt, const Value& v);

// One piece through the fan-out: screen, alternate file, print file.
void outputPiece(Runtime& rt, std::string_view bytes);

void QOUT(Runtime& rt, const std::vector<Value>& values = {});
void QQOUT(Runtime& rt, const std::vector<Value>& values);
inline void QOUT(Runtime& rt, std::string_view text) { QOUT(rt, std::vector<Value>{Value(text)}); }
inline void QQOUT(Runtime& rt, std::string_view text) { QQOUT(rt, std::vector<Value>{Value(text)}); }

// Opens (or, with an empty name, closes) the alternate (19) or print (24)
// file, as SET does. Returns the name of the file closed or replaced.
std::string openOutputFile(Runtime& rt, int setting, const std::string& name, bool append);

// Writes what the alternate and print files have buffered.
void flushOutputFiles(Runtime& rt);

// Closes both files as the shut-down does (alternate with its 0x1A).
void closeOutputFiles(Runtime& rt);

}  // namespace qb
