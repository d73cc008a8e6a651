#include "platform/vt_output.h"

#include <algorithm>

#include "platform/cp437.h"

namespace qb::plat {

namespace {

// DOS colour number to ANSI colour number.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void appendNumber(std::string& out, int n) { out += std::to_string(n); }

void moveTo(std::string& out, int r, int c) {
  out += "\x1b[";
  appendNumber(out, r + 1);
  out += ';';
  appendNumber(out, c + 1);
  out += 'H';
}

bool blankGlyph(uint8_t ch) { return ch == ' ' || ch == 0; }

}  // namespace

std::string sgrFor(uint8_t attr) {
  int fg = attr & 15, bg = attr >> 4;
  std::string out = "\x1b[0;";
  appendNumber(out, (fg & 8 ? 90 : 30) + kAnsi[fg & 7]);
  out += ';';
  appendNumber(out, (bg & 8 ? 100 : 40) + kAnsi[bg & 7]);
  out += 'm';
  return out;
}

std::string VtPainter::restoreModes() { return "\x1b[0m\x1b[?25h"; }

VtPainter::VtPainter(int rows, int cols)
    : rows_(rows), cols_(cols), shown_(size_t(rows) * size_t(cols)) {}

void VtPainter::forgetModes() {
  attr_ = -1;
  row_ = col_ = -1;
  cursorShown_ = -1;
}

std::string VtPainter::paint(const std::vector<Cell>& cells, int cursorRow, int cursorCol, bool cursorVisible) {
  std::string out;
  if (cells.size() != shown_.size()) return out;
  bool all = !painted_;
  painted_ = true;
  bool hidden = false;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < cols_; ++c) {
      size_t i = size_t(r) * size_t(cols_) + size_t(c);
      const Cell& cell = cells[i];
      if (!all && cell == shown_[i]) continue;
      // Hide the cursor while cells change, so it does not flicker across.
      if (!hidden && cursorShown_ != 0) {
        out += "\x1b[?25l";
        cursorShown_ = 0;
      }
      hidden = true;
      if (row_ == r && col_ >= 0 && col_ < c && c - col_ <= 4) {
        // A short run of unchanged cells costs less to write again than a
        // cursor move, as between the words of a new line.
        for (int k = col_; k < c; ++k) {
          const Cell& same = cells[size_t(r) * size_t(cols_) + size_t(k)];
          if (same.attr != attr_) {
            moveTo(out, r, c);
            break;
          }
          out += cp437::glyph(same.ch);
        }
      } else if (row_ != r || col_ != c) {
        moveTo(out, r, c);
      }
      if (attr_ != cell.attr) {
        out += sgrFor(cell.attr);
        attr_ = cell.attr;
      }
      out += cp437::glyph(cell.ch);
      shown_[i] = cell;
      row_ = r;
      // After the last column the terminal's cursor waits to wrap: its
      // position is then taken as unknown, and the next cell moves first.
      col_ = c + 1 < cols_ ? c + 1 : -1;
      if (col_ < 0) row_ = -1;
    }
  }
  bool inside = cursorRow >= 0 && cursorCol >= 0 && cursorRow < rows_ && cursorCol < cols_;
  wantRow_ = inside ? cursorRow : -1;
  wantCol_ = inside ? cursorCol : -1;
  if (inside && (row_ != cursorRow || col_ != cursorCol)) {
    moveTo(out, cursorRow, cursorCol);
    row_ = cursorRow;
    col_ = cursorCol;
  }
  // A cursor outside the screen is not shown.
  int want = cursorVisible && inside ? 1 : 0;
  if (cursorShown_ != want) {
    out += want ? "\x1b[?25h" : "\x1b[?25l";
    cursorShown_ = want;
  }
  return out;
}

void VtPainter::scrollUp() {
  shown_.erase(shown_.begin(), shown_.begin() + cols_);
  shown_.resize(size_t(rows_) * size_t(cols_), Cell{});
  if (free_ > 0) --free_;
}

std::string VtPainter::lineBelow() {
  std::string out;
  if (!painted_) return out;
  int last = -1;
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_ && last < r; ++c)
      if (!blankGlyph(shown_[size_t(r) * size_t(cols_) + size_t(c)].ch)) last = r;
  int target = std::max(last + 1, free_);
  // The cursor where the terminal has it, else where the screen put it.
  int cr = row_ >= 0 && col_ >= 0 ? row_ : wantRow_, cc = row_ >= 0 && col_ >= 0 ? col_ : wantCol_;
  if (cr >= 0) target = std::max(target, cc == 0 ? cr : cr + 1);
  out += "\x1b[0m";
  attr_ = -1;
  if (target < rows_) {
    moveTo(out, target, 0);
  } else {
    moveTo(out, rows_ - 1, 0);
    out += "\r\n";
    scrollUp();
    target = rows_ - 1;
  }
  row_ = target;
  col_ = 0;
  free_ = target;
  return out;
}

void VtPainter::othersWrote(std::string_view bytes) {
  // Standard error keeps the terminal's output processing: a line feed
  // starts the next line at column 0.
  int r = row_ >= 0 ? row_ : free_, c = col_ >= 0 ? col_ : 0;
  bool wrapPending = false;
  auto down = [&] {
    if (++r >= rows_) {
      scrollUp();
      r = rows_ - 1;
    }
  };
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b == '\r') {
      c = 0;
      wrapPending = false;
    } else if (b == '\n') {
      c = 0;
      wrapPending = false;
      down();
    } else if (b >= 0x20 && (b < 0x80 || b >= 0xC0)) {  // UTF-8 continuation bytes take no column
      if (wrapPending) {
        wrapPending = false;
        c = 0;
        down();
      }
      if (c + 1 < cols_) ++c;
      else wrapPending = true;
    }
  }
  // The text's last line stays open unless it ended at column 0.
  free_ = c == 0 && !wrapPending ? r : std::min(r + 1, rows_);
  row_ = wrapPending ? -1 : r;
  col_ = wrapPending ? -1 : c;
}

std::string plainText(const std::vector<Cell>& cells, int rows, int cols) {
  std::string out;
  if (cells.size() != size_t(rows) * size_t(cols)) return out;
  int last = -1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (!blankGlyph(cells[size_t(r) * size_t(cols) + size_t(c)].ch)) last = r;
  for (int r = 0; r <= last; ++r) {
    const Cell* row = &cells[size_t(r) * size_t(cols)];
    int end = cols;
    while (end > 0 && blankGlyph(row[end - 1].ch)) --end;
    for (int c = 0; c < end; ++c) out += cp437::glyph(row[c].ch);
    out += '\n';
  }
  return out;
}

}  // namespace qb::plat
