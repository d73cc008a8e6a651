// What the console's cells look like as output bytes: VT100/ANSI sequences
// for a terminal, plain UTF-8 lines for a file or a pipe.
//
// VtPainter keeps what the terminal shows and, for each new grid, writes only
// the cells that differ: cursor moves (ESC [ r ; c H), colours (SGR) and each
// cell's code-page-437 glyph in UTF-8, so no control byte reaches the terminal
// as such. Colours follow the attribute byte (background * 16 + foreground)
// in the DOS order black, blue, green, cyan, red, magenta, brown, white, plus
// 8 for the bright ones. The painter never writes past the last column of a
// row, so the terminal never wraps or scrolls on its own.
//
// Leaving the screen (lineBelow) puts the cursor at the start of a line of
// its own below everything shown: the screen's text, its cursor, and the
// text that others wrote beside it (othersWrote), scrolling the terminal by
// one line when that line would be past the last row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"

namespace qb::plat {

class VtPainter {
 public:
  VtPainter(int rows, int cols);
  // Bytes that take the terminal from what it shows to `cells` and the given
  // cursor. The first call paints every cell.
  std::string paint(const std::vector<Cell>& cells, int cursorRow, int cursorCol, bool cursorVisible);
  // Something else wrote to the terminal (a command ran): its colours, cursor
  // position and visibility are no longer known. The cells are taken to be as
  // they were, so the next paint writes only what the program changes.
  void forgetModes();
  // Default colours and a visible cursor, for handing the terminal back.
  static std::string restoreModes();

  // Bytes that set the default colours and put the cursor at column 0 of the
  // first line below the screen's text, the cursor's line and what others
  // wrote (the cursor's own line when it stands at column 0 below all of
  // that). Nothing before the first paint: the screen was never shown.
  std::string lineBelow();
  // Others wrote `bytes` to the terminal at its cursor (right after
  // lineBelow): where the text ends, and the lines it scrolled away.
  void othersWrote(std::string_view bytes);

 private:
  void scrollUp();  // the terminal scrolled by one line
  int rows_, cols_;
  std::vector<Cell> shown_;
  bool painted_ = false;
  int attr_ = -1;        // current colours, -1 unknown
  int row_ = -1, col_ = -1;  // terminal cursor, -1 unknown
  int cursorShown_ = -1;     // 0 hidden, 1 shown, -1 unknown
  int wantRow_ = -1, wantCol_ = -1;  // the cursor asked for at the last paint
  int free_ = 0;  // rows from here down hold nothing that others wrote
};

// The SGR sequence that selects the colours of `attr`.
std::string sgrFor(uint8_t attr);

// The grid as text: one line per row ended by "\n", each cell's glyph in
// UTF-8, trailing blanks cut, rows after the last non-blank one left out.
std::string plainText(const std::vector<Cell>& cells, int rows, int cols);

}  // namespace qb::plat
