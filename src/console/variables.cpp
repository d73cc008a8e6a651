/*
 * Interns names as upper-case symbols and keeps the named-variable store. Privates sit on one
 * stack, with a per-symbol index of the entry that is visible; publics sit in a map; each running
 * procedure has a start height. Every enterProcedure needs a matching leaveProcedure, which pops
 * the privates above the saved height and hides their symbols again. Reads try the field provider
 * first, then the store, and raise a retryable error when both miss. Read by name and TYPE first
 * check that the text is a bare name.
 */
#include "console/variables.h"

#include "console/runtime.h"
#include "console/settings.h"

namespace qb {

// Only ASCII a-z are upper-cased, so "Nr" and "NR" share one symbol. A new name gets the next
// index, which is also its slot in names_.
Symbol Symbols::intern(std::string_view name) {
  std::string up(name);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  auto it = ids_.find(up);
  if (it != ids_.end()) return it->second;
  Symbol s = Symbol(names_.size());
  names_.push_back(up);
  ids_.emplace(std::move(up), s);
  return s;
}

bool Symbols::lookup(std::string_view name, Symbol& out) const {
  std::string up(name);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  auto it = ids_.find(up);
  if (it == ids_.end()) return false;
  out = it->second;
  return true;
}

size_t Variables::enterProcedure() {
  starts_.push_back(privates_.size());
  return starts_.size() - 1;
}

void Variables::leaveProcedure(size_t level) {
  // A level that was already released, or never entered, is ignored. Resizing to level drops this
  // level and any deeper ones left open.
  if (level >= starts_.size()) return;
  size_t height = starts_[level];
  while (privates_.size() > height) {
    // Entries are popped from the top down, and each symbol's visibility goes back to -1 as its
    // entry leaves. Since a private never hides another variable, there is nothing else to
    // restore.
    visible_[privates_.back().sym] = -1;
    privates_.pop_back();
  }
  starts_.resize(level);
}

Value* Variables::find(Symbol s) {
  // visible_ may be shorter than the symbol table; a symbol beyond its end has never had a
  // private.
  if (s < visible_.size() && visible_[s] >= 0) return &privates_[size_t(visible_[s])].value;
  auto it = publics_.find(s);
  return it == publics_.end() ? nullptr : &it->second;
}

void Variables::assign(Symbol s, Value v) {
  if (Value* cur = find(s)) {
    *cur = std::move(v);
    return;
  }
  // Symbols not seen before are padded with -1, then this symbol is pointed at the new top entry.
  if (s >= visible_.size()) visible_.resize(s + 1, -1);
  visible_[s] = int64_t(privates_.size());
  privates_.push_back({s, std::move(v)});
}

void Variables::setPublic(Symbol s, Value v) { publics_[s] = std::move(v); }

void Variables::releaseAll(Symbol keep) {
  for (auto& e : privates_) visible_[e.sym] = -1;
  privates_.clear();
  // Every running procedure now starts at the empty stack, so a variable it
  // creates later is released when it returns.
  for (size_t& h : starts_) h = 0;
  for (auto it = publics_.begin(); it != publics_.end();) {
    if (it->first == keep) ++it;
    else it = publics_.erase(it);
  }
}

void Variables::releaseEverything() {
  for (auto& e : privates_) visible_[e.sym] = -1;
  privates_.clear();
  for (size_t& h : starts_) h = 0;
  publics_.clear();
}

Value readName(Runtime& rt, Symbol s) {
  ErrorRecord e;
  // Each pass tries the field, then the variable. The error record is built on the first miss only
  // and reused on every retry.
  for (;;) {
    Value v;
    if (rt.tables && rt.tables->readField(s, v)) return v;
    if (Value* p = rt.vars.find(s)) return *p;
    if (e.subsystem.empty()) {
      e = makeError("BASE", 1003, gen::NoVar, rt.symbols.name(s));
      e.canRetry = true;
    }
    launchError(rt, e);  // Retry looks again; there is no Default
  }
}

Value readName(Runtime& rt, std::string_view name) { return readName(rt, rt.sym(name)); }

void assignName(Runtime& rt, Symbol s, Value v) { rt.vars.assign(s, std::move(v)); }
void assignName(Runtime& rt, std::string_view name, Value v) { rt.vars.assign(rt.sym(name), std::move(v)); }

namespace {

bool nameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }

// The text without surrounding blanks and tabs.
std::string_view trimmed(std::string_view t) {
  size_t b = 0, e = t.size();
  while (b < e && (t[b] == ' ' || t[b] == '\t')) ++b;
  while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t')) --e;
  return t.substr(b, e - b);
}

bool isName(std::string_view t) {
  if (t.empty() || !nameStart(t[0])) return false;
  for (char c : t)
    if (!nameChar(c)) return false;
  return true;
}

}  // namespace

Value readByName(Runtime& rt, const Value& text) {
  if (!text.isText()) {
    ErrorRecord e = makeError("BASE", 1065, gen::Arg, "&");
    e.args.push_back(text);
    launchError(rt, e);
    return Value();
  }
  std::string_view name = trimmed(text.text());
  if (!isName(name)) {
    ErrorRecord e = makeError("BASE", 1449, gen::Syntax, text.text());
    launchError(rt, e);
    return Value();
  }
  return readName(rt, rt.sym(name));
}

std::string TYPE(Runtime& rt, const Value& text) {
  if (!text.isText()) {
    ErrorRecord e = makeError("BASE", 1121, gen::Arg, "TYPE");
    e.args.push_back(text);
    launchError(rt, e);
    return "U";
  }
  std::string_view t = trimmed(text.text());
  // Any "(" makes the text a call, checked before validity, so "f(x" gives "UI".
  if (t.find('(') != std::string_view::npos) return "UI";
  if (!isName(t)) return "UE";
  Symbol s;
  if (!rt.symbols.lookup(t, s)) return "U";  // a name never seen is neither
  if (rt.tables) {
    if (char f = rt.tables->fieldType(s)) return std::string(1, f);
  }
  if (Value* v = rt.vars.find(s)) return std::string(1, v->typeLetter());
  return "U";
}

void __MVCLEAR(Runtime& rt) { rt.vars.releaseAll(rt.GETLIST); }

void clearAll(Runtime& rt) {
  if (rt.tables) rt.tables->closeAll();
  __MVCLEAR(rt);
  // Release-all kept GETLIST, and here its value is replaced by a fresh, empty list.
  rt.vars.assign(rt.GETLIST, Value::list());
  SET(rt, setting::Alternate, Value("OFF"));
  SET(rt, setting::AltFile, Value(""));
}

}  // namespace qb
