// The Screen: the console's character cells (a CP437 byte and a colour
// attribute each) with a cursor. Line output, positioned text, the input
// field and the error box all write here; the device shows the cells
// (Runtime::present). Positions outside the screen are accepted for the
// cursor; writing there changes no cell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"

namespace qb {

using plat::Cell;

class Screen {
 public:
  void resize(int rows, int cols);
  void load(const std::vector<Cell>& cells);
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int row() const { return row_; }
  int col() const { return col_; }
  void setCursor(int r, int c) { row_ = r; col_ = c; }
  bool cursorVisible() const { return cursorVisible_; }
  void setCursorVisible(bool v) { cursorVisible_ = v; }

  const Cell& at(int r, int c) const { return cells_[size_t(r) * cols_ + c]; }
  Cell& at(int r, int c) { return cells_[size_t(r) * cols_ + c]; }
  const std::vector<Cell>& cells() const { return cells_; }
  bool inside(int r, int c) const { return r >= 0 && c >= 0 && r < rows_ && c < cols_; }

  // Text of row r from column c, `n` bytes (for tests and reports).
  std::string rowText(int r, int c = 0, int n = -1) const;

  // Fills the rectangle (clamped into the screen) with blanks in `attr`.
  void clear(int top, int left, int bottom, int right, uint8_t attr);
  // Places bytes at (r, c) as characters in `attr`; what passes the row's end
  // is cut off. Returns nothing; the cursor is not moved.
  void put(int r, int c, std::string_view bytes, uint8_t attr);
  // Line-output text at the cursor (BEL, BS, LF, CR acting; scrolling at the
  // bottom). Returns the number of bells to ring.
  int write(std::string_view bytes, uint8_t attr);
  void scrollUp(int n, uint8_t attr);

  std::vector<Cell> save(int top, int left, int bottom, int right) const;
  void restore(int top, int left, int bottom, int right, const std::vector<Cell>& saved);

 private:
  int rows_ = 25;
  int cols_ = 80;
  std::vector<Cell> cells_ = std::vector<Cell>(25 * 80);
  int row_ = 0;
  int col_ = 0;
  bool cursorVisible_ = true;
};

// Colour text ("W/N", "W+/R", ...) to an attribute; `fallback` when unreadable.
uint8_t colorAttribute(std::string_view color, uint8_t fallback = 7);
// The n-th (0-based) pair of a colour setting text "W/N,N/W,...".
std::string colorPair(std::string_view setting, int n);

}  // namespace qb
