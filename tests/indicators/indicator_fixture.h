// Fixtures of the indicator tests: tables written by the independent writer
// tools/dbfwrite.py (through /usr/bin/python3), a small reader of table files
// of the test's own, a run of DIVERS19B in a scripted console with the state
// MAIN leaves, and an independent computation of the indicators.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console_output.h"
#include "console/errors.h"
#include "console/runtime.h"
#include "console/variables.h"
#include "indicators/divers.h"
#include "support/fake_terminal.h"
#include "support/dbf_file.h"
#include "support/test_support.h"
#include "tables/work_areas.h"

namespace indtest {

using qbtest::InDir;
using qbtest::Scratch;

// ---- writing tables with the independent writer -------------------------

// A Python literal of a text (ASCII bytes; others as \x escapes).
inline std::string py(const std::string& s) {
  std::string out = "'";
  for (unsigned char c : s) {
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += char(c);
    } else if (c >= 32 && c < 127) {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "'";
}

inline std::string pyNum(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Runs a Python script with tools/ on its path; true when it succeeded.
inline bool runPython(const std::string& dir, const std::string& body) {
  std::string script = dir + "/.fixture.py";
  qbtest::writeFile(script, "import sys\nsys.path.insert(0, " + py(std::string(QB_SOURCE_DIR) + "/tools") +
                                ")\nfrom dbfwrite import write_dbf\n" + body);
  std::string cmd = "cd '" + dir + "' && /usr/bin/python3 .fixture.py";
  int rc = std::system(cmd.c_str());
  std::remove(script.c_str());
  return rc == 0;
}

struct PyField {
  std::string name;
  char type;
  int length;
  int decimals;
};

// A cell: nothing (blank), a text or a number.
struct PyValue {
  enum Kind { None, Text, Number } kind = None;
  std::string text;
  double number = 0;
  PyValue() = default;
  PyValue(const char* t) : kind(Text), text(t) {}
  PyValue(std::string t) : kind(Text), text(std::move(t)) {}
  PyValue(double n) : kind(Number), number(n) {}
  PyValue(int n) : kind(Number), number(n) {}
  PyValue(int64_t n) : kind(Number), number(double(n)) {}
  std::string literal() const { return kind == None ? "None" : kind == Text ? py(text) : pyNum(number); }
};

inline bool writeTable(const std::string& path, const std::vector<PyField>& fields,
                       const std::vector<std::vector<PyValue>>& rows) {
  std::string f = "fields = [";
  for (const auto& d : fields)
    f.append("(").append(py(d.name)).append(", '").append(1, d.type).append("', ").append(std::to_string(d.length))
        .append(", ").append(std::to_string(d.decimals)).append("),\n");
  f += "]\nrows = [";
  for (const auto& r : rows) {
    f += "[";
    for (const auto& v : r) f += v.literal() + ", ";
    f += "],\n";
  }
  f += "]\nwrite_dbf(" + py(path) + ", fields, rows)\n";
  size_t slash = path.find_last_of('/');
  return runPython(slash == std::string::npos ? "." : path.substr(0, slash), f);
}

// ---- reading tables -----------------------------------------------------

using qbtest::DbfField;
using qbtest::DbfFile;
using qbtest::readDbf;

// ---- the tables of a case -------------------------------------------------

struct Category {
  std::string label;  // LABEL (and SC) of the portfolio row
  int64_t count = 0;  // NUMBER
};

// The portfolio wc19.dbf: a base map's fields, then LABEL C60.
inline bool writePortfolio(const std::string& dir, const std::vector<Category>& cats,
                           const std::vector<PyField>& extraFields = {},
                           const std::vector<std::vector<PyValue>>& extraValues = {}) {
  std::vector<PyField> fields = {{"SC", 'C', 60, 0}, {"X", 'N', 10, 4}, {"Y", 'N', 10, 4},
                                 {"CLUSTER", 'N', 3, 0}, {"NUMBER", 'N', 6, 0}};
  fields.insert(fields.end(), extraFields.begin(), extraFields.end());
  fields.push_back({"LABEL", 'C', 60, 0});
  std::vector<std::vector<PyValue>> rows;
  for (size_t i = 0; i < cats.size(); ++i) {
    std::vector<PyValue> r = {cats[i].label, 0.1 * double(i), -0.2 * double(i), int(i % 3 + 1), cats[i].count};
    if (i < extraValues.size()) r.insert(r.end(), extraValues[i].begin(), extraValues[i].end());
    r.push_back(cats[i].label);
    rows.push_back(r);
  }
  return writeTable(dir + "/wc19.dbf", fields, rows);
}

// A similarity table: one row per name (DESCRIPT as written), the square
// matrix in fields S1..Sn (N 8 6) before DESCRIPT; a missing cell is blank.
struct Similarities {
  std::vector<std::string> names;
  std::vector<std::vector<std::optional<double>>> matrix;  // [row][field]
  int descriptWidth = 80;
};

inline bool writeCosine(const std::string& dir, const Similarities& s) {
  std::vector<PyField> fields;
  for (size_t k = 0; k < s.names.size(); ++k) fields.push_back({qbtest::numbered("S", long(k) + 1), 'N', 8, 6});
  fields.push_back({"DESCRIPT", 'C', s.descriptWidth, 0});
  std::vector<std::vector<PyValue>> rows;
  for (size_t r = 0; r < s.names.size(); ++r) {
    std::vector<PyValue> row;
    for (size_t k = 0; k < s.names.size(); ++k) {
      auto v = r < s.matrix.size() && k < s.matrix[r].size() ? s.matrix[r][k] : std::nullopt;
      row.push_back(v ? PyValue(*v) : PyValue());
    }
    row.push_back(s.names[r]);
    rows.push_back(row);
  }
  return writeTable(dir + "/cosine.dbf", fields, rows);
}

// A symmetric matrix with 1 on the diagonal from a rule for the pairs.
inline Similarities symmetric(std::vector<std::string> names, const std::function<double(size_t, size_t)>& pair) {
  Similarities s;
  s.names = std::move(names);
  size_t n = s.names.size();
  s.matrix.assign(n, std::vector<std::optional<double>>(n));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) s.matrix[i][j] = i == j ? 1.0 : pair(std::min(i, j), std::max(i, j));
  return s;
}

// ---- the independent computation -----------------------------------------

inline std::string lowerTrim(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A similarity name as it is looked up: lower case, no "," or "&", single
// blanks, no trailing blanks.
inline std::string cleanName(const std::string& s) {
  std::string t;
  for (char c : lowerTrim(s)) {
    if (c == ',' || c == '&') continue;
    if (c == ' ' && !t.empty() && t.back() == ' ') continue;
    t += c;
  }
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}


// A number's text (an optional "-", digits, an optional point and digits)
// rounded half away from zero on its decimal digits to d decimals,
// right-aligned in w; w asterisks when it does not fit. No sign on zero.
inline std::string decimalRound(const std::string& text, int w, int d) {
  bool neg = !text.empty() && text[0] == '-';
  std::string digits = neg ? text.substr(1) : text;
  size_t point = digits.find('.');
  std::string ip = point == std::string::npos ? digits : digits.substr(0, point);
  std::string fp = point == std::string::npos ? "" : digits.substr(point + 1);
  fp.resize(size_t(d) + 1, '0');
  std::string n = (ip.empty() ? "0" : ip) + fp.substr(0, size_t(d));  // digits of the result
  if (fp[size_t(d)] >= '5') {
    size_t i = n.size();
    while (i > 0 && n[i - 1] == '9') n[--i] = '0';
    if (i == 0) n.insert(n.begin(), '1');
    else ++n[i - 1];
  }
  std::string whole = n.substr(0, n.size() - size_t(d));
  size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "0" : whole.substr(nz);
  std::string s = whole;
  if (d) s.append(".").append(n, n.size() - size_t(d));
  if (neg && n.find_first_not_of('0') != std::string::npos) s = "-" + s;
  return s.size() > size_t(w) ? std::string(size_t(w), '*') : std::string(size_t(w) - s.size(), ' ') + s;
}

// A number as a numeric field of width w and d decimals holds it: its 16
// significant digits rounded half away from zero at the last decimal.
inline std::string fmt(double v, int w, int d) {
  if (!std::isfinite(v)) return std::string(size_t(w), '*');
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15e", std::fabs(v));
  std::string mant = std::string(1, buf[0]) + std::string(buf + 2, 15);
  int exp = std::atoi(std::strchr(buf, 'e') + 1);
  std::string text;
  if (exp >= 0) {
    if (size_t(exp + 1) >= mant.size()) text = mant + std::string(size_t(exp + 1) - mant.size(), '0');
    else text = mant.substr(0, size_t(exp + 1)) + "." + mant.substr(size_t(exp + 1));
  } else {
    text = "0." + std::string(size_t(-exp - 1), '0') + mant;
  }
  return decimalRound((v < 0 ? "-" : "") + text, w, d);
}

// A value read back from a field of d decimals.
inline double stored(double v, int d) { return std::strtod(fmt(v, 40, d).c_str(), nullptr); }

// The expected run record: field name -> its bytes.
using Record = std::map<std::string, std::string>;

// The expected indicator values of a portfolio against a similarity table,
// computed directly from the definitions (whole-name look-up).
inline Record expectedRecord(const std::vector<Category>& cats, const Similarities& sims) {
  const size_t N = cats.size();
  int64_t S = 0;
  for (const auto& c : cats) S += c.count;
  // Gini over the ascending counts.
  std::vector<int64_t> x;
  for (const auto& c : cats) x.push_back(c.count);
  std::stable_sort(x.begin(), x.end());
  int64_t gsum = 0;
  for (size_t k = 1; k <= N; ++k) gsum += (2 * int64_t(k) - int64_t(N) - 1) * x[k - 1];
  double G = N && S ? double(gsum) / double(S * int64_t(N)) : 0.0;
  // Shannon, in ascending count order.
  double H = 0;
  size_t m = 0;
  for (int64_t n : x)
    if (n > 0) {
      double p = double(n) / double(S);
      H = H - (p * std::log(p)) / std::log(2.0);
      ++m;
    }
  double V = N ? double(m) / double(N) : 0.0;
  double V6 = stored(V, 6);
  // The similarity row of a label: the first row whose cleaned name equals it.
  auto rowOf = [&](const std::string& label) -> int {
    std::string l = lowerTrim(label);
    if (l.empty()) return -1;
    for (size_t r = 0; r < sims.names.size(); ++r)
      if (cleanName(sims.names[r]) == l) return int(r);
    return -1;
  };
  double rao = 0, simp = 0, dv = 0, disp = 0;
  int64_t P = 0;
  for (size_t i = 0; i < N; ++i) {
    if (cats[i].count == 0) continue;
    for (size_t j = i + 1; j < N; ++j) {
      if (cats[j].count == 0) continue;
      double c = 0;
      int a = rowOf(cats[i].label), b = rowOf(cats[j].label);
      if (a >= 0 && b >= 0 && size_t(a) < sims.names.size()) c = sims.matrix[size_t(b)][size_t(a)].value_or(0.0);
      double p1 = double(cats[i].count) / double(S), p2 = double(cats[j].count) / double(S);
      rao = rao + (p1 * p2) * (1 - c);
      simp = simp + p1 * p2;
      dv = dv + ((1 - G) * V6) * (1 - c);
      disp = disp + (1 - c);
      ++P;
    }
  }
  rao = 2 * rao;
  double DIV = P ? dv / double(P) : 0.0;
  Record r;
  r["GINI"] = fmt(G, 10, 6);
  r["SHANNON"] = fmt(H, 16, 6);
  if (S > 1) {
    double hmax = std::log(double(S)) / std::log(2.0);
    r["HMAX"] = fmt(hmax, 16, 6);
    r["H_HMAX"] = fmt(100 * (H / stored(hmax, 6)), 12, 6);
  } else {
    r["HMAX"] = std::string(16, ' ');
    r["H_HMAX"] = std::string(12, ' ');
  }
  r["VARIETY"] = fmt(V, 16, 6);
  r["NTOT"] = fmt(double(N), 8, 0);
  r["NSUB"] = fmt(double(m), 8, 0);
  r["RAO"] = fmt(rao, 8, 6);
  r["SIMPSON"] = fmt(simp * 2, 8, 6);
  r["DIV"] = fmt(DIV, 8, 6);
  r["DISP"] = fmt(P ? disp / double(P) : 0.0, 8, 6);
  r["TRUE"] = fmt(rao == 1 ? 0.0 : 1 / (1 - rao), 12, 6);
  r["DIV_STAR"] = fmt(stored(DIV, 6) * double(N), 15, 3);
  return r;
}

// ---- a run of DIVERS19B ---------------------------------------------------

struct RunOutcome {
  std::vector<std::string> promptRows;  // rows 0-9 when the first key is read
  std::vector<std::string> rows;        // the screen at the end
  int row = 0, col = 0;                 // the cursor at the end
  std::vector<qb::ErrorRecord> errors;  // every error but the zero divisors
  int zeroDivisors = 0;
  bool unwound = false;
  bool tablesClosed = false;
  bool alternateClosed = false;
  bool variablesReleased = false;
  bool getListEmpty = false;
};

// Runs DIVERS19B in `dir` with the state MAIN leaves: wc19 in area 1 (and,
// when present, lines in area 2 and sc in area 3), "vos18a.txt" the open
// alternate file, a variable of MAIN. `typed` is typed at the name prompt
// and ended with Enter. Errors other than a zero divisor are answered with
// Default where allowed, else Quit (with `quit`: Quit at the first; with
// `answer`, whatever it answers). `fs`, when given, is the run's file system
// (a fault double).
using Answer = std::function<qb::Value(qb::Runtime&, qb::ErrorRecord&)>;
inline RunOutcome runIndicators(const std::string& dir, const std::string& typed,
                                std::shared_ptr<qb::plat::FileSystem> fs = nullptr, bool quit = false,
                                const Answer& answer = {}) {
  RunOutcome out;
  InDir in(dir);
  auto dev = std::make_unique<qbtest::FakeTerminal>(25, 80);
  qbtest::FakeTerminal* term = dev.get();
  for (unsigned char c : typed) term->keys.push_back(c);
  term->keys.push_back(13);
  qb::Runtime rt(std::move(dev));
  if (fs) rt.fileSystem = std::move(fs);
  rt.vars.setPublic(rt.GETLIST, qb::Value::list());
  rt.errorHandler = [&out, quit, &answer](qb::Runtime& r, qb::ErrorRecord& e) -> qb::Value {
    if (e.genCode == qb::gen::ZeroDiv && e.canSubstitute) {
      ++out.zeroDivisors;
      return qb::Value(0);
    }
    out.errors.push_back(e);
    if (answer) return answer(r, e);
    if (quit || !e.canDefault) r.quitRequested = true;
    return qb::Value(false);
  };
  bool captured = false;
  term->hook = [&] {
    if (captured) return;
    captured = true;
    for (int r = 0; r < 10; ++r) out.promptRows.push_back(rt.screen.rowText(r));
  };
  try {
    qb::DBSELECTAREA(rt, qb::Value("1"));
    qb::DBUSEAREA(rt, false, "wc19");
    if (qbtest::readFile(dir + "/lines.dbf").size()) {
      qb::DBSELECTAREA(rt, qb::Value("2"));
      qb::DBUSEAREA(rt, false, "lines");
    }
    if (qbtest::readFile(dir + "/sc.dbf").size()) {
      qb::DBSELECTAREA(rt, qb::Value("3"));
      qb::DBUSEAREA(rt, false, "sc");
    }
    qb::DBSELECTAREA(rt, qb::Value("1"));
    qb::DBGOTOP(rt);
    qb::openOutputFile(rt, 19, "vos18a.txt", false);
    qb::assignName(rt, "VSC", qb::Value("main's variable"));
    qb::DIVERS19B(rt);
  } catch (const qb::Unwind&) {
    out.unwound = true;
  }
  for (int r = 0; r < rt.screen.rows(); ++r) out.rows.push_back(rt.screen.rowText(r));
  out.row = rt.screen.row();
  out.col = rt.screen.col();
  out.tablesClosed = true;
  for (int a = 1; a <= 9; ++a)
    if (qb::areas(rt).area(uint16_t(a)).used()) out.tablesClosed = false;
  out.tablesClosed = out.tablesClosed && qb::areas(rt).currentNumber() == 1;
  out.alternateClosed = !rt.output.alternate.open();
  out.variablesReleased = rt.vars.find(rt.sym("VSC")) == nullptr && rt.vars.find(rt.sym("VNAME")) == nullptr &&
                          rt.vars.find(rt.sym("NSUM")) == nullptr;
  qb::Value* g = rt.vars.find(rt.GETLIST);
  out.getListEmpty = g && g->isList() && g->listRef()->empty();
  return out;
}

}  // namespace indtest
