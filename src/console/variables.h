// Named variables: privates per running procedure (visible to the procedures
// it calls) kept on one stack, and the public GETLIST. Reading a bare name is
// field-first: a field of the current table wins over a variable (the table
// layer answers through FieldProvider). Assignment never writes a field.
// Names are interned once (Symbol) so that reads do not scan lists.
// Also here: the read by name ("&"), TYPE, release-all and the clear-all
// sequence that ends the procedures' stages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "console/value.h"

namespace qb {

class Runtime;
using Symbol = uint32_t;

// Interned upper-case names.
class Symbols {
 public:
  Symbol intern(std::string_view name);
  // The symbol of a name already interned (case-insensitive), without adding it.
  bool lookup(std::string_view name, Symbol& out) const;
  const std::string& name(Symbol s) const { return names_[s]; }
  size_t size() const { return names_.size(); }

 private:
  std::unordered_map<std::string, Symbol> ids_;
  std::vector<std::string> names_;
};

// What the table layer offers the variable store (implemented in tables/).
class FieldProvider {
 public:
  virtual ~FieldProvider() = default;
  // The value of field `name` in the current table's current record, when the
  // current work area holds a table with that field.
  virtual bool readField(Symbol name, Value& out) = 0;
  // The field's type letter (C, N, L, D, M), or 0 when there is no such field.
  virtual char fieldType(Symbol name) = 0;
};

class Variables {
 public:
  // Private stack height at a procedure's start, and release at its return.
  size_t enterProcedure();
  void leaveProcedure(size_t height);

  // Visible variable, or null.
  Value* find(Symbol s);
  // Assignment: replaces the visible variable, or creates a private of the
  // running procedure.
  void assign(Symbol s, Value v);
  void setPublic(Symbol s, Value v);
  // Release-all: every variable but `keep` (GETLIST); every running
  // procedure's start height is reset, so later privates die with it.
  void releaseAll(Symbol keep);
  // Every variable, GETLIST included (shut-down).
  void releaseEverything();

 private:
  // An assignment creates a private only when no variable of that name is
  // visible, so a private never hides another variable.
  struct Entry {
    Symbol sym;
    Value value;
  };
  std::vector<Entry> privates_;
  std::unordered_map<Symbol, Value> publics_;
  std::vector<int64_t> visible_;  // by symbol: index into privates_, or -1
  std::vector<size_t> starts_;    // start height of each running procedure
};

// Read of a bare name (field first, then variable, else "Variable does not
// exist" with Retry).
Value readName(Runtime& rt, Symbol s);
Value readName(Runtime& rt, std::string_view name);
void assignName(Runtime& rt, Symbol s, Value v);
void assignName(Runtime& rt, std::string_view name, Value v);

// Read by name ("&"): the text names a field or a variable, read as a bare
// name. A non-text raises BASE/1065 "Argument error" (operation "&"); a text
// that is not a name raises BASE/1449 "Syntax error". Only names are
// supported as expressions.
Value readByName(Runtime& rt, const Value& text);

// TYPE of a text, without raising errors for a text: "C", "N", "L", "D",
// "M" (memo field), "A" (list), "O" (object), "U" (neither a field of the
// current table nor a visible variable, or a variable holding nothing), "UI"
// (the text calls a function), "UE" (not a valid expression, the empty text
// included). A non-text raises BASE/1121 "Argument error".
std::string TYPE(Runtime& rt, const Value& text);

// Release-all: every named variable but GETLIST.
void __MVCLEAR(Runtime& rt);

// The clear-all sequence: close every table (area 1 current), release-all,
// GETLIST := {}, alternate output off, alternate file closed.
void clearAll(Runtime& rt);

}  // namespace qb
