#include "console/variables.h"

#include "console/runtime.h"

namespace qb {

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

size_t Variables::enterProcedure() {
  starts_.push_back(privates_.size());
  return starts_.size() - 1;
}

void Variables::leaveProcedure(size_t level) {
  if (level >= starts_.size()) return;
  size_t height = starts_[level];
  while (privates_.size() > height) {
    visible_[privates_.back().sym] = -1;
    privates_.pop_back();
  }
  starts_.resize(level);
}

Value* Variables::find(Symbol s) {
  if (s < visible_.size() && visible_[s] >= 0) return &privates_[size_t(visible_[s])].value;
  auto it = publics_.find(s);
  return it == publics_.end() ? nullptr : &it->second;
}

void Variables::assign(Symbol s, Value v) {
  if (Value* cur = find(s)) {
    *cur = std::move(v);
    return;
  }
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
  for (;;) {
    Value v;
    if (rt.tables && rt.tables->readField(s, v)) return v;
    if (Value* p = rt.vars.find(s)) return *p;
    ErrorRecord e = makeError("BASE", 1003, gen::NoVar, rt.symbols.name(s));
    e.canRetry = true;
    launchError(rt, e);  // Retry looks again; there is no Default
  }
}

Value readName(Runtime& rt, std::string_view name) { return readName(rt, rt.sym(name)); }

void assignName(Runtime& rt, Symbol s, Value v) { rt.vars.assign(s, std::move(v)); }
void assignName(Runtime& rt, std::string_view name, Value v) { rt.vars.assign(rt.sym(name), std::move(v)); }

}  // namespace qb
