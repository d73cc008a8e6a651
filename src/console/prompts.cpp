/*
 * Positioned output, key waits, line prompts and input fields, all working on the runtime's Screen
 * and showing it with Runtime::present after each change. Keys come only through INKEY, so __WAIT,
 * __ACCEPT and READMODAL all share its rule that 0 means the wait ended without a key. __GET makes
 * an InputField holding the bound variable's current text, DISPLAY draws it, and READMODAL edits a
 * list of such fields in turn. Only at the end of each field's turn does READMODAL write a changed
 * buffer back through assignName.
 */
#include "console/prompts.h"

#include <algorithm>

#include "console/console_output.h"
#include "console/runtime.h"
#include "platform/keycodes.h"

namespace qb {

void SCROLL(Runtime& rt, std::optional<int> top, std::optional<int> left, std::optional<int> bottom,
            std::optional<int> right) {
  Service s(rt, "SCROLL");
  Screen& sc = rt.screen;
  // Absent edges default to the whole screen: on 25x80, SCROLL() clears rows 0..24 and columns
  // 0..79. Screen::clear clamps any edge given outside the screen.
  sc.clear(top.value_or(0), left.value_or(0), bottom.value_or(sc.rows() - 1), right.value_or(sc.cols() - 1),
           rt.standardAttr());
  rt.present();
}

void SETPOS(Runtime& rt, int row, int col) {
  rt.screen.setCursor(row, col);
  rt.present();
}

int ROW(Runtime& rt) { return rt.screen.row(); }
int COL(Runtime& rt) { return rt.screen.col(); }
int MAXROW(Runtime& rt) { return rt.screen.rows() - 1; }
int MAXCOL(Runtime& rt) { return rt.screen.cols() - 1; }

void DEVPOS(Runtime& rt, int row, int col) {
  if (rt.settings.deviceIsPrinter()) return;  // the print position is not tracked
  SETPOS(rt, row, col);
}

void DEVOUT(Runtime& rt, const Value& v, const std::string& color) {
  Service s(rt, "DEVOUT");
  // Logical values print as "T" or "F". Every other kind takes its text from outputText.
  std::string text = v.isLogical() ? std::string(v.logical() ? "T" : "F") : outputText(rt, v);
  // To reach only the printer, Printer is forced on and Console and Alternate off for the one
  // outputPiece call. All three switches are then put back as they were.
  if (rt.settings.deviceIsPrinter()) {
    bool printer = rt.settings.printer();
    rt.settings.entry(setting::Printer).sw = true;
    bool console = rt.settings.console();
    bool alternate = rt.settings.alternate();
    rt.settings.entry(setting::Console).sw = false;
    rt.settings.entry(setting::Alternate).sw = false;
    outputPiece(rt, text);
    rt.settings.entry(setting::Printer).sw = printer;
    rt.settings.entry(setting::Console).sw = console;
    rt.settings.entry(setting::Alternate).sw = alternate;
    return;
  }
  uint8_t attr = color.empty() ? rt.standardAttr() : colorAttribute(color, rt.standardAttr());
  rt.screen.put(rt.screen.row(), rt.screen.col(), text, attr);
  rt.screen.setCursor(rt.screen.row(), rt.screen.col() + int(text.size()));
  rt.present();
}

int INKEY(Runtime& rt) {
  Service s(rt, "INKEY");
  rt.present();
  return rt.keyboard.next(rt, true);
}

std::string __WAIT(Runtime& rt, std::optional<std::string> prompt) {
  Service s(rt, "__WAIT");
  // The prompt goes out as a QOUT line. The typed character is echoed only when it is printable
  // (32..255).
  QOUT(rt, prompt.value_or("Press any key to continue..."));
  int k = INKEY(rt);
  if (k >= 32 && k <= 255) {
    std::string c(1, char(k));
    QQOUT(rt, c);
    return c;
  }
  // Zero and special keys both give a one-byte text holding a zero byte.
  return std::string(1, '\0');
}

std::string __ACCEPT(Runtime& rt, std::optional<std::string> prompt) {
  Service s(rt, "__ACCEPT");
  if (prompt) QOUT(rt, *prompt);
  std::string text;
  for (;;) {
    int k = INKEY(rt);
    if (k == key::Enter) break;
    if (k == key::Backspace || k == key::Left) {
      if (!text.empty()) {
        text.pop_back();
        // Sends a backspace byte to the line output so the echoed character is taken back along
        // with the buffer's last byte.
        outputPiece(rt, "\b");
      }
    } else if (k >= 32 && k <= 255 && text.size() < 255) {
      text += char(k);
      outputPiece(rt, std::string(1, char(k)));
    }
  }
  return text;
}

namespace {

InputField& fieldOf(const Value& v) { return static_cast<InputField&>(*v.object()); }

void showField(Runtime& rt, const InputField& f, bool selected) {
  const std::string& colors = rt.settings.text(setting::Color);
  // Pair 1 of the Color setting is the selected colour and pair 4 the unselected one. With the
  // default "W/N,N/W,N/N,N/N,N/W" both are "N/W": fg 0 and bg 7 give attribute 0x70, which is also
  // the fallback.
  std::string pair = colorPair(colors, selected ? 1 : 4);
  rt.screen.put(f.row, f.col, f.buffer, colorAttribute(pair, 0x70));
}

}  // namespace

Value __GET(Runtime& rt, const std::string& name) {
  Service s(rt, "__GET");
  auto f = std::make_shared<InputField>();
  f->row = rt.screen.row();
  f->col = rt.screen.col();
  f->name = rt.sym(name);
  Value current = readName(rt, f->name);
  // The buffer's length, taken from the value's output text, fixes the field's width for all later
  // editing.
  f->buffer = outputText(rt, current);
  return Value(std::shared_ptr<Object>(f));
}

void DISPLAY(Runtime& rt, const Value& field) {
  if (!field.isObject()) return;
  showField(rt, fieldOf(field), false);
  rt.present();
}

bool READMODAL(Runtime& rt, const Value& list) {
  Service s(rt, "READMODAL");
  bool assigned = false;
  std::vector<Value> fields;
  // Only InputField objects are kept; other list items are skipped. An empty result ends the read
  // at once and returns false.
  if (list.isList())
    for (const Value& v : *list.listRef())
      if (v.isObject() && dynamic_cast<InputField*>(v.object().get())) fields.push_back(v);
  size_t i = 0;
  bool done = fields.empty();
  while (!done) {
    InputField& f = fieldOf(fields[i]);
    // Kept so an abort can restore the buffer as it was before this field's turn.
    std::string original = f.buffer;
    f.pos = 0;
    f.changed = false;
    f.hasFocus = true;
    enum class Next { Stay, Prev, NextField, First, End, Abort } next = Next::Stay;
    while (next == Next::Stay) {
      showField(rt, f, true);
      rt.screen.setCursor(f.row, f.col + f.pos);
      int k = INKEY(rt);
      if (k >= 32 && k <= 255) {
        if (f.pos < int(f.buffer.size())) {
          if (rt.settings.sw(setting::Insert)) {
            // Insert mode shifts the text right and drops the last byte, so the buffer length
            // never changes.
            f.buffer.insert(size_t(f.pos), 1, char(k));
            f.buffer.pop_back();
          } else {
            f.buffer[size_t(f.pos)] = char(k);
          }
          f.changed = true;
          ++f.pos;
        }
        // Filling the last position moves to the next field unless Confirm is set. An empty buffer
        // therefore leaves on any printable key, since pos 0 >= size 0.
        if (f.pos >= int(f.buffer.size()) && !rt.settings.sw(setting::Confirm)) {
          if (rt.settings.sw(setting::Bell) && rt.device) rt.device->bell();
          next = Next::NextField;
        }
      } else if (k == key::Enter) {
        next = Next::NextField;
      } else if (k == key::Esc) {
        if (rt.settings.sw(setting::Escape)) next = Next::Abort;
      } else if (k == key::PgUp || k == key::PgDn || k == key::CtrlW) {
        next = Next::End;
      } else if (k == key::Up || k == key::ShiftTab) {
        // Up on the first field and Down or Tab on the last one are ignored. Enter on the last
        // field still ends the read.
        if (i > 0) next = Next::Prev;
      } else if (k == key::Down || k == key::Tab) {
        if (i + 1 < fields.size()) next = Next::NextField;
      } else if (k == key::CtrlHome) {
        next = Next::First;
      } else if (k == key::Right) {
        // The cursor stops on the last byte and never goes past it.
        if (f.pos + 1 < int(f.buffer.size())) ++f.pos;
      } else if (k == key::Left) {
        if (f.pos > 0) --f.pos;
      } else if (k == key::Backspace) {
        if (f.pos > 0) {
          --f.pos;
          f.buffer.erase(size_t(f.pos), 1);
          // A blank is appended to keep the buffer's width.
          f.buffer.push_back(' ');
          f.changed = true;
        }
      } else if (k == 0) {
        next = Next::Abort;  // the wait ended without a key
      }
    }
    f.hasFocus = false;
    // An abort drops this field's edits and ends the read. Fields already left keep any assignment
    // they made.
    if (next == Next::Abort) {
      f.buffer = original;
      showField(rt, f, false);
      break;
    }
    showField(rt, f, false);
    // The whole buffer, trailing blanks included, is assigned as text.
    if (f.changed) {
      assignName(rt, f.name, Value(f.buffer));
      assigned = true;
    }
    switch (next) {
      case Next::Prev: --i; break;
      case Next::First: i = 0; break;
      case Next::End: done = true; break;
      // NextField (Enter, Tab, Down or a filled buffer) moves on, and moving past the last field
      // ends the read.
      default:
        if (++i >= fields.size()) done = true;
        break;
    }
  }
  // Leaves the cursor two rows above the bottom, for example row 23 on a 25-row screen.
  rt.screen.setCursor(MAXROW(rt) - 1, 0);
  rt.present();
  return assigned;
}

void AADD(const Value& list, Value item) {
  if (list.isList()) list.listRef()->push_back(std::move(item));
}

Value ATAIL(const Value& list) {
  if (!list.isList() || list.listRef()->empty()) return Value();
  return list.listRef()->back();
}

}  // namespace qb
