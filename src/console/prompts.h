// Positioned screen text, keys and prompts: SCROLL, SETPOS, ROW, COL,
// MAXROW, MAXCOL, DEVPOS, DEVOUT, INKEY, the key wait __WAIT, the line prompt
// __ACCEPT, and the input field (__GET, its DISPLAY, READMODAL) with the
// GETLIST helpers AADD and ATAIL.
#pragma once

#include <optional>
#include <string>

#include "console/value.h"
#include "console/variables.h"

namespace qb {

class Runtime;

// SCROLL(top, left, bottom, right): absent values (nullopt) default to the
// whole screen; the region is filled with blanks in the standard colour.
void SCROLL(Runtime& rt, std::optional<int> top = {}, std::optional<int> left = {},
            std::optional<int> bottom = {}, std::optional<int> right = {});
void SETPOS(Runtime& rt, int row, int col);
int ROW(Runtime& rt);
int COL(Runtime& rt);
int MAXROW(Runtime& rt);
int MAXCOL(Runtime& rt);
void DEVPOS(Runtime& rt, int row, int col);
// Writes the value's text at the cursor (cut at the row's end; the column
// advances by the full length); shows even while Console is off.
void DEVOUT(Runtime& rt, const Value& v, const std::string& color = {});

// INKEY(0): waits for a key; 0 when the wait ends without one.
int INKEY(Runtime& rt);
// Key wait with a prompt ("Press any key to continue..." when absent);
// returns the typed character as a one-byte text (a zero byte otherwise).
std::string __WAIT(Runtime& rt, std::optional<std::string> prompt = {});
// Line prompt: returns the text typed up to Enter (at most 255 bytes).
std::string __ACCEPT(Runtime& rt, std::optional<std::string> prompt = {});

// An input field bound to a variable (or field) by name.
class InputField : public Object {
 public:
  int row = 0;
  int col = 0;
  Symbol name = 0;
  std::string buffer;
  int pos = 0;
  bool hasFocus = false;
  bool changed = false;
  bool typedPast = false;
};

// __GET: a new input field at the cursor bound to `name`.
Value __GET(Runtime& rt, const std::string& name);
// The field's DISPLAY message: shows its buffer in the unselected colour.
void DISPLAY(Runtime& rt, const Value& field);
// Edits the fields of the list; true when any bound variable was assigned.
bool READMODAL(Runtime& rt, const Value& list);

void AADD(const Value& list, Value item);
Value ATAIL(const Value& list);

}  // namespace qb
