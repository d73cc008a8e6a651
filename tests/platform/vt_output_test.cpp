#include "platform/vt_output.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

using qb::plat::Cell;
using qb::plat::VtPainter;

// A small VT terminal: understands exactly what a painter may send (cursor
// position, SGR colours, cursor visibility, UTF-8 text with pending wrap) and
// records anything else as a fault. With `lineEnds` it also takes CR and LF,
// and scrolls at the bottom, as a terminal does for text written beside the
// screen.
struct MiniTerminal {
  int rows, cols;
  std::vector<Cell> cells;
  int row = 0, col = 0;
  bool wrapPending = false;
  bool cursorVisible = true;
  bool lineEnds = false;
  int fg = 7, bg = 0;
  std::vector<std::string> faults;

  void lineFeed() {
    if (++row < rows) return;
    if (!lineEnds) faults.push_back("scrolled");
    row = rows - 1;
    cells.erase(cells.begin(), cells.begin() + cols);
    cells.resize(size_t(rows) * cols, Cell{' ', 7});
  }
  std::string rowText(int r) const {
    std::string t;
    for (int c = 0; c < cols; ++c) t += char(cells[size_t(r) * cols + c].ch);
    return t;
  }

  MiniTerminal(int r, int c) : rows(r), cols(c), cells(size_t(r) * c, Cell{'.', 0x5A}) {}

  static int dosColor(int ansi) {
    static const int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[ansi];
  }

  void sgr(const std::vector<int>& ps) {
    for (int p : ps) {
      if (p == 0) fg = 7, bg = 0;
      else if (p >= 30 && p <= 37) fg = dosColor(p - 30);
      else if (p >= 90 && p <= 97) fg = dosColor(p - 90) + 8;
      else if (p >= 40 && p <= 47) bg = dosColor(p - 40);
      else if (p >= 100 && p <= 107) bg = dosColor(p - 100) + 8;
      else faults.push_back("SGR " + std::to_string(p));
    }
  }

  void feed(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      if (b == 0x1B) {
        if (i + 1 >= s.size() || s[i + 1] != '[') {
          faults.push_back("bare ESC");
          return;
        }
        size_t j = i + 2;
        bool priv = j < s.size() && s[j] == '?';
        if (priv) ++j;
        std::vector<int> ps{0};
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
          if (s[j] == ';') ps.push_back(0);
          else ps.back() = ps.back() * 10 + (s[j] - '0');
          ++j;
        }
        if (j >= s.size()) {
          faults.push_back("cut sequence");
          return;
        }
        char f = s[j];
        if (priv && ps == std::vector<int>{25} && (f == 'h' || f == 'l')) {
          cursorVisible = f == 'h';
        } else if (!priv && f == 'H' && ps.size() == 2) {
          row = ps[0] - 1;
          col = ps[1] - 1;
          wrapPending = false;
          if (row < 0 || col < 0 || row >= rows || col >= cols) faults.push_back("move outside");
        } else if (!priv && f == 'm') {
          sgr(ps);
        } else {
          faults.push_back(std::string("sequence ") + f);
        }
        i = j + 1;
        continue;
      }
      if (lineEnds && (b == '\r' || b == '\n')) {
        wrapPending = false;
        if (b == '\r') col = 0;
        else lineFeed();
        ++i;
        continue;
      }
      if (b < 0x20 || b == 0x7F) {
        faults.push_back("control byte " + std::to_string(b));
        ++i;
        continue;
      }
      size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += len;
      if (wrapPending) {
        wrapPending = false;
        col = 0;
        lineFeed();
      }
      int byte = cp == U' ' ? ' ' : qb::plat::cp437::fromCodePoint(cp);
      if (byte < 0) faults.push_back("unknown glyph");
      cells[size_t(row) * cols + col] = Cell{uint8_t(byte), uint8_t(bg * 16 + fg)};
      if (col + 1 < cols) ++col;
      else wrapPending = true;
    }
  }
};

std::vector<Cell> randomCells(std::mt19937& rng, int n) {
  std::vector<Cell> cells(size_t(n), Cell{});
  for (Cell& c : cells) c = Cell{uint8_t(1 + rng() % 255), uint8_t(rng() % 256)};
  return cells;
}

TEST(VtPainter, TerminalShowsExactlyThePaintedCellsAndCursor) {
  std::mt19937 rng(7);
  const int rows = 6, cols = 9;
  VtPainter painter(rows, cols);
  MiniTerminal term(rows, cols);
  std::vector<Cell> cells = randomCells(rng, rows * cols);
  for (int round = 0; round < 300; ++round) {
    int r = int(rng() % rows), c = int(rng() % cols);
    bool visible = rng() % 4 != 0;
    term.feed(painter.paint(cells, r, c, visible));
    ASSERT_TRUE(term.faults.empty()) << term.faults.front() << " in round " << round;
    for (size_t i = 0; i < cells.size(); ++i) {
      Cell want = cells[i];
      if (want.ch == 0) want.ch = ' ';  // NUL shows as a blank
      ASSERT_EQ(term.cells[i], want) << "cell " << i << " in round " << round;
    }
    EXPECT_EQ(term.cursorVisible, visible);
    if (visible) {
      EXPECT_EQ(term.row, r);
      EXPECT_EQ(term.col, c);
    }
    // A few cells change, or sometimes a whole row (as when text scrolls).
    if (round % 10 == 0) {
      int rr = int(rng() % rows);
      for (int k = 0; k < cols; ++k) cells[size_t(rr) * cols + k] = Cell{uint8_t(rng() % 256), 7};
    } else {
      for (int k = int(rng() % 4); k > 0; --k) cells[rng() % cells.size()] = Cell{uint8_t(rng() % 256), uint8_t(rng() % 256)};
    }
  }
}

TEST(VtPainter, OnlyChangedCellsAreWritten) {
  VtPainter painter(25, 80);
  std::vector<Cell> cells(25 * 80);
  std::string first = painter.paint(cells, 0, 0, true);
  EXPECT_GE(first.size(), 25u * 80u);  // the first paint covers every cell
  EXPECT_EQ(painter.paint(cells, 0, 0, true), "");
  cells[5 * 80 + 10] = Cell{0x82, 7};
  std::string one = painter.paint(cells, 0, 0, true);
  EXPECT_NE(one.find("\x1b[6;11H\xC3\xA9"), std::string::npos) << one;
  EXPECT_LT(one.size(), 40u);
  // Only the cursor moves.
  EXPECT_EQ(painter.paint(cells, 3, 4, true), "\x1b[4;5H");
  EXPECT_EQ(painter.paint(cells, 3, 4, false), "\x1b[?25l");
  // A cursor outside the screen is hidden, not moved.
  EXPECT_EQ(painter.paint(cells, 40, 0, true), "");
}

TEST(VtPainter, ColoursFollowTheDosOrder) {
  struct Case {
    uint8_t attr;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"},   // W/N
      {0x70, "\x1b[0;30;47m"},   // N/W
      {0x4F, "\x1b[0;97;41m"},   // W+/R
      {0x1F, "\x1b[0;97;44m"},   // W+/B
      {0x36, "\x1b[0;33;46m"},   // brown on cyan
      {0x25, "\x1b[0;35;42m"},   // magenta on green
      {0x89, "\x1b[0;94;100m"},  // bright blue on grey
      {0xE3, "\x1b[0;36;103m"},  // cyan on yellow
  };
  for (const Case& c : cases) EXPECT_EQ(qb::plat::sgrFor(c.attr), c.sgr) << int(c.attr);
}

TEST(VtPainter, AfterACommandModesAreSetAgainButCellsAreNotRepainted) {
  VtPainter painter(2, 3);
  std::vector<Cell> cells(6, Cell{'x', 0x1F});
  painter.paint(cells, 0, 0, true);
  painter.forgetModes();
  cells[4] = Cell{'y', 0x1F};
  std::string out = painter.paint(cells, 1, 1, true);
  EXPECT_EQ(out, "\x1b[?25l\x1b[2;2H\x1b[0;97;44my\x1b[2;2H\x1b[?25h");
}

// Leaving the screen: the cursor goes to column 0 of the first line below
// the screen's text and its cursor (the cursor's own line when that is at
// column 0 and below all text), in the default colours; the terminal
// scrolls one line when that line is past the bottom. No cell changes.
TEST(VtPainter, LeavesTheScreenOnALineOfItsOwn) {
  const int rows = 10, cols = 12;
  struct Case {
    const char* what;
    std::vector<int> textRows;
    int cursorRow, cursorCol;
    int wantRow;    // the terminal's cursor afterwards, column 0
    bool scrolled;  // by one line
  } cases[] = {
      {"cursor after the text, mid-line", {2, 3, 5}, 7, 3, 8, false},
      {"cursor at column 0 below the text", {2, 5}, 6, 0, 6, false},
      {"cursor on a line with text", {2, 5}, 5, 0, 6, false},
      {"text below the cursor", {1, 8}, 3, 4, 9, false},
      {"cursor outside the screen", {0, 1}, 40, 0, 2, false},
      {"text on the last row", {4, 9}, 2, 2, 9, true},
      {"cursor on the last row", {1}, 9, 5, 9, true},
      {"nothing on the screen", {}, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Cell> cells(size_t(rows) * cols, Cell{' ', 7});
    for (int r : c.textRows) cells[size_t(r) * cols + 1] = Cell{'t', 0x4F};
    VtPainter painter(rows, cols);
    MiniTerminal term(rows, cols);
    term.lineEnds = true;
    term.feed(painter.paint(cells, c.cursorRow, c.cursorCol, false));
    std::vector<Cell> shown = term.cells;
    term.feed(painter.lineBelow());
    EXPECT_TRUE(term.faults.empty()) << term.faults.front();
    EXPECT_EQ(term.row, c.wantRow);
    EXPECT_EQ(term.col, 0);
    EXPECT_EQ(term.fg * 16 + term.bg, 7 * 16);
    if (c.scrolled) {
      shown.erase(shown.begin(), shown.begin() + cols);
      shown.resize(size_t(rows) * cols, Cell{' ', 7});
    }
    EXPECT_EQ(term.cells, shown);
  }
  // Before the first paint the screen was never shown: nothing to leave.
  VtPainter unused(rows, cols);
  EXPECT_EQ(unused.lineBelow(), "");
}

// Text written beside the screen (a report on standard error) starts below
// the screen's text, and the line left for what comes after it is below
// that text, also when the text scrolled the terminal or a later paint
// moved the cursor back into the screen.
TEST(VtPainter, TextWrittenBesideStaysAboveTheLineBelow) {
  const int rows = 8, cols = 30;
  const std::string open = "\r\nError X\r\nCalled from MAIN(1)  ";
  const std::string closed = "\r\nCancelled at: A\r\nMAIN (3)\r\n";
  struct Case {
    const char* what;
    std::string text;
    int textRows;       // rows of text on the screen, from row 0
    bool repaint;       // a cell changes and is painted after the text
    int lastTextRow;    // where the text's last line starts in the end
    int wantRow;        // the terminal's cursor after lineBelow
  } cases[] = {
      {"a report without a final line end", open, 2, false, 4, 5},
      {"a report that ends its line", closed, 2, false, 4, 5},
      {"a repaint after the report", open, 2, true, 4, 5},
      {"a report that scrolls the terminal", open, 6, false, 6, 7},
      {"a line longer than the row", "\r\n" + std::string(35, 'w'), 1, false, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Cell> cells(size_t(rows) * cols, Cell{' ', 7});
    for (int r = 0; r < c.textRows; ++r) cells[size_t(r) * cols] = Cell{'s', 7};
    VtPainter painter(rows, cols);
    MiniTerminal term(rows, cols);
    term.lineEnds = true;
    term.feed(painter.paint(cells, 0, 3, true));
    term.feed(painter.lineBelow());
    term.feed(c.text);
    painter.othersWrote(c.text);
    if (c.repaint) {
      cells[1] = Cell{'z', 0x1F};
      term.feed(painter.paint(cells, 0, 3, true));
    }
    term.feed(painter.lineBelow());
    EXPECT_TRUE(term.faults.empty()) << term.faults.front();
    EXPECT_EQ(term.row, c.wantRow);
    EXPECT_EQ(term.col, 0);
    // The text's last line is still in view, and nothing follows it.
    size_t end = c.text.find_last_not_of("\r\n");
    size_t from = c.text.find_last_of('\n', end);
    std::string lastLine = c.text.substr(from + 1, end - from).substr(0, size_t(cols) - 1);
    EXPECT_EQ(term.rowText(c.lastTextRow).substr(0, lastLine.size()), lastLine) << term.rowText(c.lastTextRow);
    EXPECT_EQ(term.rowText(c.wantRow), std::string(cols, ' '));
  }
}

TEST(PlainText, CutsTrailingBlanksAndRowsAndShowsGlyphs) {
  const int rows = 4, cols = 6;
  std::vector<Cell> cells(rows * cols);
  auto put = [&](int r, int c, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) cells[size_t(r) * cols + c + i] = Cell{uint8_t(s[i]), 7};
  };
  EXPECT_EQ(qb::plat::plainText(cells, rows, cols), "");
  put(1, 2, "ab");
  put(2, 0, std::string("\x01\x82 \x7f", 4));
  put(2, 5, std::string(1, '\0'));
  EXPECT_EQ(qb::plat::plainText(cells, rows, cols), "\n  ab\n☺é ⌂\n");
  put(3, 0, "123456");
  EXPECT_EQ(qb::plat::plainText(cells, rows, cols), "\n  ab\n☺é ⌂\n123456\n");
}

}  // namespace
