// A runtime on the scripted console (fake_terminal.h) with the default error
// handler and GETLIST, as the start-up leaves them: `term` gives the keys to
// type and shows what was presented.
#pragma once

#include <initializer_list>
#include <memory>

#include "console/default_error.h"
#include "console/runtime.h"
#include "support/fake_terminal.h"

namespace qbtest {

struct Console {
  FakeTerminal* term;
  std::unique_ptr<qb::Runtime> rt;
  explicit Console(std::initializer_list<int> keys = {}, int rows = 25, int cols = 80) {
    auto t = std::make_unique<FakeTerminal>(rows, cols);
    term = t.get();
    for (int k : keys) term->keys.push_back(k);
    rt = std::make_unique<qb::Runtime>(std::move(t));
    rt->vars.setPublic(rt->GETLIST, qb::Value::list());
    qb::ERRORSYS(*rt);
  }
};

}  // namespace qbtest
