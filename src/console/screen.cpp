/*
 * Screen cell storage in row-major order, rows x cols. Positioned writes (put, clear, save,
 * restore) skip or clamp positions outside the screen. write is different: it moves the cursor,
 * wrapping and scrolling as it goes. Colour texts such as "W+/R" become attribute bytes with the
 * background in the high nibble.
 */
#include "console/screen.h"

#include <algorithm>

namespace qb {

void Screen::resize(int rows, int cols) {
  rows_ = std::max(rows, 1);
  cols_ = std::max(cols, 1);
  // Sizes below 1 become 1. Every cell is reset, so a resize loses the old contents.
  cells_.assign(size_t(rows_) * cols_, Cell{});
}

void Screen::load(const std::vector<Cell>& cells) {
  if (cells.size() == cells_.size()) cells_ = cells;
}

std::string Screen::rowText(int r, int c, int n) const {
  std::string out;
  if (r < 0 || r >= rows_) return out;
  // A negative n means to the end of the row. Columns outside the row are skipped, so rowText(0,
  // -2, 5) returns columns 0..2.
  if (n < 0) n = cols_ - c;
  for (int i = c; i < c + n && i < cols_; ++i)
    if (i >= 0) out += char(at(r, i).ch);
  return out;
}

// Each edge is clamped on its own, so an edge past the screen lands on the last row or column. If
// top ends up below bottom, nothing is filled.
void Screen::clear(int top, int left, int bottom, int right, uint8_t attr) {
  top = std::clamp(top, 0, rows_ - 1);
  bottom = std::clamp(bottom, 0, rows_ - 1);
  left = std::clamp(left, 0, cols_ - 1);
  right = std::clamp(right, 0, cols_ - 1);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) at(r, c) = Cell{' ', attr};
}

void Screen::put(int r, int c, std::string_view bytes, uint8_t attr) {
  if (r < 0 || r >= rows_) return;
  for (size_t i = 0; i < bytes.size(); ++i) {
    int cc = c + int(i);
    if (cc >= cols_) break;
    if (cc >= 0) at(r, cc) = Cell{uint8_t(bytes[i]), attr};
  }
}

void Screen::scrollUp(int n, uint8_t attr) {
  if (n <= 0) return;
  // A scroll of the full height or more just blanks the screen.
  if (n >= rows_) {
    clear(0, 0, rows_ - 1, cols_ - 1, attr);
    return;
  }
  std::move(cells_.begin() + size_t(n) * cols_, cells_.end(), cells_.begin());
  for (size_t i = size_t(rows_ - n) * cols_; i < cells_.size(); ++i) cells_[i] = Cell{' ', attr};
}

int Screen::write(std::string_view bytes, uint8_t attr) {
  int bells = 0;
  // The cursor is first moved into the screen if it lies outside.
  row_ = std::clamp(row_, 0, rows_ - 1);
  col_ = std::clamp(col_, 0, cols_ - 1);
  auto newline = [&] {
    col_ = 0;
    if (++row_ >= rows_) {
      scrollUp(row_ - rows_ + 1, attr);
      row_ = rows_ - 1;
    }
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    switch (b) {
      // BEL is counted, not drawn. The caller rings the returned count.
      case 7: ++bells; break;
      case 8:
        if (col_ > 0) {
          --col_;
        } else if (row_ > 0) {
          --row_;
          col_ = cols_ - 1;
        } else {
          // Backspace at the top-left corner does nothing and blanks no cell.
          break;
        }
        at(row_, col_) = Cell{' ', attr};
        break;
      case 10: newline(); break;
      case 13:
        col_ = 0;
        // A CR LF pair counts as a single newline. A lone CR only returns to column 0.
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
          ++i;
          newline();
        }
        break;
      default:
        at(row_, col_) = Cell{b, attr};
        // Writing into the last column wraps, and at the bottom row newline scrolls up by one
        // line.
        if (++col_ >= cols_) newline();
        break;
    }
  }
  return bells;
}

std::vector<Cell> Screen::save(int top, int left, int bottom, int right) const {
  std::vector<Cell> out;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) out.push_back(inside(r, c) ? at(r, c) : Cell{});
  return out;
}

void Screen::restore(int top, int left, int bottom, int right, const std::vector<Cell>& saved) {
  size_t k = 0;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c, ++k)
      if (inside(r, c) && k < saved.size()) at(r, c) = saved[k];
}

namespace {
int colorCode(char c) {
  switch (c) {
    case 'N': case 'n': return 0;
    case 'B': case 'b': return 1;
    case 'G': case 'g': return 2;
    case 'R': case 'r': return 4;
    case 'W': case 'w': return 7;
    default: return -1;
  }
}
}  // namespace

uint8_t colorAttribute(std::string_view color, uint8_t fallback) {
  size_t slash = color.find('/');
  if (slash == std::string_view::npos) return fallback;
  auto part = [](std::string_view p) {
    int v = 0;
    bool any = false;
    for (char c : p) {
      // "+" sets the bright bit 8 but is not enough alone: "+" with no letter, or an empty part,
      // is unreadable and gives the fallback.
      if (c == '+') {
        v |= 8;
      } else if (c == 'G' || c == 'g') {
        // "GR" is brown (6); a lone "G" green (2).
        v |= 2;
        any = true;
      } else {
        int k = colorCode(c);
        if (k < 0) return -1;
        v |= k;
        any = true;
      }
    }
    return any ? v : -1;
  };
  int fg = part(color.substr(0, slash));
  int bg = part(color.substr(slash + 1));
  if (fg < 0 || bg < 0) return fallback;
  // For example "W+/R" gives fg 7|8 = 15 and bg 4, so 4*16+15 = 0x4F.
  return uint8_t((bg & 15) * 16 + (fg & 15));
}

std::string colorPair(std::string_view setting, int n) {
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    size_t comma = setting.find(',', start);
    // Too few pairs give an empty text: colorPair("W/N,N/W", 2) is "".
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
  size_t end = setting.find(',', start);
  return std::string(setting.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

}  // namespace qb
