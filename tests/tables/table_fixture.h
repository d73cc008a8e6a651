// Shared fixture of the table tests: a scratch working directory, a fresh
// runtime whose error handler records every error and answers from a script
// (R retry, D default, Q quit; when the script is empty: Default where the
// error allows it, else Quit), and small helpers to build tables and bytes.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "console/runtime.h"
#include "support/test_support.h"
#include "tables/dbf_table.h"
#include "tables/memo_store.h"
#include "tables/work_areas.h"

namespace qbtest {

struct FieldDef {
  const char* name;
  char type;
  int length;
  int decimals;
};

inline std::vector<qb::FieldDescriptor> defs(std::initializer_list<FieldDef> list) {
  std::vector<qb::FieldDescriptor> out;
  for (const FieldDef& d : list) {
    qb::FieldDescriptor f;
    f.name = d.name;
    for (char& c : f.name)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    f.type = d.type;
    f.length = uint16_t(d.length);
    f.decimals = uint16_t(d.decimals);
    out.push_back(f);
  }
  return out;
}

inline void today(int& y, int& m, int& d) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  y = tm.tm_year + 1900;
  m = tm.tm_mon + 1;
  d = tm.tm_mday;
}

inline std::string le16(unsigned v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A 32-byte header with the given version, date, count and lengths.
inline std::string headerBytes(unsigned version, int y, int m, int d, unsigned count, unsigned hlen,
                               unsigned reclen) {
  std::string h;
  h += char(version);
  h += char((y - 1900) & 0xFF);
  h += char(m);
  h += char(d);
  h += le32(count) + le16(hlen) + le16(reclen);
  h += std::string(20, '\0');
  return h;
}

inline std::string descriptorBytes(const std::string& name, char type, unsigned len, unsigned dec) {
  std::string f = name.substr(0, 10);
  f.resize(11, '\0');
  f += type;
  f += std::string(4, '\0');
  f += char(len & 0xFF);
  f += char(dec & 0xFF);
  f += std::string(14, '\0');
  return f;
}

class TableTest : public ::testing::Test {
 protected:
  Scratch dir;
  InDir in{dir.path()};
  qb::Runtime rt;
  std::vector<qb::ErrorRecord> errors;
  std::string answers;

  TableTest() {
    rt.errorHandler = [this](qb::Runtime& r, qb::ErrorRecord& e) -> qb::Value {
      errors.push_back(e);
      char a = 0;
      if (!answers.empty()) {
        a = answers[0];
        answers.erase(0, 1);
      } else {
        a = e.canDefault ? 'D' : 'Q';
      }
      if (a == 'R') return qb::Value(true);
      if (a == 'Q') r.quitRequested = true;
      return qb::Value(false);
    };
  }

  qb::WorkAreas& A() { return qb::areas(rt); }

  // Creates a table and leaves it open in the current area.
  void create(const std::string& name, std::initializer_list<FieldDef> fields, const qb::TableOptions& options = {}) {
    auto t = qb::DbfTable::create(rt, name, defs(fields), options);
    ASSERT_TRUE(t) << "create " << name;
    ASSERT_TRUE(A().install(A().current(), std::move(t), std::nullopt));
  }

  // Creates a table, fills it with `rows` appended records and closes it.
  void createFilled(const std::string& name, std::initializer_list<FieldDef> fields,
                    const std::vector<std::vector<qb::Value>>& rows) {
    create(name, fields);
    auto& t = *A().current().table;
    for (const auto& row : rows) {
      ASSERT_TRUE(qb::DBAPPEND(rt));
      for (size_t i = 0; i < row.size(); ++i)
        if (!row[i].isNil()) t.putValue(rt, i + 1, row[i]);
    }
    qb::DBCLOSEALL(rt);
  }

  bool use(const std::string& name, bool readOnly = false) {
    return qb::DBUSEAREA(rt, false, name, std::nullopt, {.readOnly = readOnly});
  }

  qb::Value field(const char* name) {
    qb::Value v;
    EXPECT_TRUE(qb::getFieldByName(rt, std::string_view(name), v)) << name;
    return v;
  }

  std::string fileBytes(const std::string& name) { return dir.read(name); }

  // The error raised last, or an empty record.
  qb::ErrorRecord lastError() const { return errors.empty() ? qb::ErrorRecord{} : errors.back(); }
};

// "SUB/code" of an error, for compact expectations.
inline std::string code(const qb::ErrorRecord& e) { return e.subsystem + "/" + std::to_string(e.subCode); }

}  // namespace qbtest
