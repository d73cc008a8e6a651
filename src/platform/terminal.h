// The text console as the platform provides it: a grid of cells shown on a
// terminal, and single keys read from it. The console layer keeps the cell
// model; a device only shows what it is given and delivers key codes.
//
// Contract:
// - present() shows the given cells and cursor; a terminal device writes only
//   the cells that changed since the last present(). A device whose output is
//   not a terminal writes nothing here and prints the last presented screen as
//   plain text lines (CP437 glyphs in UTF-8, trailing blanks cut) at finish().
// - Break signals are SIGINT, SIGTERM and SIGHUP, each only when the process
//   was not started with it ignored: an ignored one stays ignored while the
//   console is open and after, and never makes a break. (What a break does
//   to a run: console/cancel.h.)
// - readKey(wait) returns the next key code (keycodes.h), NoKey when none is
//   ready and wait is false, or EndOfInput once the input has ended (for a
//   terminal: closed). A pending break signal is returned as key::Break at
//   the next read, waking a blocked read. A key is taken only when asked
//   for: the input not yet read as keys waits in the device (decoded or
//   still unread), however long it is. A terminal whose line hung up
//   (closed) has lost its user as a SIGHUP says: the end of its input is a
//   break signal SIGHUP, pending as any, whether the end is seen before or
//   after the signal itself (or without one, as under a shell that ignores
//   it), and EndOfInput follows it. With SIGHUP ignored from the start, that
//   break is pending only at a read that waits, once the keys read before
//   the hang-up are taken: the run goes on until it needs the terminal.
// - breakPending() tells whether a break signal waits to be read as
//   key::Break, without taking it or any key: a caller with no room for keys
//   still sees a break. breakSignal() names the signal behind the pending
//   break, or behind the last one read (the first signal of a burst); 0 when
//   no signal made one.
// - stopTakingBreaks() ends the holding of break signals, for the last steps
//   of the process: from then on such a signal ends the process as its
//   default action does (a terminal put back first), as it would any
//   process; one ignored from the start stays ignored. Returns the signal
//   of a break that came before and still waits to be read (0 when none),
//   so that none is lost in between.
// - suspend() hands the terminal back (cooked mode, cursor shown) for a
//   command; resume() takes it again without repainting (what the command
//   printed stays; the next present() must not rely on the old contents).
// - writeBeside(fd, bytes) writes text of the program's own to another of
//   its descriptors (standard error). When that descriptor shows on the
//   console's terminal, the text starts on a line of its own below the
//   screen's text, and the device keeps count of the lines it takes.
// - finish() restores the terminal as it was at start (also called on a fatal
//   signal by the device itself). On a terminal it leaves the cursor at the
//   start of a line of its own below the screen and the text written beside
//   it, so that what the shell prints next does not land among them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qb::plat {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;  // background * 16 + foreground
  bool operator==(const Cell&) const = default;
};

constexpr int NoKey = -1;
constexpr int EndOfInput = -2;

class TerminalDevice {
 public:
  virtual ~TerminalDevice() = default;
  virtual int rows() const = 0;
  virtual int cols() const = 0;
  virtual bool isTerminal() const = 0;
  // Cells as they stand on the device at start (blank when unknown).
  virtual std::vector<Cell> initialCells() const { return std::vector<Cell>(size_t(rows()) * cols()); }
  virtual void present(const std::vector<Cell>& cells, int cursorRow, int cursorCol, bool cursorVisible) = 0;
  virtual void bell() {}
  virtual int readKey(bool wait) = 0;
  virtual bool breakPending() { return false; }
  virtual int breakSignal() const { return 0; }
  virtual int stopTakingBreaks() { return breakPending() ? breakSignal() : 0; }
  virtual void writeBeside(int fd, std::string_view bytes);
  virtual bool suspend() { return true; }
  virtual void resume() {}
  virtual void finish() = 0;
};

// Why the console could not be opened (the internal error 10001 messages).
enum class OpenFailure { None, Both, Input, Output };

// Opens the process's console on file descriptors 0 and 1. On failure returns
// null and sets `why`. While it is open, SIGPIPE and SIGXFSZ are ignored (a
// write to a reader that has gone, or past the file-size limit, fails with
// its error instead of ending the process), and the break signals not
// ignored from the start are held; closing it puts back the dispositions it
// found.
std::unique_ptr<TerminalDevice> openConsole(OpenFailure& why);

}  // namespace qb::plat
